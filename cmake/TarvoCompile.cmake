# Flags every target of the tree shares: the core's objects are compiled once
# and linked into the host and every module library, so they must agree.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Unique symbols would keep a module library from unloading.
  add_compile_options(-fno-gnu-unique)
endif()

# Fuzz targets and what they fuzz, built with the fuzzer's instrumentation,
# live in the clang address+undefined tree only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TARVO_SANITIZE MATCHES "address")
  set(TARVO_FUZZING ON)
else()
  set(TARVO_FUZZING OFF)
endif()

if(TARVO_SANITIZE)
  add_compile_options(-fsanitize=${TARVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TARVO_SANITIZE})
endif()

# __FILE__ names a source by its path in the clone ("frameworks/..."), also
# when a compile cache hands the compiler paths relative to the build folder:
# the objects do not depend on where the clone or its build lies. The build
# folder's own map comes last, so that it wins for generated sources in GCC;
# clang takes the longest match.
file(RELATIVE_PATH TARVO_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/$" "" TARVO_SOURCE_FROM_BUILD "${TARVO_SOURCE_FROM_BUILD}")
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(TARVO_SOURCE_FROM_BUILD)
  add_compile_options(-fmacro-prefix-map=${TARVO_SOURCE_FROM_BUILD}/=)
endif()
add_compile_options(-fmacro-prefix-map=${CMAKE_BINARY_DIR}/=)

# The compile cache, when ccache is installed: keyed by content and by paths
# relative to the clone, without the build folder, so that a clone in another
# folder reuses an earlier build's objects of the same sources. Kept in the
# user's cache folder (~/.cache/ccache) and bounded; the launcher sets it up
# and builds the precompiled headers itself.
option(TARVO_CCACHE "Compile through ccache when it is installed" ON)
find_program(TARVO_CCACHE_PROGRAM ccache)
if(TARVO_CCACHE AND TARVO_CCACHE_PROGRAM)
  set(TARVO_CCACHE_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/compile-cache ${PROJECT_SOURCE_DIR} ${TARVO_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${TARVO_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TARVO_CCACHE_LAUNCHER})
endif()

# tarvo_test_path_definitions(<target> <NAME> <path> [<NAME> <path> ...])
# Files a test or benchmark finds at run time (programs, module libraries,
# fixtures): each NAME is compiled in as the path relative to the target's
# own folder and resolves to the full path when the program runs
# (tests/kit/tarvo/testkit/testprogrampath.h). An absolute path in a
# definition would miss the compile cache in every other clone.
function(tarvo_test_path_definitions target)
  set(definitions)
  while(ARGN)
    list(POP_FRONT ARGN name path)
    list(APPEND definitions
      "${name}=tarvo::testkit::PathFromTestProgram(\"$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>\")")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
endfunction()

# Test, benchmark and fuzz programs link with lld when it is installed: they
# are many, each links the whole kernel, and lld links them in about half the
# default linker's time. Their debug information, most of each program, is
# written compressed, which keeps the trees small on disk; debuggers and the
# sanitizers' symbolizer read it as it is. The host and the module libraries
# keep the default linker and plain sections.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TARVO_HAVE_LLD)
set(TARVO_PROGRAM_LINK_FLAGS)
if(TARVO_HAVE_LLD)
  set(TARVO_PROGRAM_LINK_FLAGS -fuse-ld=lld -Wl,--compress-debug-sections=zlib)
endif()

# Clang stamps a precompiled header with its build time unless told not to,
# which would keep the compile cache from reusing objects built on it.
set(TARVO_PCH_FLAGS "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")

# The standard and core headers that nearly every unit of the core, the
# system framework, the kernel and the host includes, precompiled once per
# tree: the core owns the header, the other libraries reuse it, and a library
# built with other code-generation options (OWN) makes its own. None of these
# headers defines anything a static initialiser runs.
set(TARVO_PRODUCT_PCH_HEADERS
  <algorithm> <atomic> <cstdio> <cstdlib> <cstring> <iterator> <new> <utility>
  <tarvo/apibase.h> <tarvo/baseref.h> <tarvo/coreclienttables.h> <tarvo/countedblock.h> <tarvo/debugoutput.h>
  <tarvo/entity.h> <tarvo/errorlocation.h> <tarvo/objectbase.h> <tarvo/string.h> <tarvo/stringfrontends.h>
  <tarvo/system.h>)
function(tarvo_use_product_pch target)
  target_compile_options(${target} PRIVATE ${TARVO_PCH_FLAGS})
  if(target STREQUAL "tarvo_core" OR "OWN" IN_LIST ARGN)
    target_precompile_headers(${target} PRIVATE ${TARVO_PRODUCT_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM tarvo_core)
  endif()
endfunction()
