// SPDX-License-Identifier: MIT
// Per start offset, a cheap test rejects nearly everything first (the first
// of each as a kernel, scan/prefilter_kernels.h, for 64 offsets at a time):
// - seed: the time-length byte and the ranges of the week day, month and
//   hour (1 in 3.5 million), then the date;
// - blob: a valid key length in bytes 5 and 16 (8 in 256) and a first body
//   byte that decodes to '{' (1 in 256), then the member text;
// - message under a known key: a first byte that decodes to '{' and a second
//   that is white space or a quote, then the member text;
// - likely text under a known key of up to 64 bytes: every run of at least
//   32 text bytes in one key phase holds a 16-byte window aligned on the
//   stream offset, so only those windows are tested, against all phases at
//   once through per-key tables; the run belongs to the first such window
//   it holds.
#include "scan/worker.h"

#include <algorithm>
#include <array>
#include <bit>

#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"
#include "scan/prefilter.h"
#include "scan/prefilter_kernels.h"
#include "scan/seed.h"
#include "scan/text.h"

namespace ruvedaz::scan::detail {

namespace {

// Start offsets whose prefilter masks are made at a time: 1 KiB of masks on
// the stack.
constexpr size_t kBatch = 4096;
constexpr size_t kBatchWords = kBatch / 64;

// The bit's offset in a mask word.
inline unsigned lowest(uint64_t m) { return static_cast<unsigned>(std::countr_zero(m)); }

} // namespace

void Worker::seeds(const View &v, uint64_t from, uint64_t to) {
    const PrefilterKernels &kernels = prefilterKernels();
    uint64_t s = from;
    const uint64_t fit = std::min(to, v.end > kSeedMaskReach ? v.end - kSeedMaskReach : 0);
    uint64_t mask[kBatchWords];
    while (s < fit) {
        const auto count = static_cast<size_t>(std::min<uint64_t>(fit - s, kBatch));
        kernels.seeds(v.at(s), count, mask);
        for (size_t w = 0; w < (count + 63) / 64; ++w)
            for (uint64_t m = mask[w]; m != 0; m &= m - 1) seedAt(v, s + w * 64 + lowest(m));
        s += count;
    }
    for (; s < to && s + kSeedLen <= v.end; ++s)
        if (seedCandidate(v.at(s))) seedAt(v, s);
}

void Worker::others(const View &v, uint64_t from, uint64_t to, const KeySet &set) {
    set_ = &set;
    // The tables the runs point to live as long as the set, no longer.
    runs_.fill({});
    const std::vector<TextGroup> &groups = set.groups;
    const bool anyKey = !set.byBrace.empty();
    const PrefilterKernels &kernels = prefilterKernels();
    uint64_t s = from;
    const uint64_t fit = std::min(to, v.end > kOtherMaskReach ? v.end - kOtherMaskReach : 0);
    uint64_t blobs[kBatchWords];
    uint64_t starts[kBatchWords];
    while (s < fit) {
        const auto count = static_cast<size_t>(std::min<uint64_t>(fit - s, kBatch));
        kernels.others(v.at(s), count, set.starts, blobs, starts);
        for (size_t w = 0; w < (count + 63) / 64; ++w) {
            const uint64_t at = s + w * 64;
            for (uint64_t m = blobs[w]; m != 0; m &= m - 1) blobAt(v, at + lowest(m));
            for (uint64_t m = starts[w]; m != 0; m &= m - 1) bracesAt(v, at + lowest(m));
        }
        s += count;
    }
    for (; s < to && s < v.end; ++s) {
        blobAt(v, s);
        if (anyKey) bracesAt(v, s);
    }
    // Text windows: those that start in [from, to), one group of keys at a
    // time, so that its table stays in the first-level cache for the range.
    uint64_t first = std::max(from, v.segStart);
    first = (first + kWindow - 1) / kWindow * kWindow;
    for (const TextGroup &g : groups) {
        if (g.rows16 != nullptr)
            textWindows<6>(v, first, to, g, g.rows16);
        else if (g.all <= 0xFFFFFFFF)
            textWindows<7>(v, first, to, g, g.rows);
        else
            textWindows<8>(v, first, to, g, g.rows);
    }
}

void Worker::seedAt(const View &v, uint64_t s) {
    if (s + kSeedLen > v.end) return;
    const uint8_t *p = v.at(s);
    const std::optional<SeedTime> t = plausibleSeed(p);
    if (!t) return;
    if (cfg_.seedsFrom && t->epoch < *cfg_.seedsFrom) return;
    if (cfg_.seedsUntil && t->epoch > *cfg_.seedsUntil) return;
    Finding f;
    f.kind = FindingKind::seed;
    f.offset = s;
    f.length = kSeedLen;
    f.key = seedKey(p);
    f.keySource = KeySource::seed;
    f.keySourceOffset = s;
    f.seedTime = t->utc;
    findings.push_back(std::move(f));
}

// Member text that read on to the end of the bytes, shorter than maxLen,
// could still verify with more; unless its last byte ends a check value
// that failed: a changed message, whose verdict more bytes would not change
// (member text that runs on past such an end, as nested objects do, waits).
bool Worker::stillOpen(const MemberResult &r, size_t avail) const {
    return !r.verified && r.textLen == avail && avail < cfg_.maxLen && r.failedEnd < avail;
}

void Worker::blobAt(const View &v, uint64_t s) {
    if (s + kHeaderLen + 2 > v.end) return;
    const uint8_t *p = v.at(s);
    const int32_t n = format::bkKeyLength(p);
    if (!format::bkKeyLengthValid(n)) return;
    if (!bodyOpens(bkBrace(), p, n)) return;
    uint8_t key[RUVEDAZ_FORMAT_BK_MAX_KEY_LEN];
    format::bkReadKey(p, n, key);
    const auto avail = static_cast<size_t>(std::min<uint64_t>(v.end - s - kHeaderLen, cfg_.maxLen));
    const MemberResult r = member(p + kHeaderLen, avail, key, static_cast<uint32_t>(n));
    if (stillOpen(r, avail)) open = std::min(open, s);
    if (!r.verified && !(cfg_.unverifiedBlobs && r.textLen >= cfg_.minText)) return;
    const size_t len = r.verified ? r.length : r.textLen;
    Finding f;
    f.kind = FindingKind::blob;
    f.offset = s;
    f.length = kHeaderLen + len;
    f.key.assign(key, key + n);
    f.keySource = KeySource::blobHeader;
    f.verified = r.verified;
    finishText(f, len);
    findings.push_back(std::move(f));
}

void Worker::bracesAt(const View &v, uint64_t s) {
    if (s + 2 > v.end) return;
    const uint8_t *p = v.at(s);
    for (const ActiveKey *key : set_->withBrace(p[0])) {
        const ActiveKey &k = *key;
        const KeyTables &t = *k.t;
        if (s < k.from || s >= k.until) continue;
        if (!t.dec.empty()) {
            const uint8_t second = t.dec[(1 % t.n) * 256 + p[1]];
            if (!mayFollowBrace(second)) continue;
        }
        const auto avail = static_cast<size_t>(std::min<uint64_t>(v.end - s, cfg_.maxLen));
        // Text that reads on to the end keeps the scan open from its first
        // start, as stillOpen has it; where no start before it did, the
        // start itself tells.
        const Inside in = insideRun(t, s, v.end);
        if (in == Inside::toByte ||
            (in == Inside::toViewEnd && (avail == cfg_.maxLen || open <= s)))
            continue;
        const MemberResult r = member(p, avail, t.key.data(), t.n);
        if (stillOpen(r, avail)) open = std::min(open, s);
        if (!r.verified) {
            // Not a text cut short by maxLen, which a later start reads on.
            if (r.readToEnd && r.textLen < avail)
                keepRun(t, s, r, 0);
            else if (r.readToEnd && r.textLen == v.end - s)
                keepRun(t, s, r, v.end);
            continue;
        }
        Finding f = keyed(k, s, r.length);
        f.verified = true;
        finishText(f, r.length);
        findings.push_back(std::move(f));
    }
}

// A start in the phase of a run, inside it, with no possible end after it:
// its text is the run's from there, so it stops where the run stopped (at
// a byte member text cannot hold, or at the same end of the bytes, where
// the run's start already keeps the scan open) and never verifies.
Worker::Inside Worker::insideRun(const KeyTables &t, uint64_t s, uint64_t viewEnd) const {
    const OpenRun &r = runs_[runOf(t, s)];
    if (r.t != &t || s <= r.from || s >= r.end || (s - r.from) % t.n != 0 || r.lastEnd > s)
        return Inside::no;
    if (r.viewEnd == 0) return Inside::toByte;
    return r.viewEnd == viewEnd ? Inside::toViewEnd : Inside::no;
}

void Worker::keepRun(const KeyTables &t, uint64_t s, const MemberResult &r, uint64_t viewEnd) {
    runs_[runOf(t, s)] = {&t, s, s + r.textLen, s + r.lastEnd, viewEnd};
}

Finding Worker::keyed(const ActiveKey &k, uint64_t offset, uint64_t length) {
    Finding f;
    f.kind = FindingKind::message;
    f.offset = offset;
    f.length = length;
    f.key = k.t->key;
    f.keySource = k.source;
    f.keySourceOffset = k.sourceOffset;
    if (k.time != nullptr) setTime(f, *k.time);
    return f;
}

void Worker::releaseText() {
    if (scratch_.capacity() > kKeptText) std::vector<uint8_t>().swap(scratch_);
}

// To exactly n bytes, so that a worker holds at most maxLen + 1 of decoded
// text (a vector's own growth could take twice that).
void Worker::growScratch(size_t n) {
    scratch_.reserve(n);
    scratch_.resize(n);
}

// The text in scratch_[0 .. len) gives the score and, asked for, the
// decoded bytes.
void Worker::finishText(Finding &f, size_t len) const {
    f.score = textScore(scratch_.data(), len);
    if (cfg_.decoded)
        f.decoded.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(len));
}

