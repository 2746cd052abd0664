// SPDX-License-Identifier: MIT
// The loops of the vector kernels of the stream transform, shared by every
// instruction set. Each kernel file defines, before including this file:
//
//   RUVEDAZ_KERNEL_TARGET   its target attribute, so that the loops inline
//                           its primitives;
//   kWidth, kUnroll, kStep, kReach   vector width, vectors per step, bytes
//                           per step, and the pattern bytes one step reads
//                           (kStep + 2);
//   kExpandSlack            bytes expandPattern may write past its total;
//   vector<kEncode>, head<kEncode>, expandPattern;
//   RUVEDAZ_KERNEL_STEPS    defined when it also brings its own
//                           step<kEncode> and stepBackward<kEncode>;
//   RUVEDAZ_KERNEL_STREAMS  defined when it brings stepStream<kEncode>, a
//                           step with aligned non-temporal stores,
//                           and streamFence(), which orders them;
//   RUVEDAZ_KERNEL_PAIRS    defined when it brings vectorPair<kEncode>(out,
//                           in, a, b), a vector with both key operands
//                           loaded from their own pointers; long runs
//                           then read two aligned patterns.
//
// Included once per kernel file, inside its anonymous namespace, as the
// instruction sets differ in nothing else.

#ifndef RUVEDAZ_KERNEL_STEPS
template <bool kEncode>
RUVEDAZ_KERNEL_TARGET inline void step(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    // Safe in place: each vector is loaded before it is stored, and the four
    // do not overlap.
    vector<kEncode>(out, in, r);
    vector<kEncode>(out + kWidth, in + kWidth, r + kWidth);
    vector<kEncode>(out + 2 * kWidth, in + 2 * kWidth, r + 2 * kWidth);
    vector<kEncode>(out + 3 * kWidth, in + 3 * kWidth, r + 3 * kWidth);
}

// The same four vectors from the last to the first, for the runs that go
// backward (pattern::runsBackward): each store then lands behind the
// page offsets of the loads that follow it.
template <bool kEncode>
RUVEDAZ_KERNEL_TARGET inline void stepBackward(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    vector<kEncode>(out + 3 * kWidth, in + 3 * kWidth, r + 3 * kWidth);
    vector<kEncode>(out + 2 * kWidth, in + 2 * kWidth, r + 2 * kWidth);
    vector<kEncode>(out + kWidth, in + kWidth, r + kWidth);
    vector<kEncode>(out, in, r);
}
#endif

template <bool kEncode>
inline void tail(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *r) {
    for (size_t j = 0; j < len; ++j) {
        out[j] = kEncode ? static_cast<uint8_t>(static_cast<uint8_t>(in[j] + r[j + 2]) ^ r[j])
                         : static_cast<uint8_t>((in[j] ^ r[j]) - r[j + 2]);
    }
}

// The whole steps of out[i .. len) from the last back to the first, the
// pattern of position q from source(q), the period of positions `period`
// (at least one step); moves *p on to where they end and returns that index,
// from which the rest goes forward.
template <bool kEncode, class Source>
RUVEDAZ_KERNEL_TARGET inline size_t stepsBackward(uint8_t *out, const uint8_t *in, size_t len,
                                                  size_t i, size_t *p, size_t period,
                                                  Source source) {
    const size_t top = i + (len - i) / kStep * kStep;
    const size_t pTop = (*p + (top - i)) % period;
    size_t q = pTop;
    for (size_t j = top; j != i;) {
        j -= kStep;
        q = q >= kStep ? q - kStep : q + period - kStep;
        stepBackward<kEncode>(out + j, in + j, source(q));
    }
    *p = pTop;
    return top;
}

#ifdef RUVEDAZ_KERNEL_STREAMS
// The whole steps of out[i .. len) forward, with non-temporal stores, out + i
// aligned; the pattern and its period as in stepsBackward. Moves *p on and
// returns where they end.
template <bool kEncode, class Source>
RUVEDAZ_KERNEL_TARGET inline size_t stepsStreaming(uint8_t *out, const uint8_t *in, size_t len,
                                                   size_t i, size_t *p, size_t period,
                                                   Source source) {
    size_t q = *p;
    for (; len - i >= kStep; i += kStep) {
        stepStream<kEncode>(out + i, in + i, source(q));
        q += kStep;
        if (q >= period) q -= period;
    }
    streamFence();
    *p = q;
    return i;
}
#endif

