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

# CLI11, for the tool. It is header-only, so a cross build may take the build
# machine's copy when the target's sysroot has none: only its CLI folder is
# copied into the build tree, beside a package file of its own, so that no
# other header of the build machine comes into the target's include path.
function(ruvedaz_find_cli11)
  find_package(CLI11 2.1 CONFIG QUIET)
  if(CLI11_FOUND OR NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  find_path(RUVEDAZ_HOST_CLI11_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH
    DOC "The build machine's CLI11 headers, for a cross build")
  if(NOT RUVEDAZ_HOST_CLI11_INCLUDE_DIR)
    return()
  endif()
  file(STRINGS "${RUVEDAZ_HOST_CLI11_INCLUDE_DIR}/CLI/Version.hpp" version
    REGEX "^#define CLI11_VERSION \"[0-9.]+\"")
  if(NOT version MATCHES "\"([0-9.]+)\"")
    return()
  endif()
  set(version ${CMAKE_MATCH_1})
  set(copy "${PROJECT_BINARY_DIR}/host-cli11")
  file(COPY "${RUVEDAZ_HOST_CLI11_INCLUDE_DIR}/CLI" DESTINATION "${copy}/include")
  file(WRITE "${copy}/CLI11Config.cmake" [=[
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
]=])
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file("${copy}/CLI11ConfigVersion.cmake" VERSION ${version}
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  set(CLI11_DIR "${copy}" CACHE PATH "CLI11's package folder" FORCE)
  find_package(CLI11 2.1 CONFIG QUIET)
  if(CLI11_FOUND)
    message(STATUS "CLI11 ${version}: the build machine's headers, copied to ${copy}")
  endif()
endfunction()
