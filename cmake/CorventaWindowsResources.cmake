# corventa_windows_resources(<target> DESCRIPTION <text>)
# Windows: embeds the application manifest (windows/application.manifest) and a
# version resource filled from the build identity (CORVENTA_PRODUCT_NAME,
# CORVENTA_VERSION) into the executable <target>. Elsewhere it does nothing.
# The description is kept as the target property CORVENTA_FILE_DESCRIPTION, so
# that a test can compare the built file with it.

if(WIN32)
  enable_language(RC)
endif()

set(CORVENTA_WINDOWS_RESOURCES_DIR "${CMAKE_CURRENT_LIST_DIR}/windows")

# A value inside a double-quoted resource string.
function(_corventa_rc_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\"\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(corventa_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "corventa_windows_resources(${target}): DESCRIPTION is missing")
  endif()
  set_target_properties(${target} PROPERTIES CORVENTA_FILE_DESCRIPTION "${arg_DESCRIPTION}")
  if(NOT WIN32)
    return()
  endif()

  # The binary version has four 16-bit numbers: the leading numbers of the
  # version, padded with zeros ("9.24.1" -> 9,24,1,0).
  string(REGEX MATCH "^[0-9]+(\\.[0-9]+)*" numeric "${CORVENTA_VERSION}")
  string(REPLACE "." ";" parts "${numeric}")
  list(APPEND parts 0 0 0 0)
  list(SUBLIST parts 0 4 parts)
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      message(FATAL_ERROR "CORVENTA_VERSION '${CORVENTA_VERSION}' does not fit a Windows file version")
    endif()
  endforeach()
  list(JOIN parts "," rc_version_commas)

  _corventa_rc_string(rc_product_name "${CORVENTA_PRODUCT_NAME}")
  _corventa_rc_string(rc_version "${CORVENTA_VERSION}")
  _corventa_rc_string(rc_description "${arg_DESCRIPTION}")
  set(rc_internal_name "${target}")
  set(rc_original_filename "$<TARGET_FILE_NAME:${target}>")
  set(manifest "${CORVENTA_WINDOWS_RESOURCES_DIR}/application.manifest")
  _corventa_rc_string(rc_manifest "${manifest}")

  file(READ "${CORVENTA_WINDOWS_RESOURCES_DIR}/resources.rc.in" template)
  string(CONFIGURE "${template}" content @ONLY)
  set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
  file(GENERATE OUTPUT "${rc_file}" CONTENT "${content}")
  target_sources(${target} PRIVATE "${rc_file}")
  # windres reads the manifest while compiling the resource script.
  set_property(SOURCE "${rc_file}" APPEND PROPERTY OBJECT_DEPENDS "${manifest}")
endfunction()
