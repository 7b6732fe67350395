# orvanel_mt32emu_standin(target folder [DEFINES defs...]): the stand-in emulator library as
# <folder>/libmt32emu.so.2, without sanitizers (it is loaded into programs that have none, such as
# the Debian hosts).
function(orvanel_mt32emu_standin target folder)
  cmake_parse_arguments(ARG "" "" "DEFINES" ${ARGN})
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/tests/plugin/standin/StandIn.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/include/plugin)
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  target_compile_options(${target} PRIVATE -fno-sanitize=all)
  target_link_options(${target} PRIVATE -fno-sanitize=all)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME mt32emu
    SUFFIX ".so.2"
    NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${folder})
  target_link_options(${target} PRIVATE -Wl,-soname,libmt32emu.so.2)
endfunction()
