# SPDX-License-Identifier: MIT
# WebAssembly (wasm32) with Debian's clang 14 and wasm-ld: the C and C++
# headers and libraries of wasi-libc and libc++-14-dev-wasm32, and
# compiler-rt's builtins from libclang-rt-14-dev-wasm32. The module is a
# reactor without WASI imports: js/CMakeLists.txt links it so that it
# imports the clock alone.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_EXECUTABLE_SUFFIX ".wasm")
# The compiler checks compile only: a test executable would need an entry
# point that a reactor does not have.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
