# Test executables: GoogleTest under CTest. Tests that race threads carry the
# label "concurrency" and are the only ones built in the ThreadSanitizer tree.
add_custom_target(tarvo_concurrency_tests)

# tarvo_add_gtest(<name> SOURCES ... [LIBRARIES ...] [LABELS ...] [CONCURRENCY] [NO_MAIN])
function(tarvo_add_gtest name)
  cmake_parse_arguments(ARG "CONCURRENCY;NO_MAIN" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tarvo_core tarvo_testkit ${ARG_LIBRARIES})
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(labels ${ARG_LABELS})
  if(ARG_CONCURRENCY)
    list(APPEND labels concurrency)
    add_dependencies(tarvo_concurrency_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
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

# tarvo_add_fuzz_target(<name> SOURCES ... [LIBRARIES ...] CORPUS <seed dir> [SECONDS n])
# A libFuzzer target, built only in the clang address+undefined tree. Its test
# replays the seeds and fuzzes for a fixed budget; a crash, a hang or a
# sanitizer report fails it.
function(tarvo_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS;SECONDS" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT TARVO_SANITIZE MATCHES "address")
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 30)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${name}> -max_total_time=${ARG_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${work} ${ARG_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 180)
  file(MAKE_DIRECTORY ${work})
endfunction()