// Decodes enc from key position 0 into scratch_ while it reads as member
// text, and stops at the first end where the check value verifies, as the
// library verifies it: the stated value, in the form completion writes,
// against the check value of the text before the check member's name.
//
// Every end costs O(1) beyond the bytes themselves. The last colon and the
// second double quote before it (the name's opening quote) are kept as the
// text goes by; the stated value is parsed from that colon, at most
// RUVEDAZ_FORMAT_CHK_MAX_TAIL bytes back, since a stated value is the last
// thing in completed text; and the check value is carried from end to end,
// since the name of the last member only moves forward: each byte is folded
// once. An end whose value agrees is confirmed by QX_checkChkValue, once.
MemberResult Worker::member(const uint8_t *enc, size_t avail, const uint8_t *key, uint32_t n) {
    MemberResult r;
    if (scratch_.size() < 64) scratch_.resize(64);
    size_t done = 0;
    size_t block = 16;
    uint32_t k = 0;
    bool named = false;
    size_t lastQuote = 0;   // + 1: 0 for none
    size_t quoteBefore = 0; // + 1
    size_t colon = 0;       // + 1
    size_t nameAt = 0;      // + 1: the second double quote before that colon
    uint32_t value = 0;     // check value of text[0 .. folded)
    unsigned phase = 0;
    size_t folded = 0;
    while (done < avail) {
        const size_t m = std::min(block, avail - done);
        if (scratch_.size() < done + m + 1)
            growScratch(std::min(std::max(done + m + 1, 2 * scratch_.size()), cfg_.maxLen + 1));
        uint8_t *text = scratch_.data();
        k = decodeRun(text + done, enc + done, m, key, n, k);
        for (size_t j = done; j < done + m; ++j) {
            const uint8_t c = text[j];
            if (j == 0) {
                if (c != '{') return r;
                continue;
            }
            if (!isMemberByte(c)) {
                r.textLen = j;
                r.readToEnd = named;
                return r;
            }
            if (c == '"') {
                quoteBefore = lastQuote;
                lastQuote = j + 1;
            } else if (c == ':') {
                colon = j + 1;
                nameAt = quoteBefore;
            }
            if (!named) {
                // '{', white space, then the quote of the first name.
                if (opensName(c)) {
                    named = true;
                } else if (!isSpace(c)) {
                    r.textLen = j;
                    return r;
                }
                continue;
            }
            if (c != '}' || text[j - 1] < '0' || text[j - 1] > '9') continue;
            r.lastEnd = j;
            if (colon == 0 || j + 1 - colon > RUVEDAZ_FORMAT_CHK_MAX_TAIL || nameAt == 0) continue;
            int32_t stated = 0;
            if (format::statedCheckValue(text + colon - 1, len32(j + 2 - colon), &stated) !=
                format::RUVEDAZ_STATED_OK)
                continue;
            for (; folded + 1 < nameAt; ++folded) format::chkFold(&value, &phase, text[folded]);
            if (static_cast<int32_t>(value) == stated &&
                QX_checkChkValue(text, len32(j + 1), stated) == 0) {
                r.verified = true;
                r.length = r.textLen = j + 1;
                return r;
            }
            r.failedEnd = j + 1;
        }
        done += m;
        block = std::min<size_t>(block * 4, 64 * 1024);
    }
    r.textLen = done;
    r.readToEnd = named;
    return r;
}

