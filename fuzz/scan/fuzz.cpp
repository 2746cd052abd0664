// SPDX-License-Identifier: MIT
// The scanner. Fed in pieces of any sizes, with any chunk size, it finds
// exactly what one pass over the whole input finds; every finding lies
// inside the input, and a verified one's text verifies. A blob made of the
// data as member text and put after it is found, however many ends that
// fail the text holds (at its own length, or at an earlier end that
// verifies).
//
// Input: one byte of piece-size seed, one byte of chunk size (in 16-byte
// units, 0 for the default), one byte n, n key bytes, then the data.
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "chk/chkvalue.h"
#include "fuzz_support.h"
#include "ruvedaz.h"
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

    std::vector<uint8_t> text = {'{', '"'};
    // The data with the bytes member text cannot hold made spaces.
    for (const uint8_t c : stream)
        text.push_back((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F ? ' ' : c);
    for (const char c : std::string_view(R"(","chk":)")) text.push_back(static_cast<uint8_t>(c));
    const auto textLen = static_cast<int32_t>(text.size());
    text.resize(text.size() + RUVEDAZ_CHK_ROOM);
    const uint8_t key[] = {pieceSeed, 0x11, 0x22, 0x33};
    std::vector<uint8_t> planted(stream.begin(), stream.end());
    std::vector<uint8_t> blob(text.size() + RUVEDAZ_BK_HEADER_LEN);
    const int32_t blobLen = QX_encodeBkData(text.data(), textLen, key, sizeof key, blob.data());
    FUZZ_CHECK(blobLen > 0);
    planted.insert(planted.end(), blob.begin(), blob.begin() + blobLen);
    scan::ScanOptions plain;
    bool found = false;
    for (const Finding &f : scan::scanBytes(planted, plain))
        found = found || (f.kind == scan::FindingKind::blob && f.offset == stream.size() &&
                          f.verified && f.length <= static_cast<uint64_t>(blobLen));
    FUZZ_CHECK(found);
}

} // namespace
} // namespace ruvedaz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ruvedaz::fuzz::check(data, size);
    return 0;
}
