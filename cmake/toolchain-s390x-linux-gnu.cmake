# SPDX-License-Identifier: MIT
# Cross build for IBM Z Linux, a big-endian target (Debian packages
# g++-s390x-linux-gnu and qemu-user); the tests run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RUVEDAZ_CROSS_TRIPLE s390x-linux-gnu)
set(RUVEDAZ_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-gnu-cross.cmake)
