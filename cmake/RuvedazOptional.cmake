# SPDX-License-Identifier: MIT
# Optional parts that need a package: ON builds the part and stops the
# configuration when the package is missing, OFF leaves the part out, and AUTO
# (the default of a top-level build) builds it when the package is found and
# otherwise skips it with one status line. After ruvedaz_resolve_part the
# variable is ON or OFF for the rest of the build.

# ruvedaz_optional_part(<variable> <description> <default>)
function(ruvedaz_optional_part variable description default)
  set(${variable} ${default} CACHE STRING
    "Build ${description}: ON, OFF, or AUTO (when what it needs is found)")
  set_property(CACHE ${variable} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# ruvedaz_resolve_part(<variable> <description> <found> <package hint>)
macro(ruvedaz_resolve_part variable description found package)
  string(TOUPPER "${${variable}}" _ruvedaz_part_value)
  if(_ruvedaz_part_value STREQUAL "AUTO")
    if(${found})
      set(${variable} ON)
    else()
      message(STATUS "Skipping ${description}: ${package} not found")
      set(${variable} OFF)
    endif()
  elseif(${variable} AND NOT ${found})
    message(FATAL_ERROR "${variable} is ${${variable}}, but ${package}, needed for "
                        "${description}, was not found; install it, or set ${variable} to AUTO "
                        "or OFF")
  endif()
  unset(_ruvedaz_part_value)
endmacro()

# CLI11, for the tool.
function(ruvedaz_find_cli11)
  find_package(CLI11 2.1 CONFIG QUIET)
endfunction()
