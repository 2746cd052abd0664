# SPDX-License-Identifier: MIT
# Reads the linker directives (.drectve sections) of FILES, objects or static
# libraries. With EXPECT=none, fails on any -export: directive: a DLL that
# links such a library exports the symbol too. With EXPECT=<name>, fails
# unless a -export: directive names that symbol.
#   cmake -DFILES=a.obj;libx.a -DOBJDUMP=objdump -DEXPECT=none|<name>
#         -P check_export_directives.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/objdump.cmake)

set(directives "")
set(objects 0)
foreach(file IN LISTS FILES)
  objdump(headers ${file} -h)
  string(REGEX MATCHALL "file format pe-" formats "${headers}")
  list(LENGTH formats count)
  math(EXPR objects "${objects} + ${count}")
  if(NOT headers MATCHES " \\.drectve ")
    continue()
  endif()
  objdump(dump ${file} -s -j .drectve)
  # Each dump line: offset, up to four groups of hex bytes, then the same
  # bytes as text, where a directive may be cut at the line's end.
  string(REPLACE "\n" ";" lines "${dump}")
  set(hex "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Contents of section ")
      string(APPEND hex "|")
    elseif(line MATCHES "^ [0-9a-f]+ ((([0-9a-f]+) ?)+)  ")
      string(REPLACE " " "" bytes "${CMAKE_MATCH_1}")
      string(APPEND hex "${bytes}")
    endif()
  endforeach()
  string(APPEND directives "${hex}")
endforeach()
if(objects EQUAL 0)
  message(FATAL_ERROR "no Windows object in ${FILES}")
endif()

# Decodes the hex bytes back into text, one section after another, keeping
# printable characters only.
set(text "")
string(LENGTH "${directives}" length)
set(i 0)
while(i LESS length)
  string(SUBSTRING "${directives}" ${i} 1 c)
  if(c STREQUAL "|")
    string(APPEND text "\n")
    math(EXPR i "${i} + 1")
  else()
    string(SUBSTRING "${directives}" ${i} 2 byte)
    math(EXPR code "0x${byte}")
    if(code GREATER_EQUAL 32 AND code LESS 127)
      string(ASCII ${code} char)
      string(APPEND text "${char}")
    else()
      string(APPEND text " ")
    endif()
    math(EXPR i "${i} + 2")
  endif()
endwhile()

string(REGEX MATCHALL "-export:[^ \n]+" exports "${text}")
if(EXPECT STREQUAL "none")
  if(exports)
    message(FATAL_ERROR "export directives in ${FILES}: ${exports}")
  endif()
  message(STATUS "${objects} objects, no export directive")
elseif(NOT exports MATCHES "-export:\"?${EXPECT}[\",;]" AND NOT exports MATCHES "-export:\"?${EXPECT}$")
  message(FATAL_ERROR "no export directive for ${EXPECT} in ${FILES} (found: '${exports}')")
else()
  message(STATUS "export directives found: ${exports}")
endif()
