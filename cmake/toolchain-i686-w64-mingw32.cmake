# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with the MinGW-w64 toolchain (Debian package
# g++-mingw-w64-i686). tests/windows runs the results under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(RUVEDAZ_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/RuvedazMingwToolchain.cmake)
