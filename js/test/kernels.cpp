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

// The scanner's prefilter kernels: the seed, blob and brace masks of count
// offsets at p, one after the other in out, which has room for 3 * ((count
// + 63) / 64) words; the brace values at braces.
namespace {
template <auto Seeds, auto Others>
void prefilter(const uint8_t *p, size_t count, const uint8_t *braces, size_t nBraces,
               uint64_t *out) {
    ruvedaz::scan::detail::BraceSet set;
    for (size_t i = 0; i < nBraces && i < set.kMax; ++i) set.values[set.size++] = braces[i];
    const size_t words = (count + 63) / 64;
    Seeds(p, count, out);
    Others(p, count, set, out + words, out + 2 * words);
}
} // namespace
RZ_EXPORT("prefilterScalar")
void prefilterScalar(const uint8_t *p, size_t count, const uint8_t *braces, size_t nBraces,
                     uint64_t *out) {
    prefilter<ruvedaz::scan::detail::seedMask_scalar, ruvedaz::scan::detail::otherMasks_scalar>(
        p, count, braces, nBraces, out);
}
RZ_EXPORT("prefilterWasm")
void prefilterWasm(const uint8_t *p, size_t count, const uint8_t *braces, size_t nBraces,
                   uint64_t *out) {
    prefilter<ruvedaz::scan::detail::seedMask_wasm, ruvedaz::scan::detail::otherMasks_wasm>(
        p, count, braces, nBraces, out);
}
RZ_EXPORT("prefilterChosen") uint32_t prefilterChosen() {
    return std::strcmp(ruvedaz::scan::detail::prefilterKernels().name, "wasm") == 0 ? 1 : 0;
}
