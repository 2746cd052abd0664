# SPDX-License-Identifier: MIT
# ruvedaz.exe under Wine: every byte value through files and through a pipe
# between two runs, output replaced beside its target, links kept, a blob of
# several megabytes as hex text, and a bad input.
# Prints SKIP_MARKER and does nothing when Wine is missing.
#   cmake -DWINE=wine -DPREFIX=dir -DTOOL=ruvedaz.exe -DWORK_DIR=dir
#         -DSKIP_MARKER=text [-DWINEARCH=win32|win64] -P tool_under_wine.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT WINE OR NOT EXISTS "${WINE}")
  message("${SKIP_MARKER}: wine not found")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/wine_environment.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Runs the tool in WORK_DIR; ARGN may hold INPUT_FILE and OUTPUT_FILE.
function(tool expect_rc)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INPUT_FILE;OUTPUT_FILE" "")
  set(redirect)
  if(arg_INPUT_FILE)
    list(APPEND redirect INPUT_FILE ${arg_INPUT_FILE})
  endif()
  if(arg_OUTPUT_FILE)
    list(APPEND redirect OUTPUT_FILE ${arg_OUTPUT_FILE})
  else()
    list(APPEND redirect OUTPUT_VARIABLE out)
  endif()
  execute_process(COMMAND ${WINE} ${TOOL} ${arg_UNPARSED_ARGUMENTS}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err ${redirect})
  # Wine once reported a fault of its own on a loaded two-core machine, at an
  # address outside the tool and the DLL, while the tool's status and message
  # were as expected: such a run says nothing of the tool and runs once more.
  if(err MATCHES "wine: Unhandled ")
    message(STATUS "Wine reported a fault of its own; running once more:\n${err}")
    execute_process(COMMAND ${WINE} ${TOOL} ${arg_UNPARSED_ARGUMENTS}
      WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err ${redirect})
  endif()
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "ruvedaz ${arg_UNPARSED_ARGUMENTS}: exit ${rc}, expected ${expect_rc}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(same a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${a} ${WORK_DIR}/${b}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${a} and ${b} differ")
  endif()
endfunction()

# Every byte value, 0x0a, 0x0d and 0x1a (Ctrl-Z) among them, 64 times over:
# more than one 64 KiB chunk. A key of 00 leaves bytes as they are, so
# decode --hex turns the hex text into those bytes.
set(hex "")
foreach(i RANGE 255)
  math(EXPR v "${i}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${v}" 2 -1 v)
  string(LENGTH "${v}" n)
  if(n EQUAL 1)
    set(v "0${v}")
  endif()
  string(APPEND hex "${v}")
endforeach()
string(REPEAT "${hex}\n" 300 hex)
file(WRITE "${WORK_DIR}/all.hex" "${hex}")
tool(0 decode --key 00 --hex all.hex -o all.bin)
file(SIZE "${WORK_DIR}/all.bin" size)
if(NOT size EQUAL 76800)
  message(FATAL_ERROR "all.bin has ${size} bytes, not 76800: line ends translated?")
