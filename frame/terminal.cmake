# The terminal display: the picture encoder, the key decoder and the /dev/tty backend.
target_sources(frame PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/termencode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/termkeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/terminal.cpp
)
target_compile_definitions(frame PRIVATE FX_HAVE_TERMINAL)
