# SPDX-License-Identifier: MIT
# Runs the sender, then the receiver on what the sender wrote.
file(REMOVE "${WIRE}")
execute_process(COMMAND "${SENDER}" "${WIRE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sender failed: ${rc}")
endif()
execute_process(COMMAND "${RECEIVER}" "${WIRE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "receiver failed: ${rc}")
endif()