#ifdef RUVEDAZ_KERNEL_PAIRS
// A step from the two patterns of pattern::pairPeriod, a = R + p and
// b = R + p + 2, both aligned.
template <bool kEncode>
RUVEDAZ_KERNEL_TARGET inline void stepPair(uint8_t *out, const uint8_t *in, const uint8_t *a,
                                           const uint8_t *b) {
    for (size_t v = 0; v < kUnroll; ++v)
        vectorPair<kEncode>(out + v * kWidth, in + v * kWidth, a + v * kWidth, b + v * kWidth);
}
#endif

// A run over an expanded pattern r of period `period` (a multiple of n of at
// least one step; r holds R[0 .. period + kReach)). With kPairs, the forward
// steps read their second operands from rb, R two bytes on, instead.
template <bool kEncode, bool kPairs>
RUVEDAZ_KERNEL_TARGET inline uint32_t
runPattern(uint8_t *out, const uint8_t *in, size_t len, uint32_t n, uint32_t k0, const uint8_t *r,
           [[maybe_unused]] const uint8_t *rb, size_t period) {
    size_t p = k0;
    size_t i = 0;
    if (len >= pattern::kAlignMinLen) {
        i = pattern::misalignment(out, kWidth);
        head<kEncode>(out, in, r + p, i);
        p += i;
        if (p >= period) p -= period;
        if (pattern::runsBackward(out, in, len))
            i = stepsBackward<kEncode>(out, in, len, i, &p, period,
                                       [&](size_t q) { return r + q; });
#ifdef RUVEDAZ_KERNEL_STREAMS
        else if (pattern::streamsStores(len))
            i = stepsStreaming<kEncode>(out, in, len, i, &p, period,
                                        [&](size_t q) { return r + q; });
#endif
    }
    for (; len - i >= kStep; i += kStep) {
#ifdef RUVEDAZ_KERNEL_PAIRS
        if constexpr (kPairs)
            stepPair<kEncode>(out + i, in + i, r + p, rb + p);
        else
#endif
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

#ifdef RUVEDAZ_KERNEL_PAIRS
// Long runs over a key with a short aligned period (pattern::pairPeriod).
// Out of line: its two buffers would give the other runs a larger frame.
template <bool kEncode>
[[gnu::noinline]] RUVEDAZ_KERNEL_TARGET uint32_t runPairs(uint8_t *out, const uint8_t *in,
                                                          size_t len, const uint8_t *key,
                                                          uint32_t n, uint32_t k0, size_t period) {
    alignas(kWidth) uint8_t bufA[pattern::kPairBufLen + kExpandSlack + kWidth];
    alignas(kWidth) uint8_t bufB[pattern::kPairBufLen + kWidth];
    // The steps start at pattern position k0 + h, h the bytes before the
    // first aligned output vector; both patterns move so that it is aligned,
    // and as the period and the step are multiples of the width, so is
    // every later one.
    const size_t h = pattern::misalignment(out, kWidth);
    const size_t shift = (kWidth - (k0 + h) % kWidth) % kWidth;
    uint8_t *a = bufA + shift;
    uint8_t *b = bufB + shift;
    expandPattern(a, key, n, period + kReach);
    std::memcpy(b, a + 2, period + kStep);
    return runPattern<kEncode, true>(out, in, len, n, k0, a, b, period);
}
#endif

template <bool kEncode>
[[gnu::noinline]] RUVEDAZ_KERNEL_TARGET uint32_t runExpanded(uint8_t *out, const uint8_t *in,
                                                             size_t len, const uint8_t *key,
                                                             uint32_t n, uint32_t k0) {
    const size_t period = pattern::expandedPeriod(n, kStep);
    uint8_t r[pattern::kExpandBufLen + kExpandSlack];
    expandPattern(r, key, n, period + kReach);
    return runPattern<kEncode, false>(out, in, len, n, k0, r, nullptr, period);
}

template <bool kEncode>
RUVEDAZ_KERNEL_TARGET uint32_t runInPlaceKey(uint8_t *out, const uint8_t *in, size_t len,
                                             const uint8_t *key, uint32_t n, uint32_t k0) {
    uint8_t window[2 * kReach];
    pattern::wrapWindow(window, key, n, kReach);
    // A whole step from the key where it fits, else from the window, which
    // holds every step that crosses the end of the key.
    const auto source = [&](size_t pos) {
        return pos + kReach <= n ? key + pos : window + (pos + kReach - n);
    };
    size_t p = k0;
    size_t i = 0;
    if (len >= pattern::kAlignMinLen) {
        i = pattern::misalignment(out, kWidth);
        head<kEncode>(out, in, source(p), i);
        p += i;
        if (p >= n) p -= n;
        // n > kReach, so one step wraps at most once.
        if (pattern::runsBackward(out, in, len))
            i = stepsBackward<kEncode>(out, in, len, i, &p, n, source);
#ifdef RUVEDAZ_KERNEL_STREAMS
        else if (pattern::streamsStores(len))
            i = stepsStreaming<kEncode>(out, in, len, i, &p, n, source);
#endif
    }
    // Forward, a branch on the wrap beats a selected source: with keys this
    // long it changes its way rarely, and predicts well.
    while (len - i >= kStep) {
        if (p + kReach <= n) {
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
    for (; len - i >= kWidth; i += kWidth) {
        vector<kEncode>(out + i, in + i, source(p));
        p += kWidth;
        if (p >= n) p -= n;
    }
    tail<kEncode>(out + i, in + i, len - i, source(p));
    return pattern::positionAfter(k0, len, n);
}

// A key much longer than the first-level cache comes from the second level
// on every pass over it, a third stream beside the input and the output.
// Runs that pass over such a key several times go through it a block at a
// time instead: each block of the key serves the bytes of every pass that
// use it, one stretch per pass, while it stays in the first level. Each
// byte is still read before its output is written, and only then, so that
// in-place runs are unharmed. Out of line, as the other long-key paths are:
// the kernels' entry points, which short runs take, keep their lean frame.
template <bool kEncode>
[[gnu::noinline]] RUVEDAZ_KERNEL_TARGET uint32_t runKeyBlocks(uint8_t *out, const uint8_t *in,
                                                              size_t len, const uint8_t *key,
                                                              uint32_t n, uint32_t k0) {
    // Byte i of the run is at offset k0 + i of the repeated key: pass
    // offset / n, key position offset % n.
    const size_t end = k0 + len;
    for (size_t j0 = 0; j0 < n; j0 += pattern::kKeyBlockLen) {
        const size_t j1 = n - j0 < pattern::kKeyBlockLen ? n : j0 + pattern::kKeyBlockLen;
        for (size_t pass = 0; pass + j0 < end; pass += n) {
            const size_t from = pass + j0 > k0 ? pass + j0 : k0;
            const size_t to = pass + j1 < end ? pass + j1 : end;
            if (from < to)
                runInPlaceKey<kEncode>(out + (from - k0), in + (from - k0), to - from, key, n,
                                       static_cast<uint32_t>(from - pass));
        }
    }
    return pattern::positionAfter(k0, len, n);
}

// Keys of up to kPairMaxPeriod bytes: the two aligned patterns where they
// pay, else the single pattern, or the key in place above kExpandMaxKey.
// Apart, so that each way is a tail call: tested inside the single
// pattern's function, the choice would give that function a larger stack
// frame, which the short runs pay for.
template <bool kEncode>
[[gnu::noinline]] RUVEDAZ_KERNEL_TARGET uint32_t runPatternSomeWay(uint8_t *out, const uint8_t *in,
                                                                   size_t len, const uint8_t *key,
                                                                   uint32_t n, uint32_t k0) {
#ifdef RUVEDAZ_KERNEL_PAIRS
    static_assert(pattern::kPairMinLen >= pattern::kAlignMinLen);
    if (const size_t aligned = pattern::pairPeriod(len, n, kWidth, kStep); aligned != 0)
        return runPairs<kEncode>(out, in, len, key, n, k0, aligned);
#endif
    if (n <= pattern::kExpandMaxKey) return runExpanded<kEncode>(out, in, len, key, n, k0);
    return runInPlaceKey<kEncode>(out, in, len, key, n, k0);
}

// Every kernel takes every length; below kStreamVectorMinLen bytes a key
// pattern costs more to set up than it saves, and the scalar loop runs.
template <bool kEncode>
RUVEDAZ_KERNEL_TARGET uint32_t run(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                                   uint32_t n, uint32_t k0) {
    if (len < kStreamVectorMinLen)
        return kEncode ? streamEncode_scalar(out, in, len, key, n, k0)
                       : streamDecode_scalar(out, in, len, key, n, k0);
    if (n <= pattern::kPairMaxPeriod) return runPatternSomeWay<kEncode>(out, in, len, key, n, k0);
    // A run that goes backward keeps its one pass: stretches of a block go
    // forward, and a forward stretch of output just ahead of its input in
    // the page loses more than the block gains.
    if (pattern::blocksKey(len, n) && !pattern::runsBackward(out, in, len))
        return runKeyBlocks<kEncode>(out, in, len, key, n, k0);
    return runInPlaceKey<kEncode>(out, in, len, key, n, k0);
}

#undef RUVEDAZ_KERNEL_TARGET
#undef RUVEDAZ_KERNEL_STEPS
#undef RUVEDAZ_KERNEL_STREAMS
#undef RUVEDAZ_KERNEL_PAIRS
