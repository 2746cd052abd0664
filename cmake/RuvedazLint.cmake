# SPDX-License-Identifier: MIT
# Static checks as tests of the lint preset. clang-tidy itself runs in the
# build of that preset (CMAKE_CXX_CLANG_TIDY), so a finding fails the build;
# cppcheck and the format check run here, over the same sources.
find_program(RUVEDAZ_CPPCHECK cppcheck REQUIRED)
find_program(RUVEDAZ_CLANG_FORMAT clang-format REQUIRED)
include(ProcessorCount)
ProcessorCount(cores)
if(cores EQUAL 0)
  set(cores 1)
endif()

# Every translation unit of the build, with its own flags; the googletest
# library tells cppcheck what TEST and EXPECT_EQ expand to.
add_test(NAME lint.cppcheck
  COMMAND ${RUVEDAZ_CPPCHECK}
    --project=${CMAKE_BINARY_DIR}/compile_commands.json
    -i${CMAKE_BINARY_DIR}
    --enable=warning,performance,portability
    --library=googletest
    --inline-suppr
    --suppress=missingIncludeSystem
    --error-exitcode=1 --quiet -j ${cores})

add_test(NAME lint.format
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DCLANG_FORMAT=${RUVEDAZ_CLANG_FORMAT}
    -P ${PROJECT_SOURCE_DIR}/cmake/CheckFormat.cmake)
