// The stream transform on 16-byte vectors: SSE2, the x86-64 baseline, and
// detected at run time on 32-bit x86. See transform_pattern.h for how the key
// bytes are laid out so that each vector needs two loads of them.
#include "frame/cpu_features.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"

#if RUVEDAZ_X86
#include <emmintrin.h>

namespace ruvedaz {

namespace {

constexpr size_t kWidth = 16;
constexpr size_t kUnroll = 4;
constexpr size_t kStep = kWidth * kUnroll;
constexpr size_t kReach = kStep + 2;
static_assert(kStep <= pattern::kMaxStep);

template <bool kEncode>
RUVEDAZ_TARGET("sse2")
inline void vector(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 2));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i y =
        kEncode ? _mm_xor_si128(_mm_add_epi8(x, b), a) : _mm_sub_epi8(_mm_xor_si128(x, a), b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), y);
}

template <bool kEncode>
RUVEDAZ_TARGET("sse2")
inline void step(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    // Safe in place: each vector is loaded before it is stored, and the four
    // do not overlap.
    vector<kEncode>(out, in, r);
    vector<kEncode>(out + kWidth, in + kWidth, r + kWidth);
    vector<kEncode>(out + 2 * kWidth, in + 2 * kWidth, r + 2 * kWidth);
    vector<kEncode>(out + 3 * kWidth, in + 3 * kWidth, r + 3 * kWidth);
}

// The first h bytes of a run, h < 16, with one vector whose other bytes
// keep the input's values; see pattern::misalignment.
template <bool kEncode>
RUVEDAZ_TARGET("sse2")
inline void head(uint8_t *out, const uint8_t *in, const uint8_t *r, size_t h) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 2));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i y =
        kEncode ? _mm_xor_si128(_mm_add_epi8(x, b), a) : _mm_sub_epi8(_mm_xor_si128(x, a), b);
    const __m128i first =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(kFirstBytes.bytes + 32 - h));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_or_si128(_mm_and_si128(first, y), _mm_andnot_si128(first, x)));
}

template <bool kEncode>
inline void tail(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *r) {
    for (size_t j = 0; j < len; ++j) {
        out[j] = kEncode ? static_cast<uint8_t>(static_cast<uint8_t>(in[j] + r[j + 2]) ^ r[j])
                         : static_cast<uint8_t>((in[j] ^ r[j]) - r[j + 2]);
    }
}

template <bool kEncode>
RUVEDAZ_TARGET("sse2")
uint32_t runExpanded(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                     uint32_t k0) {
    const size_t period = pattern::expandedPeriod(n, kStep);
    uint8_t r[pattern::kExpandBufLen];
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
RUVEDAZ_TARGET("sse2")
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

uint32_t streamEncode_sse2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return n <= pattern::kExpandMaxKey ? runExpanded<true>(out, in, len, key, n, k)
                                       : runInPlaceKey<true>(out, in, len, key, n, k);
}

uint32_t streamDecode_sse2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return n <= pattern::kExpandMaxKey ? runExpanded<false>(out, in, len, key, n, k)
                                       : runInPlaceKey<false>(out, in, len, key, n, k);
}

} // namespace ruvedaz

#endif
