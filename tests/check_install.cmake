# SPDX-License-Identifier: MIT
# Installs the build tree into a fresh prefix, then builds and runs small
# consumers against it: with find_package (C, shared and static, and C++),
# and with pkg-config (shared, and static both ways: --static and
# ruvedaz-static.pc).
#
# Expects BUILD_DIR, WORK_DIR, SOURCE_DIR (tests/), LIBDIR, VERSION,
# GENERATOR, C_COMPILER, CXX_COMPILER, C_FLAGS, CXX_FLAGS, LINKER_FLAGS,
# PKG_CONFIG, and WITH_TOOL (1 when the tree builds the tool, which is
# optional).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

set(tool_files "")
if(WITH_TOOL)
  set(tool_files bin/ruvedaz)
endif()
foreach(f include/ruvedaz.h include/ruvedaz.hpp include/ruvedaz/scan.hpp ${tool_files}
          ${LIBDIR}/libruvedaz.a ${LIBDIR}/libruvedaz_scan.a
          ${LIBDIR}/libruvedaz.so.1 ${LIBDIR}/pkgconfig/ruvedaz.pc
          ${LIBDIR}/pkgconfig/ruvedaz-static.pc
          ${LIBDIR}/cmake/ruvedaz/ruvedazConfig.cmake
          ${LIBDIR}/cmake/ruvedaz/ruvedazConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(WITH_TOOL)
  run("${prefix}/bin/ruvedaz" --version)
  if(NOT run_output MATCHES "${VERSION}")
    message(FATAL_ERROR "installed tool reports '${run_output}'")
  endif()
endif()

# One component at a time, as the README installs one part: each into a
# prefix of its own holds its files and none of the others'. The .so link of
# development points at runtime's library, so it is checked as a link.
set(runtime_has ${LIBDIR}/libruvedaz.so.1)
set(runtime_lacks include/ruvedaz.h ${LIBDIR}/libruvedaz.a ${tool_files})
set(development_has include/ruvedaz.h include/ruvedaz.hpp include/ruvedaz/detail/format.h
    include/ruvedaz/scan.hpp ${LIBDIR}/libruvedaz.a ${LIBDIR}/libruvedaz_scan.a
    ${LIBDIR}/pkgconfig/ruvedaz.pc ${LIBDIR}/pkgconfig/ruvedaz-static.pc
    ${LIBDIR}/cmake/ruvedaz/ruvedazConfig.cmake)
set(development_lacks ${LIBDIR}/libruvedaz.so.1 ${tool_files})
set(tools_has ${tool_files})
set(tools_lacks ${LIBDIR}/libruvedaz.so.1 include/ruvedaz.h ${LIBDIR}/libruvedaz.a)
foreach(component runtime development tools)
  set(part "${WORK_DIR}/component-${component}")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --component ${component} --prefix "${part}")
  foreach(f ${${component}_has})
    if(NOT EXISTS "${part}/${f}")
      message(FATAL_ERROR "--component ${component} does not install ${f}")
    endif()
  endforeach()
  foreach(f ${${component}_lacks})
    if(EXISTS "${part}/${f}")
      message(FATAL_ERROR "--component ${component} installs ${f}, which is another part's")
    endif()
  endforeach()
endforeach()
if(NOT IS_SYMLINK "${WORK_DIR}/component-development/${LIBDIR}/libruvedaz.so")
  message(FATAL_ERROR "--component development does not install the link libruvedaz.so")
endif()

# find_package, the shared and the static library.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/install" -B "${WORK_DIR}/find_package" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DKNOWN_ANSWERS_DIR=${SOURCE_DIR}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/find_package")
run("${WORK_DIR}/find_package/consumer")
run("${WORK_DIR}/find_package/consumer_static")
run("${WORK_DIR}/find_package/consumer_cpp")
run("${WORK_DIR}/find_package/consumer_scan")

# pkg-config, as a Makefile would use it.
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
run(${PKG_CONFIG} --modversion ruvedaz)
string(STRIP "${run_output}" modversion)
if(NOT modversion STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports version '${modversion}', expected ${VERSION}")
endif()
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINKER_FLAGS}")
set(ENV{LD_LIBRARY_PATH} "${prefix}/${LIBDIR}")
# The shared library's flags keep the DLL's declarations.
run(${PKG_CONFIG} --cflags --libs ruvedaz)
if(run_output MATCHES "RUVEDAZ_STATIC")
  message(FATAL_ERROR "pkg-config --cflags ruvedaz gives RUVEDAZ_STATIC: ${run_output}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run(${C_COMPILER} ${c_flags} "-I${SOURCE_DIR}" "${SOURCE_DIR}/install/consumer.c" ${pc_flags}
    -o "${WORK_DIR}/pkg_config_consumer")
run("${WORK_DIR}/pkg_config_consumer")
# Static, both ways: the consumer does not compile without RUVEDAZ_STATIC.
foreach(way "--static;ruvedaz" "ruvedaz-static")
  run(${PKG_CONFIG} --cflags --libs ${way})
  separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
  run(${C_COMPILER} ${c_flags} -DEXPECT_RUVEDAZ_STATIC "-I${SOURCE_DIR}"
      "${SOURCE_DIR}/install/consumer.c" ${pc_flags} -o "${WORK_DIR}/pkg_config_consumer_static")
  run("${WORK_DIR}/pkg_config_consumer_static")
endforeach()
message(STATUS "installed into ${prefix}; find_package and pkg-config consumers run")
