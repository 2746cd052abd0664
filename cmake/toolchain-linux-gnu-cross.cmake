# SPDX-License-Identifier: MIT
# Shared part of the Linux cross toolchain files: Debian's cross compilers
# for RUVEDAZ_CROSS_TRIPLE, their sysroot under /usr/<triple>, and the tests
# run under qemu-user with that sysroot.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${RUVEDAZ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RUVEDAZ_CROSS_TRIPLE}-g++)

set(RUVEDAZ_CROSS_SYSROOT /usr/${RUVEDAZ_CROSS_TRIPLE})
set(CMAKE_CROSSCOMPILING_EMULATOR ${RUVEDAZ_QEMU} -L ${RUVEDAZ_CROSS_SYSROOT})

# Headers and libraries from the target's sysroot only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH ${RUVEDAZ_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The folders a user names in CMAKE_PREFIX_PATH (an unpacked ruvedaz ZIP,
# say) lie outside the sysroot; as roots of their own, their packages are
# found under the modes above.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
