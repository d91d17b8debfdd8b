# cmake -DRENDERER=... -DMAN_PAGE=... -DMANUAL=... -P check_manual.cmake
# The renderer's options are written down once, in the manual (MANUAL, a
# Markdown page): its option table has a row for every long option that
# `velloran render --help` and `velloran ir --help` print, and the page names
# no option the renderer does not have. The man page is a summary that points
# to the manual: it may name options, but has no section describing them.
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

# Rows of the option table start with the option in backquotes: "| `--seed N` |".
file(STRINGS ${MANUAL} lines)
set(rows "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\| `-[^|]*\\|")
    string(REGEX MATCH "^\\|[^|]*" cell "${line}")
    string(REGEX MATCHALL "--[a-z][a-z0-9-]*" options "${cell}")
    list(APPEND rows ${options})
  endif()
endforeach()
file(READ ${MANUAL} manual)
string(REGEX MATCHALL "--[a-z][a-z0-9-]*" mentioned "${manual}")
list(REMOVE_DUPLICATES mentioned)

set(missing ${offered})
if(rows)
  list(REMOVE_ITEM missing ${rows})
endif()
set(stale ${mentioned})
list(REMOVE_ITEM stale ${offered})
if(missing OR stale)
  message(FATAL_ERROR "${MANUAL} out of date: no table row for '${missing}'; not offered by the renderer: '${stale}'")
endif()

file(READ ${MAN_PAGE} page)
if(page MATCHES "\\.SH OPTIONS")
  message(FATAL_ERROR "the man page has an OPTIONS section: the options belong in ${MANUAL}")
endif()
# roff writes a hyphen as \-, inside an option's name too.
string(REPLACE "\\-" "-" text "${page}")
string(REGEX MATCHALL "--[a-z][a-z0-9-]*" named "${text}")
list(REMOVE_DUPLICATES named)
if(named)
  list(REMOVE_ITEM named ${offered})
endif()
if(named)
  message(FATAL_ERROR "the man page names options the renderer does not have: '${named}'")
endif()
if(NOT page MATCHES "renderer\\.md")
  message(FATAL_ERROR "the man page does not point to the manual, renderer.md")
endif()