// Nearly every window fails within its first few bytes: for a 12-byte
// key, all but 4 in 100 within six. A group of more keys has more phases
// that may pass, so the first test reads on further for it (eight bytes
// for 48 phases, all but 2 in 100), which costs less than the turns it
// would mispredict. The first test is inlined in the loop; the rest of a
// window, which few reach, is not. q is the table at the window's residue.
template <unsigned kFirst, class Bits>
inline void Worker::textWindows(const View &v, uint64_t w, uint64_t to, const TextGroup &g,
                                const Bits *q) {
    const auto step = static_cast<uint32_t>(kWindow % g.n);
    auto r = static_cast<uint32_t>(w % g.n);
    const uint64_t end = std::min(to, v.end >= kWindow ? v.end - kWindow + 1 : 0);
    for (; w < end; w += kWindow) {
        const uint8_t *p = v.at(w);
        const Bits *row = q + size_t{r} * 256;
        uint64_t acc = g.all;
        for (unsigned j = 0; j < kFirst; ++j) acc &= row[j * 256 + p[j]];
        if (acc != 0) textWindow<kFirst>(v, w, g, row, acc);
        r += step;
        if (r >= g.n) r -= g.n;
    }
}

template <unsigned kFirst, class Bits>
void Worker::textWindow(const View &v, uint64_t w, const TextGroup &g, const Bits *q,
                        uint64_t acc) {
    const uint8_t *p = v.at(w);
    for (unsigned j = kFirst; j < kWindow; ++j) acc &= q[j * 256 + p[j]];
    for (; acc != 0; acc &= acc - 1) {
        const auto bit = static_cast<unsigned>(std::countr_zero(acc));
        const ActiveKey &k = *g.keys[bit / g.n];
        if (w + kWindow + g.n >= k.from && (w < kWindow || w - kWindow < k.until))
            textRun(v, w, k, bit % g.n);
    }
}

