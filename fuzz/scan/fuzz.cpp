// SPDX-License-Identifier: MIT
// The scanner. Fed in pieces of any sizes, with any chunk size, it finds
// exactly what one pass over the whole input finds; every finding lies
// inside the input, and a verified one's text verifies.
//
// Input: one byte of piece-size seed, one byte of chunk size (in 16-byte
// units, 0 for the default), one byte n, n key bytes, then the data.
#include <cstdint>
#include <random>
#include <vector>

#include "chk/chkvalue.h"
#include "fuzz_support.h"
#include "ruvedaz/detail/format.h"
#include "scan/scanner.h"

namespace ruvedaz::fuzz {
namespace {

using scan::Finding;

bool same(const Finding &a, const Finding &b) {
    return a.kind == b.kind && a.offset == b.offset && a.length == b.length && a.key == b.key &&
           a.keySource == b.keySource && a.keySourceOffset == b.keySourceOffset &&
           a.verified == b.verified && a.score == b.score && a.decoded == b.decoded;
}

void check(const uint8_t *data, size_t size) {
    if (size < 3) return;
    const uint8_t pieceSeed = data[0];
    const size_t chunkUnits = data[1];
    const size_t n = data[2];
    if (size < 3 + n) return;
    scan::ScanOptions o;
    if (n > 0) o.keys.emplace_back(data + 3, data + 3 + n);
    o.maxFindingLen = 64 + static_cast<size_t>(pieceSeed & 0x3F) * 8;
    o.unverifiedBlobs = (pieceSeed & 0x40) != 0;
    o.decoded = true;
    const std::span<const uint8_t> stream(data + 3 + n, size - 3 - n);

    const std::vector<Finding> whole = scan::scanBytes(stream, o);
    for (const Finding &f : whole) {
        FUZZ_CHECK(f.offset + f.length <= stream.size());
        if (f.verified && f.kind != scan::FindingKind::seed) {
            const auto len = static_cast<int32_t>(f.decoded.size());
            int32_t stated = 0;
            FUZZ_CHECK(format::statedCheckValue(f.decoded.data(), len, &stated) ==
                       format::RUVEDAZ_STATED_OK);
            const int32_t start = format::findLastKeyStart(f.decoded.data(), len, -1);
            FUZZ_CHECK(start >= 0 && calcChkValue(f.decoded.data(), 0, start) == stated);
        }
    }
    for (size_t i = 1; i < whole.size(); ++i) FUZZ_CHECK(whole[i - 1].offset <= whole[i].offset);

    o.chunkSize = chunkUnits * 16;
    std::vector<Finding> fed;
    scan::StreamScanner s(o, [&](Finding &&f) { fed.push_back(std::move(f)); });
    std::minstd_rand rng(pieceSeed);
    for (size_t at = 0; at < stream.size();) {
        const size_t piece = std::min<size_t>(stream.size() - at, 1 + rng() % 300);
        s.feed(stream.subspan(at, piece));
        at += piece;
    }
    s.finish();
    FUZZ_CHECK(fed.size() == whole.size());
    for (size_t i = 0; i < fed.size(); ++i) FUZZ_CHECK(same(fed[i], whole[i]));
}

} // namespace
} // namespace ruvedaz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ruvedaz::fuzz::check(data, size);
    return 0;
}
