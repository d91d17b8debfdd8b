# Feeds "CLAP:<FILE>" to Qtractor's plug-in scanner SCANNER and fails unless it
# prints Velloran with two audio inputs, two outputs and four parameters:
#   CLAP|name|audio ins:outs|midi ins:outs|params:outs|flags|path|index|id
if(NOT EXISTS ${SCANNER})
  message(FATAL_ERROR "${SCANNER} is missing: install the Debian package qtractor")
endif()
file(WRITE ${WORK}/qtractor-scan-input.txt "CLAP:${FILE}\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${SCANNER}
  INPUT_FILE ${WORK}/qtractor-scan-input.txt
  OUTPUT_VARIABLE printed
  ERROR_VARIABLE complaints
  RESULT_VARIABLE status
  TIMEOUT 100)
message(STATUS "the scanner printed: ${printed}")
string(REGEX MATCH "CLAP\\|Velloran\\|2:2\\|0:0\\|4:[0-9]+\\|[^|\n]*\\|[^|\n]*Velloran\\.clap\\|0\\|" line "${printed}")
if(NOT line)
  message(FATAL_ERROR "the scanner did not list Velloran with 2:2 audio and 4 parameters "
                      "(status ${status}); it said: ${complaints}")
endif()
