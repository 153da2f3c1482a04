# The SDL2 window display and the pure picture code it draws with.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_sources(frame PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/winpicture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/window.cpp
)
# Xlib too, for the handler of a lost X server connection.
find_package(X11 REQUIRED)
target_link_libraries(frame PRIVATE PkgConfig::SDL2 X11::X11)
# Public, so the tests know a window display is built in.
target_compile_definitions(frame PUBLIC FX_HAVE_WINDOW)
