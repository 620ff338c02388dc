# Compresses a file as Debian wants its manual pages and changelogs: gzip -9n, so the archive
# holds neither the file's name nor its time and the package builds the same bytes every time.
# cmake -DINPUT=... -DOUTPUT=... -P Gzip.cmake; also included by ManPage.cmake.
function(dialgrove_gzip input output)
  find_program(_gzip gzip REQUIRED)
  execute_process(COMMAND ${_gzip} -9 -n -c "${input}" OUTPUT_FILE "${output}"
    RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gzip ${input}: ${_status}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  dialgrove_gzip("${INPUT}" "${OUTPUT}")
endif()
