# Checks an installed DLL: stripped of its debug information, which lies
# in .debug/<name>.debug beside it, and which gdb finds there through the
# DLL's .gnu_debuglink section: `info line FUNCTION` names a source line.
#
#   cmake -DOBJDUMP=... -DGDB=... -DDLL=... -DFUNCTION=... -DSOURCE=...
#         -P CheckSeparateDebug.cmake
foreach(variable IN ITEMS OBJDUMP GDB DLL FUNCTION SOURCE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckSeparateDebug.cmake needs -D${variable}=")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -h "${DLL}"
  OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -h ${DLL} failed")
endif()
if(sections MATCHES "\\.debug_")
  message(FATAL_ERROR "${DLL} still carries debug information")
endif()
if(NOT sections MATCHES "\\.gnu_debuglink")
  message(FATAL_ERROR "${DLL} names no file of debug information")
endif()

get_filename_component(folder "${DLL}" DIRECTORY)
get_filename_component(name "${DLL}" NAME)
if(NOT EXISTS "${folder}/.debug/${name}.debug")
  message(FATAL_ERROR "no ${folder}/.debug/${name}.debug")
endif()

execute_process(COMMAND "${GDB}" -nx -batch -ex "info line ${FUNCTION}"
                        "${DLL}"
  OUTPUT_VARIABLE answer ERROR_VARIABLE answer)
if(NOT answer MATCHES "Line [0-9]+ of \"[^\"]*${SOURCE}\"")
  message(FATAL_ERROR "gdb does not find ${FUNCTION} in ${SOURCE}:\n${answer}")
endif()
message(STATUS "${name}: stripped; gdb finds ${FUNCTION} in ${SOURCE}")
