# brennowick_version_resource(<target> DESCRIPTION <text>)
#
# Gives a DLL or program of the mingw trees its version resource: file and
# product version from the project's VERSION (the one place the version is
# kept), the file name the target links to, VFT_DLL or VFT_APP by its type.
# The resource is a source of its own, so the target's other .rc files must
# not hold a VERSIONINFO.
set(BRENNOWICK_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/VersionResource.rc.in)

function(brennowick_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "brennowick_version_resource(${target}): DESCRIPTION is missing")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(VERSION_FILE_TYPE VFT_DLL)
    set(suffix .dll)
  elseif(type STREQUAL "EXECUTABLE")
    set(VERSION_FILE_TYPE VFT_APP)
    set(suffix .exe)
  else()
    message(FATAL_ERROR "brennowick_version_resource(${target}): a ${type} has no version resource")
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(VERSION_INTERNAL_NAME ${name})
  set(VERSION_FILE_NAME ${name}${suffix})
  set(VERSION_DESCRIPTION ${arg_DESCRIPTION})

  # Four numbers in the binary fields; the text as the project states it.
  set(numbers)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN numbers ", " VERSION_NUMBERS)
  set(VERSION_TEXT ${PROJECT_VERSION})

  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  configure_file(${BRENNOWICK_VERSION_TEMPLATE} ${resource} @ONLY)
  target_sources(${target} PRIVATE ${resource})
endfunction()
