# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with the MinGW-w64 toolchain (Debian package
# g++-mingw-w64-i686). tests/win32 runs the results under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(RUVEDAZ_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${RUVEDAZ_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${RUVEDAZ_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${RUVEDAZ_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${RUVEDAZ_MINGW_PREFIX}-objdump)

# Headers and libraries from the target's sysroot only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${RUVEDAZ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
