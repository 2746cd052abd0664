// SPDX-License-Identifier: MIT
// The processor family, from the macros of GCC and Clang (__x86_64__, ...)
// and from those of MSVC (_M_X64, ...), which defines none of the others.
// Nothing but the compiler's own macros: tests/check_cpu_family.cmake
// preprocesses it with each compiler's set alone.
#ifndef RUVEDAZ_FRAME_CPU_FAMILY_H
#define RUVEDAZ_FRAME_CPU_FAMILY_H

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define RUVEDAZ_X86 1
#else
#define RUVEDAZ_X86 0
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
#define RUVEDAZ_AARCH64 1
#else
#define RUVEDAZ_AARCH64 0
#endif

#endif
