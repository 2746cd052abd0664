# SPDX-License-Identifier: MIT
# The Windows ZIP package, ruvedaz-<version>-win32.zip or -win64.zip, made by
# cpack -G ZIP in a Windows build. Included by RuvedazInstall before CPack.

# For MSVC users, who make their import library from it:
#   lib /def:ruvedaz.def /machine:x86   (or /machine:x64)
install(FILES ${PROJECT_SOURCE_DIR}/src/frame/ruvedaz.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT runtime)

# CPack would call a MinGW build win32 whatever its width.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_GENERATOR ZIP)
