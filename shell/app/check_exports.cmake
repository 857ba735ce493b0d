# Fails the program's build when the desktop module refers to a symbol of the project that the
# program does not export: the module would fail to open only at the desktop mode's start.
# cmake -DNM=<nm> -DPROGRAM=<program> -DMODULE=<module> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${MODULE} OUTPUT_VARIABLE needed
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${NM} -D --defined-only ${PROGRAM} OUTPUT_VARIABLE given
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "_Z[A-Za-z0-9_]*9kestrival[A-Za-z0-9_]*" needed "${needed}")
string(REGEX MATCHALL "_Z[A-Za-z0-9_]*9kestrival[A-Za-z0-9_]*" given "${given}")
list(REMOVE_DUPLICATES needed)
list(REMOVE_ITEM needed ${given})
if(needed)
  list(JOIN needed "\n  " missing)
  message(FATAL_ERROR "${PROGRAM} does not export what ${MODULE} needs:\n  ${missing}")
endif()
