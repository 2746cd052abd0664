// The stream transform on 32-byte vectors; see transform_pattern.h for how
// the key bytes are laid out so that each vector needs two loads of them.
#include "frame/cpu_features.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"

#if RUVEDAZ_X86
#include <immintrin.h>

namespace ruvedaz {

namespace {

constexpr size_t kWidth = 32;
constexpr size_t kUnroll = 4;
constexpr size_t kStep = kWidth * kUnroll;
constexpr size_t kReach = kStep + 2;
static_assert(kStep <= pattern::kMaxStep);

template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void vector(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r + 2));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i y = kEncode ? _mm256_xor_si256(_mm256_add_epi8(x, b), a)
                              : _mm256_sub_epi8(_mm256_xor_si256(x, a), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), y);
}

template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void step(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    // Safe in place: each vector is loaded before it is stored, and the four
    // do not overlap.
    vector<kEncode>(out, in, r);
    vector<kEncode>(out + kWidth, in + kWidth, r + kWidth);
    vector<kEncode>(out + 2 * kWidth, in + 2 * kWidth, r + 2 * kWidth);
    vector<kEncode>(out + 3 * kWidth, in + 3 * kWidth, r + 3 * kWidth);
}

// The first h bytes of a run, h < 32, with one vector whose other bytes
// keep the input's values; see pattern::misalignment.
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void head(uint8_t *out, const uint8_t *in, const uint8_t *r, size_t h) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r + 2));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i y = kEncode ? _mm256_xor_si256(_mm256_add_epi8(x, b), a)
                              : _mm256_sub_epi8(_mm256_xor_si256(x, a), b);
    const __m256i first =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kFirstBytes.bytes + kWidth - h));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_blendv_epi8(x, y, first));
}

template <bool kEncode>
inline void tail(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *r) {
    for (size_t j = 0; j < len; ++j) {
        out[j] = kEncode ? static_cast<uint8_t>(static_cast<uint8_t>(in[j] + r[j + 2]) ^ r[j])
                         : static_cast<uint8_t>((in[j] ^ r[j]) - r[j + 2]);
    }
}

// Indexes below 2n back below n.
RUVEDAZ_TARGET("avx2")
inline __m128i reduceBelow(__m128i idx, __m128i n, __m128i nMinus1) {
    return _mm_sub_epi8(idx, _mm_and_si128(_mm_cmpgt_epi8(idx, nMinus1), n));
}

// R[0 .. total) for keys of up to 16 bytes: shuffles of the key by indexes
// j mod n, sixteen at a time; much cheaper than the copies of
// pattern::expandKey at the sizes of short messages. Writes total rounded
// up to 16.
RUVEDAZ_TARGET("avx2")
void expandShortKey(uint8_t *r, const uint8_t *key, uint32_t n, size_t total) {
    alignas(16) uint8_t padded[16] = {};
    for (uint32_t j = 0; j < n; ++j) padded[j] = key[j];
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i *>(padded));
    const __m128i nv = _mm_set1_epi8(static_cast<char>(n));
    const __m128i below = _mm_set1_epi8(static_cast<char>(n - 1));
    __m128i idx = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (uint32_t t = n; t < 16; t += n) idx = reduceBelow(idx, nv, below);
    uint32_t step = 16;
    while (step >= n) step -= n;
    const __m128i advance = _mm_set1_epi8(static_cast<char>(step));
    for (size_t o = 0; o < total; o += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r + o), _mm_shuffle_epi8(bytes, idx));
        idx = reduceBelow(_mm_add_epi8(idx, advance), nv, below);
    }
}

template <bool kEncode>
RUVEDAZ_TARGET("avx2")
uint32_t runExpanded(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                     uint32_t k0) {
    const size_t period = pattern::expandedPeriod(n, kStep);
    uint8_t r[pattern::kExpandBufLen + 16];
    if (n <= 16)
        expandShortKey(r, key, n, period + kReach);
    else
        pattern::expandKey(r, key, n, period + kReach);
    size_t p = k0;
    size_t i = 0;
    if (len >= pattern::kAlignMinLen) {
        i = pattern::misalignment(out, kWidth);
        head<kEncode>(out, in, r + p, i);
        p += i;
        if (p >= period) p -= period;
    }
    for (; len - i >= kStep; i += kStep) {
        step<kEncode>(out + i, in + i, r + p);
        p += kStep;
        if (p >= period) p -= period;
    }
    for (; len - i >= kWidth; i += kWidth) {
        vector<kEncode>(out + i, in + i, r + p);
        p += kWidth;
        if (p >= period) p -= period;
    }
    tail<kEncode>(out + i, in + i, len - i, r + p);
    return pattern::positionAfter(k0, len, n);
}

template <bool kEncode>
RUVEDAZ_TARGET("avx2")
uint32_t runInPlaceKey(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                       uint32_t k0) {
    uint8_t window[2 * kReach];
    pattern::wrapWindow(window, key, n, kReach);
    const size_t windowStart = n - kReach;
    const auto source = [&](size_t pos) {
        return pos + kWidth + 2 <= n ? key + pos : window + (pos - windowStart);
    };
    size_t p = k0;
    size_t i = 0;
    if (len >= pattern::kAlignMinLen) {
        i = pattern::misalignment(out, kWidth);
        head<kEncode>(out, in, source(p), i);
        p += i;
        if (p >= n) p -= n;
    }
    while (len - i >= kWidth) {
        if (len - i >= kStep && p + kReach <= n) {
            step<kEncode>(out + i, in + i, key + p);
            i += kStep;
            p += kStep;
        } else {
            vector<kEncode>(out + i, in + i, source(p));
            i += kWidth;
            p += kWidth;
            if (p >= n) p -= n;
        }
    }
    tail<kEncode>(out + i, in + i, len - i, source(p));
    return pattern::positionAfter(k0, len, n);
}

} // namespace

uint32_t streamEncode_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return n <= pattern::kExpandMaxKey ? runExpanded<true>(out, in, len, key, n, k)
                                       : runInPlaceKey<true>(out, in, len, key, n, k);
}

uint32_t streamDecode_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return n <= pattern::kExpandMaxKey ? runExpanded<false>(out, in, len, key, n, k)
                                       : runInPlaceKey<false>(out, in, len, key, n, k);
}

} // namespace ruvedaz

#endif
