# Project-wide compile settings: warnings, reproducible source paths, sanitizers.

# Paths recorded by __FILE__ and in the debug information become relative to
# the repository, so that no build machine path reaches a binary or a log.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${CMAKE_BINARY_DIR}" NORMALIZE binary_dir_in_source)
if(NOT binary_dir_in_source)
  add_compile_options("-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/")
endif()

function(corventa_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wformat=2)
  if(CORVENTA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(CORVENTA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(CORVENTA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT CORVENTA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown CORVENTA_SANITIZE value '${CORVENTA_SANITIZE}'")
endif()

# Windows: the C and C++ runtimes and the threads library linked in, so that
# every program (the updater, the examples, the tests under Wine) is one file
# that runs without MinGW's DLLs beside it.
if(MINGW)
  add_link_options(-static)
endif()
