# The Windows release: the binaries that ship, the version resource each carries, and the package.
if(NOT NORVANE_WIN32)
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Version.cmake)

norvane_version_resource(TARGET Norvane DESCRIPTION "Norvane firmware upgrade for the PMD")
norvane_version_resource(TARGET NorvaneUI DESCRIPTION "Norvane firmware upgrade dialog")
norvane_version_resource(TARGET NorvaneRun DESCRIPTION "Norvane silent upgrade with its outcome as exit code")
norvane_version_resource(TARGET mi4tool DESCRIPTION "Norvane firmware image tool")

# Only the binaries themselves, stripped; the dialog library's import library stays out.
install(TARGETS Norvane NorvaneRun mi4tool RUNTIME DESTINATION .)
install(TARGETS NorvaneUI RUNTIME DESTINATION . ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/DeviceConfiguration.ini DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Norvane)
set(CPACK_PACKAGE_VENDOR Norvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Norvane-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
