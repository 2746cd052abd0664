# SPDX-License-Identifier: MIT
# Makes the ZIP package of the build BUILD_DIR with cpack into OUT_DIR and
# fails unless it is named NAME.zip and holds each of FILES (comma-separated,
# relative to the package's top folder NAME). Then unpacks it, checks that
# its programs and DLLs carry no debug sections (read with OBJDUMP) and that
# its README.txt names every file and folder the ZIP holds and nothing it
# lacks, with no links; then builds the consumer project CONSUMER_DIR
# against its CMake package with the toolchain file TOOLCHAIN, and its C
# consumer with the C compiler C_COMPILER and pkg-config PKG_CONFIG, into
# OUT_DIR/consumer, beside a copy of the package's DLL.
#   cmake -DCPACK=cpack -DBUILD_DIR=build -DOUT_DIR=dir -DNAME=ruvedaz-1.0.0-win64
#         -DFILES=bin/ruvedaz.dll,... -DOBJDUMP=objdump -DCONSUMER_DIR=tests/install
#         -DKNOWN_ANSWERS_DIR=tests -DTOOLCHAIN=file -DGENERATOR=Ninja
#         -DC_COMPILER=x86_64-w64-mingw32-gcc -DPKG_CONFIG=pkg-config -P check_zip.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(COMMAND ${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}")
endif()
file(GLOB zips RELATIVE "${OUT_DIR}" "${OUT_DIR}/*.zip")
if(NOT zips STREQUAL "${NAME}.zip")
  message(FATAL_ERROR "expected ${NAME}.zip, cpack made '${zips}'")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${OUT_DIR}/${NAME}.zip
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot list ${NAME}.zip: ${err}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
string(REPLACE "," ";" expected "${FILES}")
set(missing "")
foreach(file IN LISTS expected)
  if(NOT "${NAME}/${file}" IN_LIST entries)
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${NAME}.zip lacks ${missing}; it holds:\n${listing}")
endif()
message(STATUS "${NAME}.zip:\n${listing}")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${OUT_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -E tar xf ${NAME}.zip)

# Stripped release binaries.
file(GLOB binaries "${OUT_DIR}/${NAME}/bin/*.exe" "${OUT_DIR}/${NAME}/bin/*.dll")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${OBJDUMP} -h ${binary} RESULT_VARIABLE rc OUTPUT_VARIABLE sections
    ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -h ${binary}: ${err}")
  endif()
  get_filename_component(shown ${binary} NAME)
  if(sections MATCHES "\\.debug_[a-z]+")
    message(FATAL_ERROR "${shown} in the ZIP carries ${CMAKE_MATCH_0} and more: not stripped")
  endif()
  file(SIZE ${binary} size)
  message(STATUS "${shown}: ${size} bytes")
endforeach()

# The README describes this ZIP: every file and folder it names (as a path
# with forward slashes) is there, every file is named, alone or by its
# folder, and no link leads anywhere relative.
file(READ "${OUT_DIR}/${NAME}/README.txt" readme)
if(readme MATCHES "\\]\\([^h)][^)]*\\)|href=")
  message(FATAL_ERROR "README.txt links '${CMAKE_MATCH_0}', which the ZIP cannot follow")
endif()
string(REGEX MATCHALL "(bin|include|lib)/[A-Za-z0-9_./-]*" named "${readme}")
list(REMOVE_DUPLICATES named)
foreach(path IN LISTS named)
  string(REGEX REPLACE "[.]$" "" path "${path}")
  if(NOT "${NAME}/${path}" IN_LIST entries AND NOT "${NAME}/${path}/" IN_LIST entries)
    message(FATAL_ERROR "README.txt names ${path}, which the ZIP lacks")
  endif()
