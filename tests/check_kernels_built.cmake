# SPDX-License-Identifier: MIT
# Fails unless the static library defines the vector kernels of FAMILY and
# no other: none at all for a portable build.
set(kernels_x86 streamEncode_sse2 streamDecode_sse2 streamEncode_avx2 streamDecode_avx2
                chkValue_avx2 chkSkipped_avx2 chkPieceMap_avx2 chkValueFromTheEnd_avx2
                encodeInto_avx2 decodeInto_avx2 readHeaderKey_sse2)
set(kernels_neon streamEncode_neon streamDecode_neon chkValue_neon chkSkipped_neon chkPieceMap_neon
                 chkValueFromTheEnd_neon readHeaderKey_neon)
set(kernels_none)

execute_process(COMMAND ${NM} --defined-only --demangle ${LIBRARY}
  OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(found "")
string(REGEX MATCHALL "ruvedaz::detail::[A-Za-z]+_(sse2|avx2|neon)\\(" hits "${syms}")
foreach(hit IN LISTS hits)
  string(REGEX REPLACE "ruvedaz::detail::([A-Za-z_0-9]+)\\(" "\\1" name "${hit}")
  list(APPEND found ${name})
endforeach()
list(REMOVE_DUPLICATES found)
list(SORT found)
set(expected ${kernels_${FAMILY}})
list(SORT expected)
if(NOT "${found}" STREQUAL "${expected}")
  message(FATAL_ERROR "vector kernels of a '${FAMILY}' build\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "vector kernels (${FAMILY}): ${found}")
