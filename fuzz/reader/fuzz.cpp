// SPDX-License-Identifier: MIT
// libpcap's reader against this project's own, on any bytes taken as a
// capture file: every record both give is the same record (frame, bytes,
// length on the wire, and link type, where it is one the capture code
// reads). Where one stops at damage the other may read on: libpcap refuses
// pcapng interfaces that differ in link type, and the two bound a record's
// length differently.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "capture/packet.h"
#include "capture/reader.h"

namespace {

using namespace ruvedaz::scan; // NOLINT(google-build-using-namespace)

struct Copy {
    uint64_t frame;
    uint32_t linkType; // 0xFFFFFFFF: one the capture code does not read
    std::vector<uint8_t> bytes;
    uint32_t originalLength;
};

std::vector<Copy> readAll(RecordReader &reader) {
    std::vector<Copy> out;
    CaptureRecord r;
    while (reader.next(r)) {
        FUZZ_CHECK(r.frame == out.size() + 1 && r.originalLength >= r.bytes.size());
        out.push_back({r.frame, knownLinkType(r.linkType) ? r.linkType : 0xFFFFFFFFU,
                       std::vector<uint8_t>(r.bytes.begin(), r.bytes.end()), r.originalLength});
    }
    // A reader that stops early says where.
    FUZZ_CHECK(reader.error().empty() ||
               reader.error().rfind("frame " + std::to_string(out.size() + 1) + ": ", 0) == 0);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<Copy> own = [&] {
        auto reader = readCaptureRecords({data, size});
        return readAll(*reader);
    }();
    // libpcap reads a stream; fmemopen gives one over the input.
    std::vector<uint8_t> copy(data, data + size);
    std::FILE *file = size == 0 ? nullptr : fmemopen(copy.data(), copy.size(), "rb");
    if (file == nullptr) return 0;
    std::string error;
    auto pcap = readCaptureStreamWithLibpcap(file, error);
    if (!pcap) return 0;
    const std::vector<Copy> theirs = readAll(*pcap);
    const size_t both = std::min(own.size(), theirs.size());
    for (size_t i = 0; i < both; ++i) {
        FUZZ_CHECK(own[i].frame == theirs[i].frame);
        FUZZ_CHECK(own[i].linkType == theirs[i].linkType);
        FUZZ_CHECK(own[i].originalLength == theirs[i].originalLength);
        FUZZ_CHECK(own[i].bytes == theirs[i].bytes);
    }
    return 0;
}
