# cmake -DRENDERER=... -DMAN_PAGE=... -P check_man_page.cmake
# Every long option that `velloran render --help` and `velloran ir --help`
# print is documented in the man page, and the man page documents none that
# the renderer does not have.
file(READ ${MAN_PAGE} page)
string(REGEX MATCHALL "\\\\-\\\\-[a-z][a-z0-9-]*" documented "${page}")
string(REPLACE "\\-" "-" documented "${documented}")
list(REMOVE_DUPLICATES documented)

set(offered --help --version)
foreach(command render ir)
  execute_process(COMMAND ${RENDERER} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "velloran ${command} --help failed")
  endif()
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*" options "${help}")
  list(APPEND offered ${options})
endforeach()
list(REMOVE_DUPLICATES offered)

set(missing ${offered})
list(REMOVE_ITEM missing ${documented})
set(stale ${documented})
list(REMOVE_ITEM stale ${offered})
if(missing OR stale)
  message(FATAL_ERROR "man page out of date: not documented: '${missing}'; not offered by the renderer: '${stale}'")
endif()
