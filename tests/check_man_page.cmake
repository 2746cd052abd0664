# SPDX-License-Identifier: MIT
# The manual page renders without a warning from man and groff, and names
# every subcommand and the exit statuses. Prints SKIP_MARKER where man is
# missing.
#   cmake -DMAN=man -DPAGE=ruvedaz.1 -DSKIP_MARKER=text -P check_man_page.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT MAN)
  message("${SKIP_MARKER}: man not found (Debian: man-db)")
  return()
endif()
set(ENV{MANWIDTH} 80)
set(ENV{LC_ALL} C.UTF-8)
execute_process(COMMAND ${MAN} --warnings -l ${PAGE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man -l ${PAGE}: exit ${rc}\n${warnings}")
endif()
foreach(word IN ITEMS NAME SYNOPSIS "EXIT STATUS" EXAMPLES seed key encode decode bk-encode
                      bk-decode check --position --no-verify)
  string(FIND "${page}" "${word}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered page does not mention '${word}'")
  endif()
endforeach()
message("${page}")
