# The header-only libraries of the tools (JSON, command-line parsing), from Debian's packages, for both builds.
#
# The headers are copied into the build tree at configure time, so the mingw build can take them
# without putting the host's /usr/include on its search path. Norvane.exe and NorvaneUI.dll link
# neither: they keep to the platform and the standard library.
set(NORVANE_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
foreach(dir nlohmann CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(COPY /usr/include/${dir} DESTINATION ${NORVANE_THIRD_PARTY_INCLUDE})
endforeach()

add_library(norvane_json INTERFACE)
target_include_directories(norvane_json SYSTEM INTERFACE ${NORVANE_THIRD_PARTY_INCLUDE})
add_library(norvane_cli INTERFACE)
target_include_directories(norvane_cli SYSTEM INTERFACE ${NORVANE_THIRD_PARTY_INCLUDE})
