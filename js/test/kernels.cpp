// SPDX-License-Identifier: MIT
// The stream kernels of the WebAssembly build as exports of a test module,
// so that kernels.test.mjs can hold each against the scalar reference.
#include <cstdint>
#include <cstdlib>

#include "frame/cpu_features.h"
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
