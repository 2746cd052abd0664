# SPDX-License-Identifier: MIT
# objdump(<var> <file> <option>...): sets var to what ${OBJDUMP} with the
# options prints for file, and fails with objdump's own message when it fails.
function(objdump var file)
  execute_process(COMMAND ${OBJDUMP} ${ARGN} ${file}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " options)
    message(FATAL_ERROR "${OBJDUMP} ${options} failed on ${file}: ${err}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()
