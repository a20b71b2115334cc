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
