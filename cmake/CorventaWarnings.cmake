# Project-wide compile settings: warnings, reproducible source paths, sanitizers.

# Paths recorded by __FILE__ and in the debug information become relative to
# the repository, so that no build machine path reaches a binary or a log.
# The build folder, whatever its name and also inside the repository, becomes
# "build", so that two builds of one commit in different folders give the same
# bytes; without the trailing slash the map also covers the compilation folder
# recorded in the debug information. GCC tries the last map first.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
# A map matches by the start of a path: a build folder named like the start of
# something beside it that is not a build folder ("b" beside "bench") maps
# only its contents, so that it renames nothing else.
set(build_dir_map "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
file(GLOB build_dir_neighbours LIST_DIRECTORIES true "${CMAKE_BINARY_DIR}?*")
foreach(neighbour IN LISTS build_dir_neighbours)
  if(NOT EXISTS "${neighbour}/CMakeCache.txt")
    set(build_dir_map "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/")
  endif()
endforeach()
add_compile_options("${build_dir_map}")
# moc includes each header by its path relative to the generated file, which
# depends on where the build folder lies and reaches the debug information.
# The headers with Q_OBJECT lie in an include folder of their target, so moc
# names them from there.
set(CMAKE_AUTOMOC_MOC_OPTIONS -p.)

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
  # No link time in the PE header: the same sources give the same file.
  add_link_options(LINKER:--no-insert-timestamp)
endif()

# Every function and object in a section of its own, so that a program can
# leave out what it never reaches (the updater does: apps/updater).
if(NOT WIN32)
  add_compile_options(-ffunction-sections -fdata-sections)
endif()
