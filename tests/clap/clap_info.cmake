# Runs the CLAP inspector TOOL on FILE (it loads, instantiates and activates the
# plug-in, asks every extension) and checks what it reports. Without the tool
# it says so, and ctest reports a skip from that message (CMake 3.25 has no
# exit code for a script).
if(NOT EXISTS ${TOOL})
  message("${TOOL} is not here: skipped")
  return()
endif()
execute_process(COMMAND ${TOOL} ${FILE} OUTPUT_VARIABLE report RESULT_VARIABLE status TIMEOUT 100)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed (${status}):\n${report}")
endif()
foreach(expected
    "\"id\" : \"com.quorvane.velloran\""
    "\"param-count\" : 4"
    "\"input-port-count\" : 1"
    "\"output-port-count\" : 1"
    "\"bytes-written\" : 16"
    "\"latency\" : 0")
  string(FIND "${report}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${TOOL} does not report ${expected}:\n${report}")
  endif()
endforeach()
string(JSON gui GET "${report}" plugins 0 extensions clap.gui implemented)
string(JSON tail GET "${report}" plugins 0 extensions clap.tail tail)
if(gui OR tail LESS_EQUAL 0)
  message(FATAL_ERROR "want no GUI and a finite tail; got gui ${gui}, tail ${tail}")
endif()
message(STATUS "${TOOL}: descriptor, ports, 4 parameters, 16-byte state, latency 0, tail ${tail} frames")
