# Writes a program's manual page from its --help text, gzipped as Debian keeps them:
#   cmake -DPROGRAM=program [-DSCRIPT=script] -DNAME=zelka-run -DSUMMARY=... -DVERSION=... -DOUT=zelka-run.1.gz
#         -P ManPage.cmake
# With SCRIPT, PROGRAM is its interpreter.
execute_process(COMMAND ${PROGRAM} ${SCRIPT} --help OUTPUT_VARIABLE help RESULT_VARIABLE status
                ERROR_VARIABLE errors TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NAME} --help failed (${status}): ${errors}")
endif()
# roff: backslashes doubled, a line starting with "." or "'" protected by a zero-width character.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER ${NAME} title)
file(WRITE ${OUT}.tmp ".TH ${title} 1 \"\" \"Zelka simulator ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH DESCRIPTION
.nf
${help}
.fi
.SH SEE ALSO
The README of Zelka simulator, in /usr/share/doc/zelka.
")
file(REMOVE ${OUT})
execute_process(COMMAND gzip -9 -n -c ${OUT}.tmp OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
file(REMOVE ${OUT}.tmp)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on the manual page of ${NAME}")
endif()
