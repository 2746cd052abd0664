# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine in the prefix PREFIX, of the width
# WINEARCH (win32 or win64), which is set up on first use; without PROGRAM it
# only sets up the prefix. Prints SKIP_MARKER and does nothing when Wine is
# missing, so that CTest reports a skip.
#   cmake -DWINE=wine -DWINESERVER=wineserver -DWINEARCH=win32 -DPREFIX=dir
#         -DSKIP_MARKER=text [-DPROGRAM=file.exe -DEXPECT=regex] -P run_under_wine.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT WINE OR NOT EXISTS "${WINE}")
  message("${SKIP_MARKER}: wine not found (Debian: wine, and wine32:i386 or wine64)")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/wine_environment.cmake)

if(NOT EXISTS "${PREFIX}/system.reg")
  execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE rc)
  if(WINESERVER)
    # The prefix is complete only once its wineserver has written it out.
    execute_process(COMMAND ${WINESERVER} -w)
  endif()
  # wineboot may report a component it could not set up (one a console
  # program does not need) and still leave a usable prefix: the programs
  # themselves are the test of it.
  if(NOT EXISTS "${PREFIX}/system.reg")
    message(FATAL_ERROR "could not set up the Wine prefix ${PREFIX} (wineboot: ${rc})")
  elseif(NOT rc EQUAL 0)
    message(WARNING "wineboot exited with ${rc}; the prefix is there all the same")
  endif()
endif()
if(NOT PROGRAM)
  message(STATUS "Wine prefix ready: ${PREFIX}")
  return()
endif()

get_filename_component(dir "${PROGRAM}" DIRECTORY)
execute_process(COMMAND ${WINE} ${PROGRAM} WORKING_DIRECTORY ${dir}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc} under Wine")
endif()
# Exit code 0 alone would also pass a program that ran no test.
if(EXPECT AND NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "${PROGRAM} did not print '${EXPECT}'")
endif()
