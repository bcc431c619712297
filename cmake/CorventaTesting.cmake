# corventa_add_test(<name>
#   [SOURCES <file>...]          the test program; a GoogleTest program unless PLAIN
#   [LIBRARIES <target>...]      linked besides the test support library
#   [PROGRAMS <MACRO>=<target>...]  each target's path as the string macro MACRO,
#                                built before the test
#   [DEFINITIONS <NAME>=<value>...] further compile definitions
#   [OWN_MAIN]                   the program has its own main()
#   [PLAIN [ARGS <arg>...]]      a program whose exit code is the test's result
#   [COMMAND <command>...]       no program of its own: CTest runs the command
#   [TIMEOUT <seconds>]          of every test of the program (default 120)
#   [PROPERTIES <name> <value>...])  further CTest properties
#
# Every test of the project is declared here. The tests of a GoogleTest
# program run one per process: a process holds one application object at a time.
function(corventa_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN;PLAIN" "TIMEOUT"
    "SOURCES;LIBRARIES;PROGRAMS;DEFINITIONS;ARGS;COMMAND;PROPERTIES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${arg_TIMEOUT} ${arg_PROPERTIES})

  if(arg_COMMAND)
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
    set_tests_properties(${name} PROPERTIES ${properties})
    return()
  endif()

  add_executable(${name} ${arg_SOURCES})
  corventa_target_defaults(${name})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  foreach(program IN LISTS arg_PROGRAMS)
    string(REPLACE "=" ";" program "${program}")
    list(GET program 0 macro)
    list(GET program 1 target)
    target_compile_definitions(${name} PRIVATE ${macro}="$<TARGET_FILE:${target}>")
    add_dependencies(${name} ${target})
  endforeach()

  if(arg_PLAIN)
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    add_test(NAME ${name} COMMAND ${name} ${arg_ARGS})
    set_tests_properties(${name} PROPERTIES ${properties})
    return()
  endif()

  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} zentobase_test_support GTest::gmock GTest::gtest)
  if(NOT arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # Listing the tests starts the program, under Wine too, which takes longer
  # than GoogleTest's default of 5 s when the machine is busy.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
