# corventa_add_test(<name> SOURCES <file>... [LIBRARIES <target>...] [TIMEOUT <seconds>])
# A GoogleTest executable, linked with the test support library, whose tests
# CTest runs one per process: a process holds one application object at a time.
function(corventa_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LIBRARIES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} zento_test_support GTest::gmock GTest::gtest GTest::gtest_main)
  corventa_target_defaults(${name})
  # Listing the tests starts the program, under Wine too, which takes longer
  # than GoogleTest's default of 5 s when the machine is busy.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${arg_TIMEOUT})
endfunction()
