# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with the MinGW-w64 toolchain (Debian package
# g++-mingw-w64-x86-64). tests/windows runs the results under 64-bit Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RUVEDAZ_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/RuvedazMingwToolchain.cmake)
