# Helpers shared by the folders: each folder lists its own libraries and links.

# orvanel_library(name [LINKS libs...]): a static library of every .cpp in the calling folder.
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
endfunction()

# orvanel_test_suite(name [LINKS libs...]): one test program of every *_test.cpp in the calling folder.
function(orvanel_test_suite name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(tests_${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/LeakSuppressions.cpp)
  target_link_libraries(tests_${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(tests_${name} PRIVATE ORVANEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(tests_${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# orvanel_threads_program(name SOURCES files... [LINKS libs...]): tests_<name>_threads, the folder's
# tests on real threads alone, for the ThreadSanitizer tree (the threads_tests target builds them all).
function(orvanel_threads_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(tests_${name}_threads ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/TsanSuppressions.cpp)
  target_link_libraries(tests_${name}_threads PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main)
  add_dependencies(threads_tests tests_${name}_threads)
endfunction()

# orvanel_benchmark(name [LINKS libs...]): bench/<name>_bench.cpp as one benchmark program.
function(orvanel_benchmark name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_bench.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARG_LINKS} benchmark::benchmark)
  add_dependencies(benchmarks bench_${name})
endfunction()

# orvanel_fuzzer(name [LINKS libs...]): fuzz/<name>_fuzz.cpp as a libFuzzer target; its seeds are
# fuzz/corpus/<name>/.
function(orvanel_fuzzer name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LINKS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers fuzz_${name})
endfunction()
