# Shared build rules: warnings, one library target per folder, its tests and its fuzz targets.
include_guard(GLOBAL)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
if(NOT KESTRIVAL_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Every target compiles its sources four to a unit: the standard library and gtest headers, most of
# each unit's text, are read once a batch instead of once a file, while batches stay small enough
# to keep every core busy. `-DCMAKE_UNITY_BUILD=OFF` compiles each file alone, which shows a file
# that leans on another's includes.
if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()
if(NOT DEFINED CMAKE_UNITY_BUILD_BATCH_SIZE)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 4)
endif()

set(KESTRIVAL_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12's known false positives stay visible but do not fail the build.
  list(APPEND KESTRIVAL_WARNINGS -Wno-error=maybe-uninitialized -Wno-error=array-bounds
       -Wno-error=stringop-overflow)
endif()

# kestrival_library(<name> [DEPS <targets...>] [TEST_DEPS <targets...>]
#                   [FUZZ_SOURCES <globs below src/...> FUZZ_DEPS <targets...>] [FUZZ_HEADERS])
#
# Sources: src/**/*.cpp, public headers: include/, tests: tests/*_test.cpp (one binary
# `<name>-tests`, each test run in its own process), fuzz targets: fuzz/*_fuzz.cpp (fuzz build only),
# each with its seed inputs in fuzz/corpus/<target without _fuzz>/. In the fuzz build, a library
# that names FUZZ_SOURCES is made of those alone, over FUZZ_DEPS, and one marked FUZZ_HEADERS is its
# headers alone (the fuzzed code names its types but runs none of its code), so that the sanitizer
# build compiles what the fuzz targets reach and nothing more.
function(kestrival_library name)
  cmake_parse_arguments(ARG "FUZZ_HEADERS" "" "DEPS;TEST_DEPS;FUZZ_SOURCES;FUZZ_DEPS" ${ARGN})
  if(KESTRIVAL_FUZZ AND ARG_FUZZ_HEADERS)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.S)
  set(deps ${ARG_DEPS})
  if(KESTRIVAL_FUZZ AND ARG_FUZZ_SOURCES)
    list(TRANSFORM ARG_FUZZ_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/src/)
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_FUZZ_SOURCES})
    set(deps ${ARG_FUZZ_DEPS})
  endif()
  add_library(${name} STATIC ${sources})
  if(KESTRIVAL_FUZZ AND ARG_FUZZ_SOURCES)
    # Each fuzz target pulls in only the members it calls, which batches would widen to code
    # outside the chosen sources.
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                             PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${KESTRIVAL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${deps})

  if(KESTRIVAL_FUZZ)
    # The fuzz build compiles only what its targets link.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
    foreach(fuzzer ${fuzzers})
      get_filename_component(fuzz_name ${fuzzer} NAME_WE)
      add_executable(${fuzz_name} ${fuzzer})
      target_compile_options(${fuzz_name} PRIVATE ${KESTRIVAL_WARNINGS} -fsanitize=fuzzer)
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${fuzz_name} PRIVATE ${name} kestrival-lock-checks)
      set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${fuzz_name}-corpus)
      file(MAKE_DIRECTORY ${corpus})
      # Valid inputs committed beside the target, read (never written) by every run.
      string(REGEX REPLACE "_fuzz$" "" seed_name ${fuzz_name})
      set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${seed_name})
      if(NOT IS_DIRECTORY ${seeds})
        message(FATAL_ERROR "fuzz target ${fuzz_name} has no seed folder ${seeds}")
      endif()
      # A bounded run: no crash, no sanitizer report, no allocation beyond 64 MiB.
      add_test(NAME fuzz.${fuzz_name}
               COMMAND ${fuzz_name} -max_total_time=${KESTRIVAL_FUZZ_SECONDS} -malloc_limit_mb=64
                       -rss_limit_mb=1024 -print_final_stats=1 ${corpus} ${seeds})
      kestrival_suite_tests(fuzz.${fuzz_name})
    endforeach()
    return()
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    kestrival_tests(${name}-tests SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# kestrival_tests(<binary> SOURCES <files...> DEPS <targets...>)
#
# A test binary of the current folder (its src/ headers visible), each test run in its own process.
function(kestrival_tests binary)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${binary} ${ARG_SOURCES})
  target_include_directories(${binary} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  # Test code builds at -Og, a third quicker to compile than -O2; the libraries under test keep
  # the optimisation the program ships with.
  target_compile_options(${binary} PRIVATE ${KESTRIVAL_WARNINGS}
                                           $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  # The assertions' file names are the sources' paths in the checkout: a batch takes its files in
  # by their absolute paths, which would make a second clone's compile of the same tests miss the
  # compiler cache.
  target_compile_options(${binary} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  # The tests run with the lock discipline checks (kestrival-base/CMakeLists.txt).
  target_link_libraries(${binary} PRIVATE ${ARG_DEPS} kestrival-lock-checks GTest::gmock
                                          GTest::gtest_main)
  gtest_discover_tests(${binary} DISCOVERY_TIMEOUT 60)
  kestrival_suite_gtests(${binary})
endfunction()

# The suite's mark: every test runs with it in its environment, and so does every process a test
# starts, so that the check after the suite (testkit/no_processes_left.sh) finds what a test left
# running, and only what this build folder's tests left.
set(KESTRIVAL_SUITE_MARK "KESTRIVAL_TEST_SUITE=${PROJECT_BINARY_DIR}")
# The environment of every test: the checkout (for files the tests read from it) and the mark.
set(KESTRIVAL_TEST_ENVIRONMENT "KESTRIVAL_SOURCE_DIR=${PROJECT_SOURCE_DIR};${KESTRIVAL_SUITE_MARK}")

# kestrival_suite_tests(<tests...>)
#
# Tests made by add_test join the suite: the mark in their environment, the check after them.
function(kestrival_suite_tests)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT ${KESTRIVAL_SUITE_MARK})
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED kestrival-suite)
endfunction()

# kestrival_suite_gtests(<binary>)
#
# The tests discovered in a gtest binary join the suite once ctest has read them: the test
# environment and the check after them.
function(kestrival_suite_gtests binary)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${binary}_suite.cmake)
  file(WRITE ${file}
       "foreach(test IN LISTS ${binary}_TESTS)\n"
       "  set_tests_properties(\${test} PROPERTIES ENVIRONMENT \"${KESTRIVAL_TEST_ENVIRONMENT}\"\n"
       "                      FIXTURES_REQUIRED kestrival-suite)\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
