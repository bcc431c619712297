# cmake -P: FILE must not name any of the folders in PATHS (a list), so that
# no path of the building machine travels with the program.
foreach(var FILE PATHS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "${FILE} does not exist")
endif()
foreach(path IN LISTS PATHS)
  execute_process(COMMAND grep -c -a -F -- "${path}" "${FILE}"
    RESULT_VARIABLE found OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(found EQUAL 0)
    message(FATAL_ERROR "${FILE} names the build machine path ${path} (${count} lines)")
  elseif(NOT found EQUAL 1)
    message(FATAL_ERROR "grep could not read ${FILE}")
  endif()
endforeach()
