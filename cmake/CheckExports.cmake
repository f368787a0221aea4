# cmake -DNM=<nm> -DLIBRARY=<shared library> -DEXPECTED=<list>
#       [-DINSTRUMENTATION=<regex>] -P CheckExports.cmake
#
# Compares the dynamic symbols that LIBRARY defines (demangled) with the
# list in EXPECTED, one name per line ('#' starts a comment). Fails naming
# every symbol missing from the library and every one it should not export.
# Symbols matching INSTRUMENTATION are left out: those that an instrumented
# build adds.
foreach(variable NM LIBRARY EXPECTED)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckExports.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(
  COMMAND "${NM}" -D --defined-only -C "${LIBRARY}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" listing "${listing}")
set(exported "")
foreach(line IN LISTS listing)
  # "<address> <type> <name>"
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)
if(INSTRUMENTATION)
  list(FILTER exported EXCLUDE REGEX "${INSTRUMENTATION}")
endif()

file(STRINGS "${EXPECTED}" wanted REGEX "^[^#]")
list(REMOVE_DUPLICATES wanted)

set(missing ${wanted})
list(REMOVE_ITEM missing ${exported})
set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${wanted})

if(missing OR unexpected)
  list(JOIN missing "\n  " missing)
  list(JOIN unexpected "\n  " unexpected)
  message(FATAL_ERROR "exports of ${LIBRARY} differ from ${EXPECTED}\n"
    "missing:\n  ${missing}\nnot to be exported:\n  ${unexpected}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported symbols, as listed")