endif()
file(READ "${WORK_DIR}/all.bin" head LIMIT 32 HEX)
if(NOT head STREQUAL "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
  message(FATAL_ERROR "all.bin starts ${head}")
endif()

# Files, -o replacing what is there, and the encoded side as hex text.
file(WRITE "${WORK_DIR}/wire.bin" "an older file")
tool(0 encode --key a1b2c3d4e5 all.bin -o wire.bin)
file(SIZE "${WORK_DIR}/wire.bin" size)
if(NOT size EQUAL 76800)
  message(FATAL_ERROR "wire.bin has ${size} bytes, not 76800")
endif()
tool(0 decode --key a1b2c3d4e5 wire.bin -o back.bin)
same(all.bin back.bin)
tool(0 encode --key a1b2c3d4e5 --hex all.bin -o wire.hex)
tool(0 decode --key a1b2c3d4e5 --hex wire.hex -o back-hex.bin)
same(all.bin back-hex.bin)

# Links made on the build machine's file system: a symbolic link is followed
# and stays a link; a file with two names is written in place, for both.
file(WRITE "${WORK_DIR}/target" "old")
file(CREATE_LINK target "${WORK_DIR}/link" SYMBOLIC)
file(WRITE "${WORK_DIR}/first" "old")
file(CREATE_LINK "${WORK_DIR}/first" "${WORK_DIR}/second")
tool(0 encode --key a1b2c3d4e5 all.bin -o link)
tool(0 encode --key a1b2c3d4e5 all.bin -o first)
if(NOT IS_SYMLINK "${WORK_DIR}/link")
  message(FATAL_ERROR "-o replaced the symbolic link")
endif()
same(target wire.bin)
same(second wire.bin)

# Standard input and output: a pipe between two runs, and redirected files.
execute_process(
  COMMAND ${WINE} ${TOOL} encode --seed 00087e61000b1416190a
  COMMAND ${WINE} ${TOOL} decode --seed 00087e61000b1416190a
  WORKING_DIRECTORY ${WORK_DIR} INPUT_FILE ${WORK_DIR}/all.bin OUTPUT_FILE ${WORK_DIR}/piped.bin
  RESULTS_VARIABLE rcs ERROR_VARIABLE err)
if(NOT rcs STREQUAL "0;0")
  message(FATAL_ERROR "encode | decode: exit ${rcs}\n${err}")
endif()
same(all.bin piped.bin)
tool(0 encode --key a1b2c3d4e5 INPUT_FILE ${WORK_DIR}/all.bin OUTPUT_FILE ${WORK_DIR}/stdout.bin)
same(wire.bin stdout.bin)

# The Bk blob and its check value.
file(WRITE "${WORK_DIR}/text" "{\"user\":\"alice\",\"chk\":")
tool(0 bk-encode --key 0102030405060708 text -o blob.bin)
tool(0 bk-decode blob.bin)
if(NOT out STREQUAL "{\"user\":\"alice\",\"chk\":271102439}")
  message(FATAL_ERROR "bk-decode gave '${out}'")
endif()

# A blob of several megabytes, read whole as hex text: the size limits must
# hold in a 32-bit size_t too. bk-decode succeeds only once the check value
# matches.
string(REPEAT "x" 3000000 filler)
file(WRITE "${WORK_DIR}/long.txt" "{\"a\":\"${filler}\",\"chk\":")
tool(0 bk-encode --key 0102030405060708 --hex long.txt -o long.hex)
tool(0 bk-decode --hex long.hex -o long.out)
file(SIZE "${WORK_DIR}/long.hex" hex_size)
file(SIZE "${WORK_DIR}/long.out" size)
math(EXPR expected_hex "2 * (17 + ${size}) + 1")
if(size LESS 3000016 OR NOT hex_size EQUAL expected_hex)
  message(FATAL_ERROR "long.hex (${hex_size} bytes) opened to ${size} bytes")
endif()

# A device is written, not replaced.
tool(0 encode --key 41 all.bin -o NUL)

# Bad input: one line in the tool's style, its status, and the old file kept.
file(WRITE "${WORK_DIR}/bad.hex" "ca e8 zz")
file(WRITE "${WORK_DIR}/kept" "good")
tool(1 decode --key 41 --hex bad.hex -o kept)
string(STRIP "${err}" err)
if(NOT err STREQUAL "ruvedaz decode: input: 'z' at offset 6 is not a hex digit")
  message(FATAL_ERROR "unexpected message: '${err}'")
endif()
file(READ "${WORK_DIR}/kept" kept)
file(GLOB left RELATIVE "${WORK_DIR}" "${WORK_DIR}/.*")
if(NOT kept STREQUAL "good" OR left)
  message(FATAL_ERROR "a failed run changed 'kept' to '${kept}' or left ${left}")
endif()
tool(2 decode --key 41 --position 0x10 all.bin)
message("ruvedaz.exe under Wine: all passed")
