# SPDX-License-Identifier: MIT
# Renders a manual page, and with GZIP its compressed form OUT.gz too (as
# Debian installs manual pages):
#   cmake -DSCDOC=scdoc -DIN=page.scd -DOUT=page [-DGZIP=gzip] -P scdoc.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${SCDOC} INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.tmp
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "scdoc failed on ${IN}: ${err}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
if(GZIP)
  # -n: no name or time stamp inside, so that the same page gives the same bytes.
  execute_process(COMMAND ${GZIP} -9n -c INPUT_FILE ${OUT} OUTPUT_FILE ${OUT}.gz.tmp
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${OUT}.gz.tmp)
    message(FATAL_ERROR "gzip failed on ${OUT}")
  endif()
  file(RENAME ${OUT}.gz.tmp ${OUT}.gz)
endif()
