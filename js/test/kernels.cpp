// SPDX-License-Identifier: MIT
// The stream kernels of the WebAssembly build as exports of a test module,
// so that kernels.test.mjs can hold each against the scalar reference.
#include <cstdint>
#include <cstdlib>

#include <cstring>

#include "frame/cpu_features.h"
#include "scan/prefilter_kernels.h"
#include "stream/transform.h"

#define RZ_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace d = ruvedaz::detail;

RZ_EXPORT("alloc") void *testAlloc(size_t n) { return std::malloc(n); }

RZ_EXPORT("encodeScalar")
uint32_t encodeScalar(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                      uint32_t k) {
    return d::streamEncode_scalar(out, in, len, key, n, k);
}
RZ_EXPORT("decodeScalar")
uint32_t decodeScalar(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                      uint32_t k) {
    return d::streamDecode_scalar(out, in, len, key, n, k);
}
RZ_EXPORT("encodeWasm")
uint32_t encodeWasm(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                    uint32_t k) {
    return d::streamEncode_wasm(out, in, len, key, n, k);
}
RZ_EXPORT("decodeWasm")
uint32_t decodeWasm(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                    uint32_t k) {
    return d::streamDecode_wasm(out, in, len, key, n, k);
}
// The dispatch points, which must pick the SIMD128 kernel in this module.
RZ_EXPORT("encodeDispatch")
uint32_t encodeDispatch(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                        uint32_t k) {
    return d::streamEncode(out, in, len, key, n, k);
}
RZ_EXPORT("chosenFamily") uint32_t chosenFamily() {
    return d::selectStreamKernels(d::cpuFeatures()).family;
}

// The scanner's prefilter kernels: the seed, blob and start masks of count
// offsets at p, one after the other in out, which has room for 3 * ((count
// + 63) / 64) words; the four nibble tables of the keys' starts, 16 bytes
// each, at tables (none: no key).
namespace {
template <auto Seeds, auto Others>
void prefilter(const uint8_t *p, size_t count, const uint8_t *tables, uint32_t any, uint64_t *out) {
    ruvedaz::scan::detail::KeyStarts keys;
    std::memcpy(keys.lo0, tables, 16);
    std::memcpy(keys.hi0, tables + 16, 16);
    std::memcpy(keys.lo1, tables + 32, 16);
    std::memcpy(keys.hi1, tables + 48, 16);
    ruvedaz::scan::detail::completeKeyStarts(keys);
    keys.any = any != 0;
    const size_t words = (count + 63) / 64;
    Seeds(p, count, out);
    Others(p, count, keys, out + words, out + 2 * words);
}
} // namespace
RZ_EXPORT("prefilterScalar")
void prefilterScalar(const uint8_t *p, size_t count, const uint8_t *tables, uint32_t any,
                     uint64_t *out) {
    prefilter<ruvedaz::scan::detail::seedMask_scalar, ruvedaz::scan::detail::otherMasks_scalar>(
        p, count, tables, any, out);
}
RZ_EXPORT("prefilterWasm")
void prefilterWasm(const uint8_t *p, size_t count, const uint8_t *tables, uint32_t any,
                   uint64_t *out) {
    prefilter<ruvedaz::scan::detail::seedMask_wasm, ruvedaz::scan::detail::otherMasks_wasm>(
        p, count, tables, any, out);
}
RZ_EXPORT("prefilterChosen") uint32_t prefilterChosen() {
    return std::strcmp(ruvedaz::scan::detail::prefilterKernels().name, "wasm") == 0 ? 1 : 0;
}
