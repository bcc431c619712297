# cmake -P: installs the library of BUILD_DIR into a fresh prefix, builds the
# consumer project against it, runs it and checks the line it logs. With
# CHECK_PATHS, also makes sure that no installed file names the source or build
# folder. With UPDATER and SETUP, also lets the updater start the consumer
# again after an update and checks what the consumer learns of it.
foreach(var SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR MAKE_PROGRAM CXX_COMPILER QT_DIR VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

# Called right after an execute_process with RESULT_VARIABLE result and the
# output in out; arguments are passed to execute_process directly, so that a
# list inside one of them stays one argument.
function(check what)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component Development
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
check("install")

if(CHECK_PATHS)
  execute_process(COMMAND grep -rlF -e ${SOURCE_DIR} -e ${BUILD_DIR} ${prefix}
    RESULT_VARIABLE found OUTPUT_VARIABLE files)
  if(found EQUAL 0)
    message(FATAL_ERROR "installed files name a build machine path:\n${files}")
  endif()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_PREFIX_PATH=${prefix}
  -DQt6_DIR=${QT_DIR}
  "-DCONSUMER_LINK_OPTIONS=${LINK_OPTIONS}"
  -DEXPECTED_VERSION=${VERSION}
  -DINSTALLED_INCLUDE_DIR=${prefix}/include
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
check("configuring the consumer")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
check("building the consumer")

execute_process(COMMAND ${WORK_DIR}/build/consumer one two
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT result EQUAL 0
   OR NOT err STREQUAL ""
   OR NOT out MATCHES "^INFO\\[[0-9: .-]+\\] consumer started +func=main version=${version_pattern} args=\\[one,two\\]\n$")
  message(FATAL_ERROR "unexpected run of the consumer (exit ${result}):\n${out}${err}")
endif()

# Started again by the updater after a successful update, and after one that
# failed before its setup ran; the consumer writes what it learns to a file.
function(check_relaunch name setup expected)
  set(data ${WORK_DIR}/data-${name})
  set(report ${WORK_DIR}/report-${name}.txt)
  file(REMOVE_RECURSE ${data} ${report})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_HOME=${data}
      ${UPDATER} --setup=${setup} --launchid=${name} --relaunch-unchanged -- ${WORK_DIR}/build/consumer report ${report}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  check("the updater (${name})")
  # The consumer runs detached, after the updater may have ended.
  foreach(attempt RANGE 300)
    if(EXISTS ${report})
      break()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  endforeach()
  if(NOT EXISTS ${report})
    message(FATAL_ERROR "the consumer was not started again (${name}):\n${out}")
  endif()
  file(READ ${report} text)
  if(NOT text STREQUAL "${expected}\n")
    message(FATAL_ERROR "the consumer learnt (${name}): ${text}expected: ${expected}")
  endif()
endfunction()

if(DEFINED UPDATER AND DEFINED SETUP)
  check_relaunch(succeeded ${SETUP} "updated launchId=succeeded outcome=succeeded relaunch=updated")
  check_relaunch(unchanged ${WORK_DIR}/no-such-setup "unchanged launchId=unchanged outcome=not-started relaunch=unchanged")
endif()
