# SPDX-License-Identifier: MIT
# The part both MinGW-w64 toolchain files share; each sets
# RUVEDAZ_MINGW_PREFIX (the target triplet) before including it.
if(NOT RUVEDAZ_MINGW_PREFIX)
  message(FATAL_ERROR "use cmake/toolchain-i686-w64-mingw32.cmake or "
                      "cmake/toolchain-x86_64-w64-mingw32.cmake as the toolchain file")
endif()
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
# The folders a user names in CMAKE_PREFIX_PATH (an unpacked ruvedaz ZIP,
# say) lie outside the sysroot; as roots of their own, their packages are
# found under the modes above.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
