# Test executables: GoogleTest under CTest, one executable per test folder
# and link set. CTest runs each executable as one test, all its tests in one
# process: a process start costs more than most tests, and three trees run
# them. Executables whose tests set up process-wide state that only a fresh
# process gives (memory models, the kernel's own start, timer threads) say
# EACH_TEST_ALONE, and CTest runs each of their tests in a process of its own.
# Executables of tests that race threads carry the label "concurrency" and
# are the only ones built in the ThreadSanitizer tree.
add_custom_target(tarvo_concurrency_tests)

# Test objects carry line tables only: enough for failure locations and
# sanitizer stacks, and a fraction of the full debug information's cost. In
# optimised trees the test code itself is built at -O1; what it tests keeps
# the tree's optimisation.
set(TARVO_TEST_COMPILE_FLAGS -g1 $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
# GCC loses the system-header mark of code from a precompiled header, so
# libstdc++'s false -Warray-bounds and -Wstringop-overflow reports on
# std::string copies would surface in every test that builds a long string.
set(TARVO_TEST_WARNING_FLAGS $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds$<SEMICOLON>-Wno-stringop-overflow>)

# One precompiled header for every test executable of the tree: GoogleTest,
# the standard headers and the test kit most test files include. A tiny
# program owns it, so that it is built with exactly the flags of a test.
add_executable(tarvo_test_pch ${PROJECT_SOURCE_DIR}/tests/pch/testpch.cpp)
target_link_libraries(tarvo_test_pch PRIVATE GTest::gtest)
target_include_directories(tarvo_test_pch PRIVATE $<TARGET_PROPERTY:tarvo_testkit,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(tarvo_test_pch PRIVATE ${TARVO_TEST_COMPILE_FLAGS} ${TARVO_TEST_WARNING_FLAGS} ${TARVO_PCH_FLAGS})
add_dependencies(tarvo_test_pch tarvo_core_register_generated)
target_precompile_headers(tarvo_test_pch PRIVATE
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cmath> <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <regex> <set> <string> <thread> <vector>
  <tarvo/countedblock.h> <tarvo/id.h> <tarvo/system.h>
  <tarvo/testkit/runtogether.h> <tarvo/testkit/stdoutcapture.h> <tarvo/testkit/temporaryfolder.h>
  <tarvo/testkit/testsystemmethodtable.h>)

# How every test executable is built: the kit, GoogleTest's main, the
# precompiled header and one compile of all its files (unity build). Tests of
# a program that shares nothing with the host (NO_PROJECT_LIBRARIES) link
# neither the core nor the kit and use only the kit's header-only parts.
function(tarvo_build_test_executable name)
  cmake_parse_arguments(ARG "NO_PROJECT_LIBRARIES" "" "" ${ARGN})
  if(ARG_NO_PROJECT_LIBRARIES)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:tarvo_testkit,INTERFACE_INCLUDE_DIRECTORIES>)
  else()
    target_link_libraries(${name} PRIVATE tarvo_core tarvo_testkit GTest::gtest_main)
  endif()
  target_compile_options(${name} PRIVATE ${TARVO_TEST_COMPILE_FLAGS} ${TARVO_TEST_WARNING_FLAGS} ${TARVO_PCH_FLAGS})
  target_precompile_headers(${name} REUSE_FROM tarvo_test_pch)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # Many tests still start a process of their own; at a fixed load address
  # the loader has no pointers to relocate, which under the sanitizers is a
  # large share of each start.
  target_link_options(${name} PRIVATE -no-pie ${TARVO_PROGRAM_LINK_FLAGS})
endfunction()

# A test executable and the CTest tests that run it, with the labels that
# route it to the trees.
function(tarvo_setup_test_executable name labels concurrency each_test_alone)
  tarvo_build_test_executable(${name} ${ARGN})
  if(concurrency)
    list(APPEND labels concurrency)
    add_dependencies(tarvo_concurrency_tests ${name})
  endif()
  if(each_test_alone)
    # Parameterised tests are named by their index or name generator, not by
    # the printed value: a printed struct shows its padding and pointers, and
    # the test's name would change from run to run.
    # Such runs start together and would race for one result file name
    # (GTEST_OUTPUT), so they write none: scripts/run-tests counts them from
    # CTest's own report instead.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES ENVIRONMENT "GTEST_OUTPUT=" LABELS "${labels}")
  else()
    # Only failures and the summary are printed; the whole run has the time
    # of its slowest executable under a sanitizer.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 1800)
  endif()
endfunction()

# tarvo_add_test_group(<name> [LIBRARIES ...] [LABELS ...] [CONCURRENCY] [EACH_TEST_ALONE])
# The executable of one test folder and link set; tarvo_add_tests adds the
# test files to it.
function(tarvo_add_test_group name)
  cmake_parse_arguments(ARG "CONCURRENCY;EACH_TEST_ALONE" "" "LIBRARIES;LABELS" ${ARGN})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  tarvo_setup_test_executable(${name} "${ARG_LABELS}" "${ARG_CONCURRENCY}" "${ARG_EACH_TEST_ALONE}")
endfunction()

# tarvo_add_tests(<group> <source> ...): one line per test file.
function(tarvo_add_tests group)
  target_sources(${group} PRIVATE ${ARGN})
endfunction()

# tarvo_add_gtest(<name> SOURCES ... [LIBRARIES ...] [LABELS ...] [CONCURRENCY] [EACH_TEST_ALONE] [NO_PROJECT_LIBRARIES])
# A test executable of its own, for tests whose link set no group shares
# (exported module lists, module libraries beside them, seams, programs that
# link nothing of the project).
function(tarvo_add_gtest name)
  cmake_parse_arguments(ARG "CONCURRENCY;EACH_TEST_ALONE;NO_PROJECT_LIBRARIES" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  set(options)
  if(ARG_NO_PROJECT_LIBRARIES)
    set(options NO_PROJECT_LIBRARIES)
  endif()
  tarvo_setup_test_executable(${name} "${ARG_LABELS}" "${ARG_CONCURRENCY}" "${ARG_EACH_TEST_ALONE}" ${options})
endfunction()

# Checks that <target> defines no dynamic symbol but g_privateModules, beyond
# what an empty program or library built the same way defines (toolchain and
# sanitizer runtime symbols).
function(tarvo_add_export_check target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(baseline tarvo_export_baseline_program)
  else()
    set(baseline tarvo_export_baseline_library)
  endif()
  add_test(NAME exports.${target}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DBINARY=$<TARGET_FILE:${target}> -DBASELINE=$<TARGET_FILE:${baseline}>
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
  set_tests_properties(exports.${target} PROPERTIES LABELS exports)
endfunction()

# How long each fuzz target fuzzes after replaying all its seeds; a target's
# own SECONDS is kept when it is shorter. scripts/run-tests sets a shorter run
# so that CI's time does not grow with every new target.
set(TARVO_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target fuzzes after replaying its seeds")

# tarvo_add_fuzz_target(<name> SOURCES ... [LIBRARIES ...] CORPUS <seed dir> [SECONDS n] [RSS_LIMIT_MB n]
#   [MALLOC_LIMIT_MB n] [DEFINITIONS ...])
# A libFuzzer target, built only in the clang address+undefined tree; it links
# only its LIBRARIES, such as the kernel built once with the fuzzer's
# instrumentation (tarvo_kernel_fuzz), and compiles with its DEFINITIONS. Its
# test replays the seeds and fuzzes for SECONDS or TARVO_FUZZ_SECONDS,
# whichever is shorter; a crash, a hang, a sanitizer report or memory beyond the
# limit fails it; MALLOC_LIMIT_MB also fails any single allocation above it.
function(tarvo_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS;SECONDS;RSS_LIMIT_MB;MALLOC_LIMIT_MB" "SOURCES;LIBRARIES;DEFINITIONS" ${ARGN})
  if(NOT TARVO_FUZZING)
    return()
  endif()
  if(NOT ARG_SECONDS OR ARG_SECONDS GREATER TARVO_FUZZ_SECONDS)
    set(ARG_SECONDS ${TARVO_FUZZ_SECONDS})
  endif()
  if(NOT ARG_RSS_LIMIT_MB)
    set(ARG_RSS_LIMIT_MB 2048)
  endif()
  set(malloc_limit)
  if(ARG_MALLOC_LIMIT_MB)
    set(malloc_limit -malloc_limit_mb=${ARG_MALLOC_LIMIT_MB})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${TARVO_PROGRAM_LINK_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${name}> -max_total_time=${ARG_SECONDS} -timeout=10 -rss_limit_mb=${ARG_RSS_LIMIT_MB} ${malloc_limit} -print_final_stats=1
            ${work} ${ARG_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 180)
  file(MAKE_DIRECTORY ${work})
endfunction()
