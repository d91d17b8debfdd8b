# cmake -DZIP=... -DDLL_DIR=... -DWORK_DIR=... -P check_windows_zip.cmake
# The Windows zip holds exactly the two DLLs, the readme and the licence, flat;
# each DLL is the one the cross-build made, for the machine its name says.
file(REMOVE_RECURSE ${WORK_DIR})
file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${WORK_DIR})
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
list(SORT entries)
set(expected LICENSE.txt README.txt Velloran32.dll Velloran64.dll)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "zip holds '${entries}', expected '${expected}'")
endif()

# "PE\0\0" and the little-endian machine field, at the offset stored at 0x3c.
set(Velloran64.dll_header 504500006486)  # x86-64
set(Velloran32.dll_header 504500004c01)  # i386
foreach(dll Velloran64.dll Velloran32.dll)
  file(READ ${WORK_DIR}/${dll} offsetHex OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" offsetHex ${offsetHex})
  math(EXPR offset ${offsetHex})
  file(READ ${WORK_DIR}/${dll} header OFFSET ${offset} LIMIT 6 HEX)
  if(NOT header STREQUAL "${${dll}_header}")
    message(FATAL_ERROR "${dll}: PE header ${header}, expected ${${dll}_header}")
  endif()
  file(SHA256 ${WORK_DIR}/${dll} zipped)
  file(SHA256 ${DLL_DIR}/${dll} built)
  if(NOT zipped STREQUAL built)
    message(FATAL_ERROR "${dll} in the zip differs from ${DLL_DIR}/${dll}")
  endif()
endforeach()

# As hex: file(READ) drops carriage returns from text.
file(READ ${WORK_DIR}/README.txt readme HEX)
if(NOT readme MATCHES "^(..)*0d0a")
  message(FATAL_ERROR "README.txt has no Windows line ends")
endif()
