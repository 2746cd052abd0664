# SPDX-License-Identifier: MIT
# The version is written once, in include/ruvedaz.h: a scratch copy of the
# tree with another version there, configured without a build type, must
# build the library under that version and give it to the header's string,
# the pkg-config and CMake package files, the Debian changelog and the
# Debian packages; and the build type must default to Release.
#   cmake -DSOURCE_DIR=. -DWORK_DIR=dir -DGENERATOR=Ninja -DC_COMPILER=cc
#         -DCXX_COMPILER=c++ -P check_version.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()
function(expect_in file pattern)
  file(READ "${file}" content)
  if(NOT content MATCHES "${pattern}")
    message(FATAL_ERROR "${file} lacks '${pattern}':\n${content}")
  endif()
endfunction()

set(tree "${WORK_DIR}/tree")
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${tree}")
file(COPY "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/cmake" "${SOURCE_DIR}/include"
          "${SOURCE_DIR}/src" DESTINATION "${tree}")
file(READ "${tree}/include/ruvedaz.h" header)
foreach(pair "MAJOR;7" "MINOR;8" "PATCH;9")
  list(GET pair 0 part)
  list(GET pair 1 value)
  string(REGEX REPLACE "#define RUVEDAZ_VERSION_${part} +[0-9]+"
    "#define RUVEDAZ_VERSION_${part} ${value}" header "${header}")
endforeach()
file(WRITE "${tree}/include/ruvedaz.h" "${header}")

# The scalar kernels only and no optional part: the library is all there is
# to build. Prefix and RPATH as the packages need them.
run(${CMAKE_COMMAND} -S "${tree}" -B "${build}" -G "${GENERATOR}"
  "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  -DRUVEDAZ_PORTABLE=ON -DRUVEDAZ_BUILD_TESTS=OFF -DRUVEDAZ_BUILD_TOOLS=OFF
  -DRUVEDAZ_BUILD_EXAMPLES=OFF -DRUVEDAZ_BUILD_WIRESHARK=OFF -DCMAKE_INSTALL_PREFIX=/usr
  -DCMAKE_SKIP_INSTALL_RPATH=ON)
if(NOT run_output MATCHES "no build type given, building Release")
  message(FATAL_ERROR "no status line for the default build type:\n${run_output}")
endif()
expect_in("${build}/CMakeCache.txt" "CMAKE_BUILD_TYPE:STRING=Release")
run(${CMAKE_COMMAND} --build "${build}")

if(NOT EXISTS "${build}/libruvedaz.so.7.8.9")
  file(GLOB built "${build}/libruvedaz.so*")
  message(FATAL_ERROR "no libruvedaz.so.7.8.9; built: ${built}")
endif()
expect_in("${build}/ruvedaz.pc" "\nVersion: 7\\.8\\.9\n")
expect_in("${build}/ruvedaz-static.pc" "\nVersion: 7\\.8\\.9\n")
expect_in("${build}/ruvedazConfigVersion.cmake" "set\\(PACKAGE_VERSION \"7\\.8\\.9\"\\)")
expect_in("${build}/debian/changelog" "^ruvedaz \\(7\\.8\\.9-1\\) ")
expect_in("${build}/CPackConfig.cmake" "CPACK_PACKAGE_VERSION \"7\\.8\\.9\"")
expect_in("${build}/CPackConfig.cmake" "CPACK_DEBIAN_RUNTIME_PACKAGE_NAME \"libruvedaz7\"")

# The Debian packages themselves, where dpkg-deb is there to read them.
find_program(DPKG_DEB dpkg-deb)
if(DPKG_DEB)
  run(${CMAKE_COMMAND} -E chdir "${build}" cpack -G DEB -B "${WORK_DIR}/debs")
  foreach(package libruvedaz7 libruvedaz-dev)
    file(GLOB deb "${WORK_DIR}/debs/${package}_7.8.9-1_*.deb")
    if(NOT deb)
      file(GLOB made "${WORK_DIR}/debs/*.deb")
      message(FATAL_ERROR "no ${package}_7.8.9-1 package; cpack made ${made}")
    endif()
    run(${DPKG_DEB} -f "${deb}" Version)
    string(STRIP "${run_output}" deb_version)
    if(NOT deb_version STREQUAL "7.8.9-1")
      message(FATAL_ERROR "${deb} has version '${deb_version}'")
    endif()
  endforeach()
endif()

# The header's string, as a C program sees it.
file(WRITE "${WORK_DIR}/version.c"
  "#include <stdio.h>\n#include <ruvedaz.h>\nint main(void) { puts(RUVEDAZ_VERSION_STRING); return 0; }\n")
run(${C_COMPILER} "-I${tree}/include" "${WORK_DIR}/version.c" -o "${WORK_DIR}/version")
run("${WORK_DIR}/version")
string(STRIP "${run_output}" printed)
if(NOT printed STREQUAL "7.8.9")
  message(FATAL_ERROR "RUVEDAZ_VERSION_STRING is '${printed}'")
endif()
message(STATUS "version 7.8.9 reached the library, the header, pkg-config, CMake and the packages")
