// SPDX-License-Identifier: MIT
// The window kernel on WebAssembly SIMD128, in the module built with it.
#include <algorithm>
#include <cstring>

#include "frame/cpu_features.h"
#include "scan/window_kernels.h"
#include "scan/window_table.h"

#if RUVEDAZ_KERNELS_WASM
#include <wasm_simd128.h>

namespace ruvedaz::scan::detail {

namespace {

#define RUVEDAZ_KERNEL_TARGET

inline WindowClasses classes16(const uint8_t *x, const uint8_t *a, const uint8_t *b) {
    const v128_t c =
        wasm_i8x16_sub(wasm_v128_xor(wasm_v128_load(x), wasm_v128_load(a)), wasm_v128_load(b));
    // Below 0x20 but tab, line feed, carriage return; and 0x7F.
    const v128_t kept = wasm_v128_or(wasm_v128_or(wasm_i8x16_eq(c, wasm_i8x16_splat('\t')),
                                                  wasm_i8x16_eq(c, wasm_i8x16_splat('\n'))),
                                     wasm_i8x16_eq(c, wasm_i8x16_splat('\r')));
    const v128_t stop =
        wasm_v128_or(wasm_v128_andnot(wasm_u8x16_le(c, wasm_i8x16_splat(0x1F)), kept),
                     wasm_i8x16_eq(c, wasm_i8x16_splat(0x7F)));
    const v128_t digit =
        wasm_u8x16_le(wasm_i8x16_sub(c, wasm_i8x16_splat('0')), wasm_i8x16_splat(9));
    return {wasm_i8x16_bitmask(stop), wasm_i8x16_bitmask(digit),
            wasm_i8x16_bitmask(wasm_i8x16_eq(c, wasm_i8x16_splat('}')))};
}

#include "scan/window_template.h"

} // namespace

RUVEDAZ_WINDOW_DEFINE(wasm)

} // namespace ruvedaz::scan::detail

#endif
