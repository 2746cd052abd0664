# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux (Debian packages g++-aarch64-linux-gnu
# and qemu-user); the tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RUVEDAZ_CROSS_TRIPLE aarch64-linux-gnu)
set(RUVEDAZ_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-gnu-cross.cmake)
