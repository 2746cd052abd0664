// SPDX-License-Identifier: MIT
// Messages under the keys of a time window. At each offset the start table
// gives the window keys under which the first two bytes decode to '{' and a
// byte that may follow it (on random bytes about 0.9 a day's window, 13 a
// week's); the third byte rejects most of those after white space, and what
// then still decodes to member text goes to the same check as under a known
// key. Likely text is not tried: under a hundred thousand keys it would be
// noise.
#include <algorithm>
#include <array>
#include <span>

#include "ruvedaz/detail/format.h"
#include "scan/seed.h"
#include "scan/text.h"
#include "scan/worker.h"

// SSE2 is part of x86-64, so no dispatch is needed for it there.
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RUVEDAZ_WINDOW_SSE2 1
#endif

namespace ruvedaz::scan::detail {

namespace {

// Bytes decoded here before a candidate goes to the full check. Under a
// wrong key a byte is member text with a probability of 226/256, so nearly
// every candidate stops within them, and unless a digit and '}' came first
// no check value can verify.
constexpr size_t kQuickLen = 64;
// Offsets ahead whose table entries are fetched: the table of a week's
// window is larger than a core's cache.
constexpr uint64_t kAhead = 16;

constexpr bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

#ifdef RUVEDAZ_WINDOW_SSE2
// Bit i: byte i of c is no member byte (isMemberByte), a digit, a '}'.
struct Classes16 {
    uint32_t stop;
    uint32_t digit;
    uint32_t close;
};
inline Classes16 classes16(__m128i c) {
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(0x1F)), c);
    const __m128i kept = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\t')),
                                                   _mm_cmpeq_epi8(c, _mm_set1_epi8('\n'))),
                                      _mm_cmpeq_epi8(c, _mm_set1_epi8('\r')));
    const __m128i stop =
        _mm_or_si128(_mm_andnot_si128(kept, low), _mm_cmpeq_epi8(c, _mm_set1_epi8(0x7F)));
    const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    return {static_cast<uint32_t>(_mm_movemask_epi8(stop)),
            static_cast<uint32_t>(_mm_movemask_epi8(digit)),
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('}'))))};
}
#endif

// Whether p[3 .. avail), decoded under k, reaches a '}' after a digit before
// it stops being member text, or goes on past kQuickLen: only then can a
// check value verify. digitBefore: the third byte decoded to a digit.
bool mayVerify(const uint8_t *p, size_t avail, const WindowKey &k, bool digitBefore) {
    constexpr uint32_t n = RUVEDAZ_KEY_LEN;
    const uint8_t *pattern = k.pattern.data();
    size_t j = 3;
    bool digit = digitBefore;
#ifdef RUVEDAZ_WINDOW_SSE2
    // The transform 16 bytes at a time, as format::decodeByte does it.
    for (; j < kQuickLen && j + 16 <= avail; j += 16) {
        const size_t at = j % n;
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pattern + at));
        const __m128i b = _mm_loadu_si128(
            reinterpret_cast<const __m128i *>(pattern + at + RUVEDAZ_FORMAT_KEY_AHEAD));
        const Classes16 m = classes16(_mm_sub_epi8(_mm_xor_si128(x, a), b));
        const uint32_t ends = m.close & (m.digit << 1 | (digit ? 1U : 0U));
        const uint32_t beforeStop = (m.stop & -m.stop) - 1; // all bits if no stop
        if ((ends & beforeStop) != 0) return true;
        if (m.stop != 0) return false;
        digit = (m.digit >> 15 & 1U) != 0;
    }
#endif
    uint32_t at = static_cast<uint32_t>(j % n);
    for (; j < kQuickLen && j < avail; ++j) {
        const uint8_t c =
            format::decodeByte(p[j], pattern[at], pattern[at + RUVEDAZ_FORMAT_KEY_AHEAD]);
        if (!isMemberByte(c)) return false;
        if (c == '}' && digit) return true;
        digit = isDigit(c);
        if (++at == n) at = 0;
    }
    // Member text to the end of the bytes has no end there.
    return j < avail;
}

inline void prefetch(const void *p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

} // namespace

void setTime(Finding &f, const WindowKey &k) {
    f.seedTime = civilFromEpoch(k.first).utc;
    f.timeLast = civilFromEpoch(k.last).utc;
    f.timeCount = k.seconds;
}

void Worker::windowed(const View &v, uint64_t from, uint64_t to, const WindowKeys &w) {
    if (v.end < 3) return;
    // Whether a third byte may follow the second: after white space comes
    // white space or the quote; after the quote, the name.
    static const std::array<bool, 512> thirdOk = [] {
        std::array<bool, 512> t{};
        for (unsigned c = 0; c < 256; ++c) {
            t[c] = mayFollowBrace(static_cast<uint8_t>(c));
            t[256 + c] = isMemberByte(static_cast<uint8_t>(c));
        }
        return t;
    }();
    // Candidates in groups of four without a branch each: the start table
    // has room for a group past its last pair. Those that pass go to a list
    // first, then on: fewer mispredicted branches than one test after the
    // other.
    const uint64_t stop = std::min(to, v.end - 2);
    size_t hits = 0;
    for (uint64_t s = from; s < stop; ++s) {
        const uint8_t *p = v.at(s);
        // The pair's start kAhead on, its candidates half as far.
        if (s + 2 * kAhead + 2 <= v.end) {
            prefetch(w.bucketOf(p[2 * kAhead], p[2 * kAhead + 1]));
            prefetch(w.startingWith(p[kAhead], p[kAhead + 1]).data());
        }
        const std::span<const StartCandidate> c = w.startingWith(p[0], p[1]);
        if (hits_.size() < hits + c.size() + 4) hits_.resize(2 * (hits + c.size()) + 64);
        for (size_t i = 0; i < c.size(); i += 4)
            for (size_t j = i; j < i + 4; ++j) {
                const StartCandidate &x = c.data()[j];
                const uint8_t third = format::decodeByte(p[2], x.atThird, x.aheadThird);
                hits_[hits] = {s, x.key, third};
                hits +=
                    static_cast<size_t>(j < c.size() && thirdOk[size_t{x.afterQuote} << 8 | third]);
            }
        if (hits >= 4096 || s + 1 == stop) {
            for (size_t i = 0; i < hits; ++i) {
                const WindowHit &h = hits_[i];
                const WindowKey &k = w.keys()[h.key];
                const auto avail =
                    static_cast<size_t>(std::min<uint64_t>(v.end - h.offset, cfg_.maxLen));
                if (mayVerify(v.at(h.offset), avail, k, isDigit(h.third)))
                    windowMessage(v, h.offset, avail, k);
            }
            hits = 0;
        }
    }
}

void Worker::windowMessage(const View &v, uint64_t s, size_t avail, const WindowKey &k) {
    const MemberResult r = member(v.at(s), avail, k.key.data(), RUVEDAZ_KEY_LEN);
    if (!r.verified) return;
    Finding f;
    f.kind = FindingKind::message;
    f.offset = s;
    f.length = r.length;
    f.key.assign(k.key.begin(), k.key.end());
    f.keySource = KeySource::time;
    f.verified = true;
    setTime(f, k);
    finishText(f, r.length);
    findings.push_back(std::move(f));
}

} // namespace ruvedaz::scan::detail
