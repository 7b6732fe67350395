# Helpers shared by the folders: each folder lists its own libraries and links.

# orvanel_expose(target folder): the target and whatever links it see "<folder>/..." and no other
# part of the tree. Includes are written from the repository root, so each target gets an include
# root of its own holding one link to its folder; a file that includes a folder its target does
# not link finds nothing and fails to compile.
function(orvanel_expose target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# orvanel_expose_headers(target folder headers...): only the given headers of folder, for a library
# that shares its folder with a library above it.
function(orvanel_expose_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target}-headers)
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${ARGN})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# orvanel_library(name [LINKS libs...]): a static library of every .cpp in the calling folder,
# exposing that folder.
function(orvanel_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
    set_property(GLOBAL APPEND PROPERTY ORVANEL_ENGINE_LIBS ${name})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  orvanel_expose(${name} ${folder})
endfunction()

# orvanel_test_suite(name [LINKS libs...]): one test program of every *_test.cpp in the calling folder.
function(orvanel_test_suite name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(tests_${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/LeakSuppressions.cpp)
  target_link_libraries(tests_${name} PRIVATE ${ARG_LINKS} test_helpers GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(tests_${name} PRIVATE ORVANEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The tests that start a JACK server (so named; every journey has one) take turns under one
  # lock: CTest runs them one at a time and gives the other jobs to the rest, where jobs would
  # otherwise stand waiting on it.
  set(jack "*Jack*:TPlayerSound*:*Journey*")
  gtest_discover_tests(tests_${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${jack}"
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  gtest_discover_tests(tests_${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${jack}"
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RESOURCE_LOCK jack)
endfunction()

# orvanel_threads_program(name SOURCES files... [LINKS libs...]): tests_<name>_threads, the folder's
# tests on real threads alone, for the ThreadSanitizer tree (the threads_tests target builds them all).
function(orvanel_threads_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(tests_${name}_threads ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/TsanSuppressions.cpp)
  target_link_libraries(tests_${name}_threads PRIVATE ${ARG_LINKS} test_helpers GTest::gtest GTest::gtest_main)
  add_dependencies(threads_tests tests_${name}_threads)
endfunction()

# orvanel_benchmark(name [LINKS libs...]): bench/<name>_bench.cpp as one benchmark program.
function(orvanel_benchmark name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_bench.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARG_LINKS} test_helpers benchmark::benchmark)
  add_dependencies(benchmarks bench_${name})
endfunction()

# orvanel_fuzzer(name [LINKS libs...]): fuzz/<name>_fuzz.cpp as a libFuzzer target; its seeds are
# fuzz/corpus/<name>/.
function(orvanel_fuzzer name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LINKS} test_helpers)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers fuzz_${name})
endfunction()

# orvanel_soname(var library): the name the loader knows a shared library by, for one that the
# program opens at its first use instead of linking it (a start need not load what it may never use).
function(orvanel_soname var library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^\n ]+)" match "${dump}")
  if(failed OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "No SONAME found in ${library}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
