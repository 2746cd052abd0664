# SPDX-License-Identifier: MIT
# The version is written once, in include/ruvedaz.h; this reads it into
# RUVEDAZ_VERSION for project(). Included before project(), so plain CMake
# only. The Python package and other front ends read the same three lines:
#   #define RUVEDAZ_VERSION_MAJOR <n>   (and _MINOR, _PATCH)
set(_ruvedaz_header "${CMAKE_CURRENT_LIST_DIR}/../include/ruvedaz.h")
file(STRINGS "${_ruvedaz_header}" _ruvedaz_lines
  REGEX "^#define RUVEDAZ_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+ *$")
set(RUVEDAZ_VERSION "")
foreach(_ruvedaz_part IN ITEMS MAJOR MINOR PATCH)
  set(_ruvedaz_value "")
  foreach(_ruvedaz_line IN LISTS _ruvedaz_lines)
    if(_ruvedaz_line MATCHES "^#define RUVEDAZ_VERSION_${_ruvedaz_part} +([0-9]+)")
      set(_ruvedaz_value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(_ruvedaz_value STREQUAL "")
    message(FATAL_ERROR "no RUVEDAZ_VERSION_${_ruvedaz_part} line in ${_ruvedaz_header}")
  endif()
  list(APPEND RUVEDAZ_VERSION ${_ruvedaz_value})
endforeach()
list(JOIN RUVEDAZ_VERSION "." RUVEDAZ_VERSION)
# A changed version configures the tree again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_ruvedaz_header}")
unset(_ruvedaz_header)
unset(_ruvedaz_lines)
unset(_ruvedaz_part)
unset(_ruvedaz_value)
unset(_ruvedaz_line)
