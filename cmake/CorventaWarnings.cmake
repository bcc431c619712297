# Project-wide compile settings: warnings, reproducible source paths, sanitizers.

# Source paths recorded by __FILE__ become repository-relative.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")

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
