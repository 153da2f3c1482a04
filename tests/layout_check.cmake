# Holds the rooms to their walls. The core, the shared passes and the effects include only the C++
# standard library and the project headers below them. Only platform/ includes the operating
# system's headers, besides the few a backend names as its own (the terminal's tty, the window's
# X shared memory); a backend's libraries (SDL, Xlib, emscripten, zlib) and capture's (libpng,
# giflib, FFmpeg) stay in their folder. Every named namespace a file opens at its top is its
# room's. Run by CTest as: cmake -DROOT=<source dir> -P layout_check.cmake
cmake_minimum_required(VERSION 3.22)
set(cxx_headers algorithm array atomic bit cassert cctype cerrno charconv chrono climits cmath
  compare concepts cstddef cstdint cstdio cstdlib cstring functional initializer_list iterator
  limits memory new numeric optional span string string_view tuple type_traits utility vector)

# room: its folder, and the project folders it may include from.
set(rooms "frame:frame" "fivepoint:frame fivepoint" "novaflux:frame fivepoint novaflux"
  "scorcher:frame fivepoint scorcher")
# What a room may include besides: the passes' vector intrinsics, which are the compiler's.
set(extra_fivepoint immintrin.h)

# Every folder whose files are held to the operating-system and library rules, with its
# namespace.
set(namespaces "frame:frame" "fivepoint:fivepoint" "platform:platform" "display/src:display"
  "display/include:display" "display/terminal:terminal" "display/window:window"
  "display/web:web" "display/win32:win32" "capture:capture" "novaflux:novaflux"
  "scorcher:scorcher")

# The operating system's own headers (POSIX, and Windows' with its C runtime's), by name or
# folder.
set(posix_headers unistd.h fcntl.h poll.h termios.h dlfcn.h langinfo.h locale.h sched.h
  pthread.h signal.h dirent.h pwd.h grp.h spawn.h libgen.h glob.h windows.h io.h)
set(posix_folders sys netinet arpa)
# What a backend may include of them, as its own: the terminal's tty, X's shared memory.
set(posix_display/terminal fcntl.h poll.h sys/ioctl.h termios.h unistd.h)
set(posix_display/window sys/ipc.h sys/shm.h)
set(posix_display/win32 windows.h)

# Each library's headers, by name or folder, and the folders that may include them ("|" between
# two): zlib is the terminal's (kitty images) and capture's (the Windows build's PNG encoder).
set(libraries "SDL.h:display/window" "SDL2:display/window" "X11:display/window"
  "emscripten.h:display/web" "emscripten:display/web" "zlib.h:display/terminal|capture"
  "png.h:capture" "gif_lib.h:capture" "libavcodec:capture" "libavformat:capture"
  "libavutil:capture" "libswscale:capture")

set(failures "")

# "A:B" into the variables named first and second.
function(split_pair entry first second)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 a)
  list(GET parts 1 b)
  set(${first} "${a}" PARENT_SCOPE)
  set(${second} "${b}" PARENT_SCOPE)
endfunction()

function(sources_of dir out)
  file(GLOB_RECURSE found "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.inc")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

foreach(room ${rooms})
  split_pair("${room}" dir allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  sources_of(${dir} sources)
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

foreach(entry ${namespaces})
  split_pair("${entry}" dir ns)
  sources_of(${dir} sources)
  foreach(src ${sources})
    file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(line ${lines})
      if(NOT line MATCHES "<([^>]+)>")
        continue()
      endif()
      set(h ${CMAKE_MATCH_1})
      string(REGEX REPLACE "/.*" "" top "${h}")
      set(posix FALSE)
      if(h IN_LIST posix_headers OR (h MATCHES "/" AND top IN_LIST posix_folders))
        set(posix TRUE)
      endif()
      if(posix AND NOT dir STREQUAL "platform" AND NOT h IN_LIST posix_${dir})
        string(APPEND failures "${src}: <${h}> is an operating-system header outside platform/\n")
      endif()
      foreach(lib ${libraries})
        split_pair("${lib}" header home)
        string(REPLACE "|" ";" homes "${home}")
        string(REPLACE "|" "/ and " home "${home}")
        if((h STREQUAL header OR top STREQUAL header) AND NOT dir IN_LIST homes)
          string(APPEND failures "${src}: <${h}> belongs to ${home}/ alone\n")
        endif()
      endforeach()
    endforeach()

    # The house closes every namespace with "} // namespace NAME", so opening and closing lines
    # give the nesting; a named namespace opened outside any other must be the room's.
    file(STRINGS ${src} lines REGEX "^[ \t]*(namespace|} // namespace)")
    set(depth 0)
    foreach(line ${lines})
      if(line MATCHES "^[ \t]*namespace[ \t]+([A-Za-z_][A-Za-z_0-9:]*)[ \t]*{")
        set(name ${CMAKE_MATCH_1})
        string(REGEX REPLACE "::.*" "" outer "${name}")
        if(depth EQUAL 0 AND NOT outer STREQUAL ns)
          string(APPEND failures "${src}: namespace ${name} is not ${dir}'s (${ns})\n")
        endif()
        math(EXPR depth "${depth} + 1")
      elseif(line MATCHES "^[ \t]*namespace[ \t]*{")
        math(EXPR depth "${depth} + 1")
      elseif(line MATCHES "^[ \t]*} // namespace")
        math(EXPR depth "${depth} - 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  # Unformatted, so each line stays whole for a reader and for the tests that match it.
  message(NOTICE "${failures}")
  message(FATAL_ERROR "layout: the rooms' walls are crossed (above)")
endif()
