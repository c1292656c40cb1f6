# The Windows release: the binaries that ship, the version resource each carries, and the `packages`
# target that makes the zip and the MSI (scripts/make-packages.sh; signed when NORVANE_SIGN_PFX is set).
if(NOT NORVANE_WIN32)
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Version.cmake)

norvane_version_resource(TARGET Norvane DESCRIPTION "Norvane firmware upgrade for the PMD")
norvane_version_resource(TARGET NorvaneUI DESCRIPTION "Norvane firmware upgrade dialog")
norvane_version_resource(TARGET NorvaneRun DESCRIPTION "Norvane silent upgrade with its outcome as exit code")
norvane_version_resource(TARGET mi4tool DESCRIPTION "Norvane firmware image tool")
norvane_version_resource(TARGET NorvaneTrace DESCRIPTION "Norvane firmware upgrade for the PMD, recording a trace")
set(NORVANE_SHIPPED_TARGETS Norvane NorvaneUI NorvaneRun mi4tool NorvaneTrace)

# README.txt for administrators: its table of statuses and exit codes comes from the string tables
# NorvaneRun.exe prints from.
set(NORVANE_README_TXT ${CMAKE_BINARY_DIR}/packaging/README.txt)
set(readme_inputs ${CMAKE_SOURCE_DIR}/packaging/README.txt.in ${CMAKE_SOURCE_DIR}/host/app/Strings.rc
  ${CMAKE_SOURCE_DIR}/tools/norvane-run/Advice.rc ${CMAKE_SOURCE_DIR}/cmake/PackageReadme.cmake)
add_custom_command(OUTPUT ${NORVANE_README_TXT}
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_SOURCE_DIR}/packaging/README.txt.in
          -DMESSAGES=${CMAKE_SOURCE_DIR}/host/app/Strings.rc -DADVICE=${CMAKE_SOURCE_DIR}/tools/norvane-run/Advice.rc
          -DVERSION=${PROJECT_VERSION} -DOUT=${NORVANE_README_TXT} -P ${CMAKE_SOURCE_DIR}/cmake/PackageReadme.cmake
  DEPENDS ${readme_inputs}
  COMMENT "README.txt for administrators"
  VERBATIM)
add_custom_target(norvane_readme_txt ALL DEPENDS ${NORVANE_README_TXT})

# The zip and the MSI in build/mingw/packages/. The signing certificate and its password are read
# from the environment when the target runs, never stored in the build tree.
set(NORVANE_PACKAGES_DIR ${CMAKE_BINARY_DIR}/packages)
add_custom_target(packages
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-packages.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${NORVANE_PACKAGES_DIR}
          ${PROJECT_VERSION} ${NORVANE_README_TXT}
  DEPENDS ${NORVANE_SHIPPED_TARGETS} norvane_readme_txt
  COMMENT "Packages Norvane-${PROJECT_VERSION}-win64.zip and .msi"
  USES_TERMINAL
  VERBATIM)
