# SPDX-License-Identifier: MIT
# Cross-builds the win32 preset into BINARY_DIR and runs its tests, so that
# the native test run covers the Windows DLL too. Prints SKIP_MARKER and does
# nothing where the MinGW-w64 cross compiler or Wine is missing: CTest then
# reports a skip, never a pass.
#   cmake -DSOURCE_DIR=src -DBINARY_DIR=dir -DSKIP_MARKER=text -P cross_build.cmake
cmake_minimum_required(VERSION 3.25)

foreach(tool IN ITEMS i686-w64-mingw32-gcc i686-w64-mingw32-g++ i686-w64-mingw32-objdump wine)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message("${SKIP_MARKER}: ${tool} not found "
            "(Debian: g++-mingw-w64-i686, wine and wine32:i386 after dpkg --add-architecture i386)")
    return()
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --preset win32 -B ${BINARY_DIR})
run(${CMAKE_COMMAND} --build ${BINARY_DIR})
run(${CMAKE_CTEST_COMMAND} --test-dir ${BINARY_DIR} --output-on-failure --no-tests=error)
# With every tool present, a skipped Windows test is a fault, not a pass.
if(out MATCHES "Skipped|Not Run")
  message(FATAL_ERROR "Windows tests were skipped although the tools are there")
endif()
