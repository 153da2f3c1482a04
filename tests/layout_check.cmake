# Holds the rooms to their walls: the core, the shared passes and the effects include only the
# C++ standard library and the project headers below them, never an operating-system, SDL or
# terminal header. Run by CTest as: cmake -DROOT=<source dir> -P layout_check.cmake
cmake_minimum_required(VERSION 3.22)
set(cxx_headers algorithm array atomic bit cassert cctype cerrno charconv chrono climits cmath
  compare concepts cstddef cstdint cstdio cstdlib cstring functional initializer_list iterator
  limits memory new numeric optional span string string_view tuple type_traits utility vector)

# room: its folder, and the project folders it may include from.
set(rooms "frame:frame" "fivepoint:frame fivepoint" "novaflux:frame fivepoint novaflux"
  "scorcher:frame fivepoint scorcher")
# What a room may include besides: the passes' vector intrinsics, which are the compiler's.
set(extra_fivepoint immintrin.h)

set(failures "")
foreach(room ${rooms})
  string(REPLACE ":" ";" parts "${room}")
  list(GET parts 0 dir)
  list(GET parts 1 allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  file(GLOB_RECURSE sources "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.inc")
  foreach(src ${sources})
    get_filename_component(name ${src} NAME)
    # A program's entry point picks its display; it is not part of the effect.
    if(name STREQUAL "main.cpp")
      continue()
    endif()
    file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "<([^>]+)>")
        set(h ${CMAKE_MATCH_1})
        if(NOT h IN_LIST cxx_headers AND NOT h IN_LIST extra_${dir})
          string(APPEND failures "${src}: <${h}> is not part of the C++ standard library\n")
        endif()
      elseif(line MATCHES "\"([^\"]+)\"")
        set(h ${CMAKE_MATCH_1})
        if(h MATCHES "^([^/]+)/")
          if(NOT CMAKE_MATCH_1 IN_LIST allowed)
            string(APPEND failures "${src}: \"${h}\" is outside what ${dir} may use\n")
          endif()
        elseif(NOT EXISTS "${ROOT}/${dir}/${h}" AND NOT EXISTS "${ROOT}/${dir}/src/${h}")
          string(APPEND failures "${src}: \"${h}\" is not in ${dir}\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "layout: includes across the rooms' walls\n${failures}")
endif()
