# Compiles SOURCE, which must not compile, and checks what the compiler
# says: the output matches every expression of EXPECT (a list) and has at
# most MAX_LINES lines, so that
# a newcomer's mistake gives one clear message rather than pages of
# candidates. Run with cmake -P; COMPILER, ARGUMENTS (a list) and SOURCE
# name the compilation.
execute_process(
  COMMAND ${COMPILER} ${ARGUMENTS} -fsyntax-only ${SOURCE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled, and must not")
endif()
foreach(expression IN LISTS EXPECT)
  if(NOT output MATCHES "${expression}")
    message(FATAL_ERROR
      "the compiler did not say \"${expression}\":\n${output}")
  endif()
endforeach()
string(REGEX MATCHALL "\n" ends "${output}")
list(LENGTH ends lines)
if(lines GREATER MAX_LINES)
  message(FATAL_ERROR
    "the compiler wrote ${lines} lines, over ${MAX_LINES}:\n${output}")
endif()
message(STATUS "${lines} lines: ${output}")
