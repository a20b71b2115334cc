# Module libraries: ELF shared objects named *.xlib, each with its own copy of
# the core, bound to that copy (-Bsymbolic) and exporting only g_privateModules.
set(TARVO_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/exports.map)
set(TARVO_EXPORTS_DYNLIST ${CMAKE_CURRENT_LIST_DIR}/exports.dynlist)

# tarvo_add_module_library(<name> SOURCES ... [LIBRARIES ...] [OUTPUT_DIRECTORY dir] [SUFFIX .xlib])
function(tarvo_add_module_library name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY;SUFFIX" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_SUFFIX)
    set(ARG_SUFFIX ".xlib")
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tarvo_core ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "${ARG_SUFFIX}" LINK_DEPENDS ${TARVO_EXPORTS_MAP})
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${TARVO_EXPORTS_MAP})
endfunction()

# Programs that carry a module list export exactly g_privateModules.
function(tarvo_export_module_list target)
  target_link_options(${target} PRIVATE -Wl,--dynamic-list=${TARVO_EXPORTS_DYNLIST})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${TARVO_EXPORTS_DYNLIST})
endfunction()
