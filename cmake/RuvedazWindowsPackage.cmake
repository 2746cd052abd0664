# SPDX-License-Identifier: MIT
# The Windows ZIP package, ruvedaz-<version>-win32.zip or -win64.zip, made by
# cpack -G ZIP in a Windows build. Included by RuvedazInstall before CPack.

# For MSVC users, who make their import library from it:
#   lib /def:ruvedaz.def /machine:x86   (or /machine:x64)
install(FILES ${PROJECT_SOURCE_DIR}/src/frame/ruvedaz.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT runtime)

# CPack would call a MinGW build win32 whatever its width.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
  set(RUVEDAZ_ZIP_WIDTH 64)
  set(RUVEDAZ_ZIP_MACHINE x64)
  set(RUVEDAZ_ZIP_GCC x86_64-w64-mingw32-gcc)
else()
  set(CPACK_SYSTEM_NAME win32)
  set(RUVEDAZ_ZIP_WIDTH 32)
  set(RUVEDAZ_ZIP_MACHINE x86)
  set(RUVEDAZ_ZIP_GCC i686-w64-mingw32-gcc)
endif()
set(CPACK_GENERATOR ZIP)

# The ZIP's own README: what the ZIP holds and how to use it. The source
# tree's README.md links files the ZIP does not carry.
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/README.txt.in
  ${PROJECT_BINARY_DIR}/README.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT runtime)

# Release binaries without debug sections, which the statically linked C++
# runtime brings along.
set(CPACK_STRIP_FILES ON)

