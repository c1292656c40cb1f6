# The `package` target of the Windows build: one zip with Norvane.exe, NorvaneTrace.exe, NorvaneUI.dll and a sample configuration.
if(NOT NORVANE_WIN32)
  return()
endif()

# Only the binaries themselves, stripped; the dialog library's import library stays out.
install(TARGETS Norvane NorvaneTrace RUNTIME DESTINATION .)
if(TARGET NorvaneUI)
  install(TARGETS NorvaneUI RUNTIME DESTINATION . ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/DeviceConfiguration.ini DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Norvane)
set(CPACK_PACKAGE_VENDOR Norvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Norvane-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
