# SPDX-License-Identifier: MIT
# src/frame/cpu_family.h recognises each family from the macros of every
# compiler: it is preprocessed with all predefined macros removed (-undef)
# and only one compiler's set given, for each row below.
#   cmake -DCXX=g++ -DSOURCE_DIR=src -DWORK_DIR=dir -P check_cpu_family.cmake
# Each row: the macros, then the expected RUVEDAZ_X86 and RUVEDAZ_AARCH64.
set(rows
  "__x86_64__|1|0"   # GCC, Clang: x86-64
  "__i386__|1|0"     # GCC, Clang: 32-bit x86
  "_M_X64|1|0"       # MSVC: x64
  "_M_IX86=600|1|0"  # MSVC: 32-bit x86
  "__aarch64__|0|1"  # GCC, Clang: AArch64
  "_M_ARM64|0|1"     # MSVC: ARM64
  "__s390x__|0|0"    # anything else
  "__arm__|0|0")     # 32-bit ARM: no NEON kernels

file(MAKE_DIRECTORY "${WORK_DIR}")
set(probe "${WORK_DIR}/cpu_family_probe.c")
file(WRITE "${probe}" "#include \"frame/cpu_family.h\"\nx86=RUVEDAZ_X86 aarch64=RUVEDAZ_AARCH64\n")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 macro)
  list(GET row 1 x86)
  list(GET row 2 aarch64)
  execute_process(COMMAND ${CXX} -E -P -undef -x c "-D${macro}" "-I${SOURCE_DIR}" "${probe}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "preprocessing with ${macro} failed:\n${err}")
  endif()
  string(STRIP "${out}" out)
  if(NOT out STREQUAL "x86=${x86} aarch64=${aarch64}")
    message(SEND_ERROR "with ${macro} alone: '${out}', expected x86=${x86} aarch64=${aarch64}")
  endif()
endforeach()
