# cmake -P: configures SOURCE_DIR as a user without our test tools would, once
# plainly and once from a parent project, with GoogleTest, Google Benchmark and
# spdlog hidden: both must succeed, without tests, benchmarks or -Werror.
foreach(var SOURCE_DIR WORK_DIR GENERATOR MAKE_PROGRAM CXX_COMPILER QT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/parent)
file(WRITE ${WORK_DIR}/parent/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\n"
  "project(parent LANGUAGES CXX)\n"
  "add_subdirectory(\"${SOURCE_DIR}\" corventa)\n")

set(no_tools
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_spdlog=ON)

foreach(case plain parent)
  if(case STREQUAL "plain")
    set(source ${SOURCE_DIR})
  else()
    set(source ${WORK_DIR}/parent)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${WORK_DIR}/${case} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DQt6_DIR=${QT_DIR}
    ${no_tools}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${case} configure failed (${result}):\n${out}")
  endif()
  file(STRINGS ${WORK_DIR}/${case}/CMakeCache.txt options REGEX "^CORVENTA_(BUILD_TESTS|BUILD_BENCH|WERROR):")
  foreach(option IN LISTS options)
    if(NOT option MATCHES "=OFF$")
      message(FATAL_ERROR "${case} configure: ${option}, expected OFF")
    endif()
  endforeach()
  list(LENGTH options count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "${case} configure: options missing from the cache: ${options}")
  endif()
endforeach()
