# SPDX-License-Identifier: MIT
# The one place that knows which vector kernels each platform builds.
#
# The scalar kernels are always built and stay the reference. On top of them:
#   x86 (32 and 64 bit)   SSE2 and AVX2, chosen at run time from CPUID;
#   AArch64 (little end)  NEON, which every AArch64 CPU has;
#   wasm32                SIMD128, in the one of the two WebAssembly modules
#                         built with it (js/CMakeLists.txt; the loader picks
#                         it when the engine validates it);
#   anything else         nothing.
# RUVEDAZ_PORTABLE=ON builds the scalar kernels alone, on every platform.
#
# ruvedaz_kernel_config is an internal interface target that carries the
# choice as RUVEDAZ_KERNELS_<FAMILY> definitions, 0 or 1, to the library's
# sources and to the tests that call the kernels directly; it is never
# installed.
option(RUVEDAZ_PORTABLE "Build the scalar kernels only, no vector kernel" OFF)

set(RUVEDAZ_KERNEL_FAMILY none)
if(NOT RUVEDAZ_PORTABLE)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _ruvedaz_cpu)
  if(_ruvedaz_cpu MATCHES "^(x86_64|amd64|x64|i[3-6]86|x86)$")
    set(RUVEDAZ_KERNEL_FAMILY x86)
  elseif(_ruvedaz_cpu MATCHES "^(aarch64|arm64)$")
    set(RUVEDAZ_KERNEL_FAMILY neon)
  elseif(_ruvedaz_cpu STREQUAL "wasm32")
    set(RUVEDAZ_KERNEL_FAMILY wasm)
  endif()
  unset(_ruvedaz_cpu)
endif()

set(RUVEDAZ_KERNEL_SOURCES_x86
  src/stream/transform_sse2.cpp
  src/stream/transform_avx2.cpp
  src/chk/chkvalue_avx2.cpp
  src/bk/bk_header_sse2.cpp)
set(RUVEDAZ_KERNEL_SOURCES_neon
  src/stream/transform_neon.cpp
  src/chk/chkvalue_neon.cpp
  src/bk/bk_header_neon.cpp)
set(RUVEDAZ_KERNEL_SOURCES_wasm
  src/stream/transform_wasm.cpp)
set(RUVEDAZ_KERNEL_SOURCES_none)
set(RUVEDAZ_KERNEL_SOURCES ${RUVEDAZ_KERNEL_SOURCES_${RUVEDAZ_KERNEL_FAMILY}})

# The scanner's kernels, in its own library.
set(RUVEDAZ_SCAN_KERNEL_SOURCES_x86
  src/scan/prefilter_sse2.cpp
  src/scan/prefilter_avx2.cpp
  src/scan/window_sse2.cpp
  src/scan/window_avx2.cpp)
set(RUVEDAZ_SCAN_KERNEL_SOURCES_neon
  src/scan/prefilter_neon.cpp
  src/scan/window_neon.cpp)
set(RUVEDAZ_SCAN_KERNEL_SOURCES_wasm
  src/scan/prefilter_wasm.cpp
  src/scan/window_wasm.cpp)
set(RUVEDAZ_SCAN_KERNEL_SOURCES_none)
set(RUVEDAZ_SCAN_KERNEL_SOURCES ${RUVEDAZ_SCAN_KERNEL_SOURCES_${RUVEDAZ_KERNEL_FAMILY}})

# Every family the tree has kernels for. A new one takes a branch above that
# chooses it, its RUVEDAZ_KERNEL_SOURCES_<family>, and its name here; its
# sources and the dispatch tables then test RUVEDAZ_KERNELS_<FAMILY>; the
# scanner's, RUVEDAZ_SCAN_KERNEL_SOURCES_<family>.
set(RUVEDAZ_KERNEL_FAMILIES x86 neon wasm)

add_library(ruvedaz_kernel_config INTERFACE)
foreach(family IN LISTS RUVEDAZ_KERNEL_FAMILIES)
  string(TOUPPER ${family} upper)
  if(family STREQUAL RUVEDAZ_KERNEL_FAMILY)
    target_compile_definitions(ruvedaz_kernel_config INTERFACE RUVEDAZ_KERNELS_${upper}=1)
  else()
    target_compile_definitions(ruvedaz_kernel_config INTERFACE RUVEDAZ_KERNELS_${upper}=0)
  endif()
endforeach()
message(STATUS "ruvedaz: vector kernels: ${RUVEDAZ_KERNEL_FAMILY}")