// The run of text in phase f (messages that start at offsets = f mod n)
// through the window at w, when that window is its first.
void Worker::textRun(const View &v, uint64_t w, const ActiveKey &k, uint32_t f) {
    const KeyTables &t = *k.t;
    const uint32_t n = t.n;
    const auto textAt = [&](uint64_t off) {
        const auto pos = static_cast<size_t>((off % n + n - f) % n);
        return isTextByte(t.dec[pos * 256 + *v.at(off)]);
    };
    uint64_t s = w;
    const uint64_t floor = std::max(v.segStart, w >= kWindow ? w - kWindow : 0);
    while (s > floor && textAt(s - 1)) --s;
    // An earlier window holds the run: it was reported from there.
    if (s == w - kWindow && w >= kWindow + v.segStart) return;
    const uint64_t start = s + (f + n - s % n) % n; // key position 0
    uint64_t e = w + kWindow;
    while (e < v.end && e - start < cfg_.maxLen && textAt(e)) ++e;
    if (start >= e || e - start < cfg_.minText) return;
    if (start < k.from || start >= k.until) return;
    const auto len = static_cast<size_t>(e - start); // at most maxLen
    if (scratch_.size() < len + 1) growScratch(len + 1);
    decodeRun(scratch_.data(), v.at(start), len, t.key.data(), n, 0);
    const double score = textScore(scratch_.data(), len);
    if (score < cfg_.threshold) return;
    Finding fd = keyed(k, start, len);
    finishText(fd, len);
    findings.push_back(std::move(fd));
}

} // namespace ruvedaz::scan::detail
