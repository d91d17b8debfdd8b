# cmake -DDLL_DIR=... -DSTAGE_DIR=... -DZIP=... -P windows_zip.cmake
# Packs Velloran64.dll and Velloran32.dll from DLL_DIR with the README.txt and
# LICENSE.txt already in STAGE_DIR into ZIP, flat, so the DLLs can be dragged
# straight from the zip into a VST folder.
set(entries Velloran64.dll Velloran32.dll README.txt LICENSE.txt)
foreach(dll Velloran64.dll Velloran32.dll)
  if(NOT EXISTS ${DLL_DIR}/${dll})
    message(FATAL_ERROR "${DLL_DIR}/${dll} is missing: the Windows cross-build did not produce it")
  endif()
  file(COPY_FILE ${DLL_DIR}/${dll} ${STAGE_DIR}/${dll} ONLY_IF_DIFFERENT)
endforeach()

set(upToDate TRUE)
foreach(entry ${entries})
  if(NOT EXISTS ${ZIP} OR ${STAGE_DIR}/${entry} IS_NEWER_THAN ${ZIP})
    set(upToDate FALSE)
  endif()
endforeach()
if(upToDate)
  return()
endif()

# A fixed time stamp: the same DLLs give the same zip.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP}.part --format=zip --mtime=2026-12-22 ${entries}
  WORKING_DIRECTORY ${STAGE_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${ZIP}.part)
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
file(RENAME ${ZIP}.part ${ZIP})
message(STATUS "Windows zip: ${ZIP}")