endforeach()
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^${NAME}/" "" file "${entry}")
  if(file STREQUAL "" OR file MATCHES "/$")
    continue()
  endif()
  set(found FALSE)
  foreach(path IN LISTS named)
    string(REGEX REPLACE "/$" "" path "${path}")
    string(FIND "${file}" "${path}/" at)
    if(file STREQUAL path OR at EQUAL 0)
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found AND NOT file MATCHES "^(README.txt|LICENSE)$")
    message(FATAL_ERROR "README.txt does not mention ${file}, which the ZIP holds")
  endif()
endforeach()

# The README's MinGW command lines, as written, build the consumer from the
# ZIP's folder (the one extra -I finds the known answers).
string(REGEX MATCHALL "\n  [a-z0-9_]+-w64-mingw32-gcc [^\n]*" commands "${readme}")
if(NOT commands)
  message(FATAL_ERROR "README.txt shows no MinGW command line")
endif()
file(COPY_FILE ${CONSUMER_DIR}/consumer.c ${OUT_DIR}/${NAME}/app.c)
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  separate_arguments(argv UNIX_COMMAND "${command}")
  execute_process(COMMAND ${argv} -I${KNOWN_ANSWERS_DIR} WORKING_DIRECTORY ${OUT_DIR}/${NAME}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "README.txt's '${command}' fails (${rc}):\n${out}")
  endif()
endforeach()
file(REMOVE ${OUT_DIR}/${NAME}/app.c ${OUT_DIR}/${NAME}/app.exe)

# A cross-compiling CMake consumer, configured as docs/cmake.md shows it:
# the toolchain file and ruvedaz_DIR, nothing else (the consumer project
# links its programs statically under MinGW and finds the known answers
# itself). The package's CMake files alone say where the library and its
# headers are.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${OUT_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -Druvedaz_DIR=${OUT_DIR}/${NAME}/lib/cmake/ruvedaz)
run(${CMAKE_COMMAND} --build ${OUT_DIR}/consumer)
# CMAKE_PREFIX_PATH naming the unpacked folder finds the package as well,
# with the project's own toolchain files.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${OUT_DIR}/consumer-prefix-path -G ${GENERATOR}
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${OUT_DIR}/${NAME})

# pkg-config for the static library, both ways: --static on ruvedaz.pc, and
# ruvedaz-static.pc. consumer.c does not compile without RUVEDAZ_STATIC, and
# without it the link would want the DLL's __imp_ symbols.
set(ENV{PKG_CONFIG_PATH} "${OUT_DIR}/${NAME}/lib/pkgconfig")
set(ENV{PKG_CONFIG_LIBDIR} "${OUT_DIR}/${NAME}/lib/pkgconfig")
foreach(way "pc_static|--static;ruvedaz" "pc_static_file|ruvedaz-static")
  string(REPLACE "|" ";" way "${way}")
  list(POP_FRONT way program)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${way} RESULT_VARIABLE rc
    OUTPUT_VARIABLE flags ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${way} fails: ${err}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${C_COMPILER} -DEXPECT_RUVEDAZ_STATIC -I${KNOWN_ANSWERS_DIR} ${CONSUMER_DIR}/consumer.c
    ${flags} -static -o ${OUT_DIR}/consumer/${program}.exe)
endforeach()
# The static ones import nothing from ruvedaz.dll; the other one does.
foreach(program consumer_static pc_static pc_static_file consumer)
  execute_process(COMMAND ${OBJDUMP} -p ${OUT_DIR}/consumer/${program}.exe
    RESULT_VARIABLE rc OUTPUT_VARIABLE imports ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${program}.exe: ${err}")
  endif()
  string(TOLOWER "${imports}" imports)
  string(FIND "${imports}" "dll name: ruvedaz.dll" at)
  if(program STREQUAL "consumer" AND at EQUAL -1)
    message(FATAL_ERROR "consumer.exe does not import ruvedaz.dll")
  elseif(NOT program STREQUAL "consumer" AND NOT at EQUAL -1)
    message(FATAL_ERROR "${program}.exe imports ruvedaz.dll: not linked statically")
  endif()
endforeach()
file(COPY ${OUT_DIR}/${NAME}/bin/ruvedaz.dll DESTINATION ${OUT_DIR}/consumer)
