# SPDX-License-Identifier: MIT
# Fails unless the shared object exports exactly the six functions and needs
# no library but the C library (libm and the loader allowed), and that neither
# it nor the static library holds a test hook.
set(expected QX_checkChkValue QX_decodeBkData QX_decodeRecvData QX_encodeBkData
             QX_encodeSendData QX_getKey)

execute_process(COMMAND ${READELF} --dyn-syms --wide ${LIBRARY}
  OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${syms}")
set(exported "")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name -- defined symbols have a section
  # index, imports have UND.
  if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ +[A-Z]+ +(GLOBAL|WEAK|GNU_UNIQUE) +DEFAULT +([0-9]+|ABS) +([^ ]+)")
    list(APPEND exported "${CMAKE_MATCH_3}")
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports differ\n  expected: ${expected}\n  found:    ${exported}")
endif()

execute_process(COMMAND ${READELF} --dynamic --wide ${LIBRARY}
  OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" needed_lines "${dyn}")
foreach(entry IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" lib "${entry}")
  if(NOT lib MATCHES "^(libc\\.so\\.[0-9]+|libm\\.so\\.[0-9]+|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "unexpected NEEDED entry: ${lib}")
  endif()
endforeach()
string(REGEX MATCH "\\(SONAME\\)[^\n]*\\[([^]]+)\\]" soname_line "${dyn}")
if(NOT CMAKE_MATCH_1 MATCHES "^libruvedaz\\.so\\.[0-9]+$")
  message(FATAL_ERROR "missing or unexpected SONAME: '${CMAKE_MATCH_1}'")
endif()
message(STATUS "exports: ${exported}; NEEDED: ${needed_lines}")

# No test hook in what ships (src/frame/test_seams.h): neither among the
# shared object's own symbols nor in the static library.
set(hooks setCpuFeatureMask setClockForTesting setStreamMinLen g_streamMinLen takeKernelsChosen
          t_kernelsChosen installedClock)
foreach(file IN ITEMS "${LIBRARY}" "${STATIC_LIBRARY}")
  execute_process(COMMAND ${NM} "${file}" OUTPUT_VARIABLE symbols ERROR_VARIABLE err
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}: ${err}")
  endif()
  if(NOT symbols MATCHES "QX_encodeSendData")
    message(FATAL_ERROR "nm shows no symbols in ${file}; is it stripped?")
  endif()
  foreach(hook IN LISTS hooks)
    if(symbols MATCHES "${hook}")
      message(FATAL_ERROR "test hook ${hook} in ${file}")
    endif()
  endforeach()
endforeach()
message(STATUS "no test hook in ${LIBRARY} or ${STATIC_LIBRARY}")
