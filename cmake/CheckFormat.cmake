# SPDX-License-Identifier: MIT
# Fails unless every C and C++ source of the project is formatted as
# .clang-format says. The sources are the files git tracks, or, outside a
# git checkout, those of the project's folders.
#   cmake -DSOURCE_DIR=<dir> -DCLANG_FORMAT=<clang-format> -P CheckFormat.cmake
set(patterns *.c *.cpp *.h *.hpp)
set(files "")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT} ls-files -- ${patterns}
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE listed RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND listed)
    string(REPLACE "\n" ";" files "${listed}")
  endif()
endif()
if(NOT files)
  foreach(dir include src tests fuzz tools examples bench wireshark)
    foreach(pattern IN LISTS patterns)
      file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${dir}/${pattern})
      list(APPEND files ${found})
    endforeach()
  endforeach()
endif()
if(NOT files)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}")
endif()

execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
list(LENGTH files count)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang-format: the files above differ from .clang-format")
endif()
message(STATUS "${count} files formatted as .clang-format says")
