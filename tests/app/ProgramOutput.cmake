# Runs PROGRAM with ARG: passes when it ends with status 0 and prints one line of output that
# matches the regular expression EXPECT (ctest's own output match ignores the exit status).
execute_process(COMMAND ${PROGRAM} ${ARG} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ${ARG} ended with status ${status}\n${out}${err}")
endif()
if(NOT out MATCHES "\n$")
  message(FATAL_ERROR "${PROGRAM} ${ARG}: the output does not end with a line break:\n${out}")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "${PROGRAM} ${ARG}: the output does not match ${EXPECT}:\n${out}")
endif()
