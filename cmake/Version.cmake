# The version resource of each Windows binary, from the one project version.
#
#   norvane_version_resource(TARGET t DESCRIPTION "text")
#
# adds a generated VERSIONINFO (file and product version, product name, description, file name) to
# t. The numeric versions are major,minor,patch,0 of project(); the texts are PROJECT_VERSION.
include_guard(GLOBAL)

set(NORVANE_PRODUCT Norvane)
set(NORVANE_VENDOR Norvane)
set(NORVANE_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.rc.in)

function(norvane_version_resource)
  cmake_parse_arguments(V "" "TARGET;DESCRIPTION" "" ${ARGN})
  if(NOT V_TARGET OR NOT V_DESCRIPTION)
    message(FATAL_ERROR "norvane_version_resource: TARGET and DESCRIPTION are required")
  endif()
  get_target_property(type ${V_TARGET} TYPE)
  get_target_property(name ${V_TARGET} OUTPUT_NAME)
  if(NOT name)
    set(name ${V_TARGET})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(NORVANE_FILE_TYPE VFT_DLL)
    set(NORVANE_FILE_NAME ${name}.dll)
  else()
    set(NORVANE_FILE_TYPE VFT_APP)
    set(NORVANE_FILE_NAME ${name}.exe)
  endif()
  set(NORVANE_INTERNAL_NAME ${name})
  set(NORVANE_FILE_DESCRIPTION "${V_DESCRIPTION}")
  set(NORVANE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${CMAKE_BINARY_DIR}/version/${V_TARGET}.rc)
  configure_file(${NORVANE_VERSION_TEMPLATE} ${rc} @ONLY)
  target_sources(${V_TARGET} PRIVATE ${rc})
endfunction()
