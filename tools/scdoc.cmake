# SPDX-License-Identifier: MIT
# Renders a manual page: cmake -DSCDOC=scdoc -DIN=page.scd -DOUT=page -P scdoc.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${SCDOC} INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.tmp
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "scdoc failed on ${IN}: ${err}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
