// SPDX-License-Identifier: MIT
// The stream kernels of the WebAssembly build as exports of a test module,
// so that kernels.test.mjs can hold each against the scalar reference.
#include <cstdint>
#include <cstdlib>

#include <cstring>
#include <vector>

#include "frame/cpu_features.h"
#include "scan/prefilter_kernels.h"
#include "scan/window_table.h"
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

// The window kernels, on a table of keys made here: windowDense fills n
// bytes at p with member text under them (cut by a byte it cannot hold, or
// ending '7}', or running on) among random bytes; windowHits runs a kernel
// (0 the scalar reference, 1 SIMD128) over count offsets until done, with
// room for cap hits a call, and returns the hits written to out.
namespace {
namespace sd = ruvedaz::scan::detail;
uint32_t nextRandom(uint32_t &x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}
const std::vector<sd::WindowKey> &windowKeys() {
    static const std::vector<sd::WindowKey> keys = [] {
        std::vector<sd::WindowKey> w;
        uint32_t x = 12345;
        for (int i = 0; i < 3000; ++i) {
            sd::WindowKey k{};
            for (size_t j = 0; j < RUVEDAZ_KEY_LEN; ++j)
                k.key[j] = static_cast<uint8_t>(j < 4 ? nextRandom(x) : '0' + nextRandom(x) % 10);
            for (size_t j = 0; j < sd::kPatternLen; ++j) k.pattern[j] = k.key[j % RUVEDAZ_KEY_LEN];
            w.push_back(k);
        }
        return w;
    }();
    return keys;
}
const sd::StartTable &windowTable() {
    static const sd::StartTable table(windowKeys());
    return table;
}
} // namespace
RZ_EXPORT("windowDense") void windowDense(uint8_t *p, size_t n, uint32_t seed) {
    const std::vector<sd::WindowKey> &keys = windowKeys();
    uint32_t x = seed | 1U;
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(nextRandom(x));
    static const uint8_t kSecond[] = {' ', '\t', '\n', '\r', '"', '\'', '"', '"'};
    for (size_t at = 0; at < n; at += 1 + nextRandom(x) % 24) {
        const auto &key = keys[nextRandom(x) % keys.size()].key;
        uint8_t plain[96] = {'{', kSecond[nextRandom(x) % sizeof kSecond]};
        size_t len = 2 + 1 + nextRandom(x) % 80;
        for (size_t i = 2; i < len; ++i) plain[i] = static_cast<uint8_t>('a' + nextRandom(x) % 26);
        switch (nextRandom(x) % 4) {
        case 0: plain[len - 1] = static_cast<uint8_t>(nextRandom(x) % 9); break;
        case 1:
            plain[len++] = '7';
            plain[len++] = '}';
            break;
        case 2: plain[len++] = '}'; break;
        default: break;
        }
        uint8_t enc[96];
        int32_t m = 0;
        QX_encodeSendData(enc, plain, static_cast<int32_t>(len), &m, key.data(), RUVEDAZ_KEY_LEN);
        std::memcpy(p + at, enc, std::min(len, n - at));
    }
}
RZ_EXPORT("windowHits")
size_t windowHits(uint32_t kernel, const uint8_t *p, size_t count, size_t size, size_t maxLen,
                  sd::WindowHit *out, size_t cap) {
    const sd::WindowTable &t = windowTable().view();
    const sd::WindowHitsFn fn = kernel == 0 ? sd::windowHits_scalar : sd::windowHits_wasm;
    size_t total = 0;
    for (size_t s = 0; s < count;) {
        size_t n = 0;
        const size_t done = fn(p + s, count - s, size - s, maxLen, t, out + total, cap, &n);
        for (size_t i = 0; i < n; ++i) out[total + i].offset += static_cast<uint32_t>(s);
        total += n;
        s += done;
    }
    return total;
}
RZ_EXPORT("windowChosen") uint32_t windowChosen() {
    return std::strcmp(sd::windowKernels().name, "wasm") == 0 ? 1 : 0;
}
