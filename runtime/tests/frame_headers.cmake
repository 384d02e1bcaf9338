# Writes what zel2c puts around every translation, taken from its output for
# an empty input, as two headers: PROLOGUE (what stands before the input's
# text, less the opening comment and the line directive) and EPILOGUE (what
# follows it).  Run as cmake -DZEL2C=... -DPROLOGUE=... -DEPILOGUE=... -P.
execute_process(COMMAND ${ZEL2C} INPUT_FILE /dev/null OUTPUT_VARIABLE frame RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ZEL2C} failed on an empty input: ${status}")
endif()
string(FIND "${frame}" "*/\n" comment_end)
string(FIND "${frame}" "\n#line 1 " line_directive REVERSE)
if(comment_end LESS 0 OR line_directive LESS 0)
  message(FATAL_ERROR "no comment or line directive in zel2c's prologue")
endif()
math(EXPR begin "${comment_end} + 3")
math(EXPR length "${line_directive} + 1 - ${begin}")
string(SUBSTRING "${frame}" ${begin} ${length} prologue)
math(EXPR line_directive "${line_directive} + 1")
string(SUBSTRING "${frame}" ${line_directive} -1 rest)
string(FIND "${rest}" "\n" directive_end)
math(EXPR directive_end "${directive_end} + 1")
string(SUBSTRING "${rest}" ${directive_end} -1 epilogue)
set(banner "/* Generated from zel2c's output for an empty input; do not edit. */\n")
file(WRITE ${PROLOGUE} "${banner}${prologue}")
file(WRITE ${EPILOGUE} "${banner}${epilogue}")
