# Build helpers shared by every directory: warnings, GoogleTest, test registration.
set(NORVANE_WIN32 OFF)
if(WIN32)
  set(NORVANE_WIN32 ON)
endif()

add_library(norvane_warnings INTERFACE)
target_compile_options(norvane_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

# GoogleTest: the Linux builds link Debian's prebuilt libraries (libgtest-dev, libgmock-dev); the
# sanitizers then check the project's code and the framework's headers, not the framework's own .cc
# files, as they leave libstdc++ unchecked. The mingw build has no such libraries: it compiles
# Debian's sources (googletest) with its own flags. NORVANE_GTEST_FROM_SOURCE=ON compiles them everywhere.
option(NORVANE_GTEST_FROM_SOURCE "Compile GoogleTest from /usr/src/googletest in every build" OFF)
macro(norvane_add_googletest)
  if(NOT NORVANE_WIN32 AND NOT NORVANE_GTEST_FROM_SOURCE)
    find_package(GTest 1.10 CONFIG REQUIRED)
  else()
    set(NORVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${NORVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main gmock gmock_main)
      target_compile_options(${t} PRIVATE ${NORVANE_TEST_FLAGS})
    endforeach()
  endif()
endmacro()

# The tests' own code (and GoogleTest where it is compiled here) takes these flags after the build's:
# the presets lower the optimisation and debug information of code that is only the harness, while
# the code under test keeps the build's.
set(NORVANE_TEST_FLAGS "" CACHE STRING "Compile options for the tests' own sources, after the build's")

# norvane_add_test(NAME name SOURCES ... LIBS ... [WINE_FIXTURE] [LABELS ...])
# Native tests run directly; in the mingw build CTest runs them through the Wine wrapper (the emulator).
function(norvane_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${NORVANE_TEST_FLAGS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} norvane_test_support GTest::gmock GTest::gtest_main
    norvane_warnings)
  if(TARGET norvane_test_pch)
    target_precompile_headers(${T_NAME} REUSE_FROM norvane_test_pch)
    target_compile_options(${T_NAME} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Winvalid-pch>)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(NORVANE_WIN32)
    # One Wine session for all: a real engine in any of these programs opens the one named event
    # "ZKPMDFWUpgrade" and resets it, so no two of them run at the same time.
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600
      RESOURCE_LOCK norvane_device_event
      ENVIRONMENT "NORVANE_WINE_STATE=${CMAKE_BINARY_DIR}/wine")
  else()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# One precompiled header for every test of a build: GoogleTest and the standard headers most tests
# include, compiled once with the build's flags. Tests add their own definitions and include folders,
# which the header does not read; -Winvalid-pch says so should a test's flags ever not fit it.
option(NORVANE_TEST_PCH "Precompile GoogleTest and common standard headers for the tests" ON)
function(norvane_add_test_pch)
  if(NOT NORVANE_TEST_PCH)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/norvane_test_pch.cpp)
  file(WRITE ${source}.tmp "// The tests' precompiled header is made with this unit's flags.\n")
  file(COPY_FILE ${source}.tmp ${source} ONLY_IF_DIFFERENT)
  file(REMOVE ${source}.tmp)
  add_library(norvane_test_pch STATIC ${source})
  target_compile_options(norvane_test_pch PRIVATE ${NORVANE_TEST_FLAGS})
  set_target_properties(norvane_test_pch PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(norvane_test_pch PRIVATE GTest::gmock GTest::gtest norvane_warnings)
  target_precompile_headers(norvane_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <cstdint> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <vector>)
endfunction()

# A library whose folder has no sources yet still builds: it gets one empty unit.
macro(norvane_nonempty var)
  if(NOT ${var})
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp "// no sources yet\n")
    set(${var} ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
  endif()
endmacro()

# The Wine run's fixture: one fresh prefix and one Xvfb for all the Windows build's tests.
function(norvane_add_wine_fixture)
  add_test(NAME wine_setup COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-fixture.sh start)
  add_test(NAME wine_cleanup COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-fixture.sh stop)
  set(state ${CMAKE_BINARY_DIR}/wine)
  set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "NORVANE_WINE_STATE=${state}")
  set_tests_properties(wine_cleanup PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "NORVANE_WINE_STATE=${state}")
endfunction()
