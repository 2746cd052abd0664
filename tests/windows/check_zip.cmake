# SPDX-License-Identifier: MIT
# Makes the ZIP package of the build BUILD_DIR with cpack into OUT_DIR and
# fails unless it is named NAME.zip and holds each of FILES (comma-separated,
# relative to the package's top folder NAME). Then unpacks it and builds the
# consumer project CONSUMER_DIR against its CMake package with the toolchain
# file TOOLCHAIN, into OUT_DIR/consumer, beside a copy of the package's DLL.
#   cmake -DCPACK=cpack -DBUILD_DIR=build -DOUT_DIR=dir -DNAME=ruvedaz-1.0.0-win64
#         -DFILES=bin/ruvedaz.dll,... -DCONSUMER_DIR=tests/install
#         -DKNOWN_ANSWERS_DIR=tests -DTOOLCHAIN=file -DGENERATOR=Ninja -P check_zip.cmake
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
# Statically linked, so that the consumers need no MinGW runtime DLL; the
# package's CMake files alone say where the library and its headers are.
run(${CMAKE_COMMAND} -E tar xf ${NAME}.zip)
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${OUT_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS=-static
  -Druvedaz_DIR=${OUT_DIR}/${NAME}/lib/cmake/ruvedaz -DKNOWN_ANSWERS_DIR=${KNOWN_ANSWERS_DIR})
run(${CMAKE_COMMAND} --build ${OUT_DIR}/consumer)
file(COPY ${OUT_DIR}/${NAME}/bin/ruvedaz.dll DESTINATION ${OUT_DIR}/consumer)
