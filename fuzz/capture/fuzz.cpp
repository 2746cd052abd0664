// SPDX-License-Identifier: MIT
// The capture reader after libpcap: records of any bytes through the link
// layers, IP, UDP and TCP, and on through the scanner. Streams keep their
// promises (data only between open and close, positions only growing,
// everything closed at the end); a TCP conversation cut into segments in
// any order, repeated, overlapping, cut short or missing delivers only bytes
// that are the sender's own, each at its position; findings name a flow and
// a frame of the capture.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <vector>

#include "fuzz_support.h"
#include "capture/capture.h"
#include "capture/flows.h"
#include "capture/packet.h"
#include "capture/reader.h"

namespace ruvedaz::fuzz {
namespace {

using namespace ruvedaz::scan; // NOLINT(google-build-using-namespace)

constexpr size_t kContent = 1 << 16;

class Checker final : public StreamEvents {
public:
    explicit Checker(const Bytes *content) : content_(content) {}

    void open(uint64_t stream, const StreamInfo &info) override {
        FUZZ_CHECK(!streams_.contains(stream) && !info.flow.empty() && info.direction < 2);
        streams_[stream] = State{info.flow};
    }
    void data(uint64_t stream, uint64_t position, std::span<const uint8_t> bytes,
              uint64_t frame) override {
        auto it = streams_.find(stream);
        FUZZ_CHECK(it != streams_.end() && !it->second.closed && !bytes.empty() && frame != 0);
        FUZZ_CHECK(position >= it->second.end);
        it->second.end = position + bytes.size();
        // The client's side of the structured conversation: the content.
        if (content_ != nullptr && it->second.flow == "tcp 10.0.0.1:1000 > 10.0.0.2:2000") {
            const uint64_t at = base + position;
            FUZZ_CHECK(at + bytes.size() <= content_->size());
            FUZZ_CHECK(std::memcmp(content_->data() + at, bytes.data(), bytes.size()) == 0);
        }
    }
    void close(uint64_t stream) override {
        auto it = streams_.find(stream);
        FUZZ_CHECK(it != streams_.end() && !it->second.closed);
        it->second.closed = true;
    }
    // Where the client's stream starts in the content: 0 after a SYN, else
    // at the first segment seen.
    uint64_t base = 0;
    bool baseKnown = false;

    void allClosed() const {
        for (const auto &[id, s] : streams_) FUZZ_CHECK(s.closed);
    }

private:
    struct State {
        std::string flow;
        uint64_t end = 0;
        bool closed = false;
    };
    const Bytes *content_;
    std::map<uint64_t, State> streams_;
};

constexpr uint32_t kLinkTypes[] = {kLinkEthernet, kLinkLinuxSll, kLinkLinuxSll2,
                                   kLinkRaw,      kLinkIpv4,     kLinkIpv6,
                                   kLinkNull,     kLinkLoop,     147};

// Records of any bytes under any link type.
void rawRecords(FuzzedDataProvider &fdp) {
    Checker checker(nullptr);
    FlowDecoder flows(checker, FlowLimits{fdp.ConsumeIntegralInRange<size_t>(0, 4096)});
    uint64_t frame = 0;
    while (fdp.remaining_bytes() > 0) {
        const uint32_t link = fdp.PickValueInArray(kLinkTypes);
        const Bytes bytes = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 2048));
        const CaptureRecord r{++frame, link, bytes, static_cast<uint32_t>(bytes.size())};
        if (!flows.record(r)) FUZZ_CHECK(!knownLinkType(link));
    }
    flows.finish();
    checker.allClosed();
}

// Records from the input, read as a capture reader would hand them over.
class MemoryReader final : public RecordReader {
public:
    explicit MemoryReader(const std::vector<std::pair<uint32_t, Bytes>> &records)
        : records_(records) {}
    bool next(CaptureRecord &r) override {
        if (at_ == records_.size()) return false;
        const auto &[link, bytes] = records_[at_++];
        r = CaptureRecord{at_, link, bytes, static_cast<uint32_t>(bytes.size())};
        return true;
    }
    [[nodiscard]] std::string error() const override { return {}; }

private:
    const std::vector<std::pair<uint32_t, Bytes>> &records_;
    uint64_t at_ = 0;
};

// The same records through the scanner: every finding names a flow and a
// frame of the capture, and one link type it does not know stops it there.
void scannedRecords(FuzzedDataProvider &fdp) {
    std::vector<std::pair<uint32_t, Bytes>> records;
    while (fdp.remaining_bytes() > 0) {
        const uint32_t link = fdp.PickValueInArray(kLinkTypes);
        records.emplace_back(
            link, fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 2048)));
    }
    ScanOptions options;
    options.keys.push_back({0x5A, 0x17, 0xC3});
    options.unverifiedBlobs = true;
    const auto result = scanCaptureRecords(
        [&](std::string &) { return std::make_unique<MemoryReader>(records); }, options,
        [&](Finding &&f) {
            FUZZ_CHECK(f.frame >= 1 && f.frame <= records.size());
            FUZZ_CHECK(f.flow.rfind("tcp ", 0) == 0 || f.flow.rfind("udp ", 0) == 0);
        });
    FUZZ_CHECK(result.frames <= records.size());
    const bool unknown = std::any_of(records.begin(), records.end(),
                                     [](const auto &r) { return !knownLinkType(r.first); });
    FUZZ_CHECK(result.error.empty() != unknown);
}

void put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// A raw IPv4 TCP packet from 10.0.0.1:1000 (side 0) or 10.0.0.2:2000.
Bytes tcpPacket(int side, uint32_t seq, uint32_t ack, uint8_t flags, const uint8_t *payload,
                size_t len) {
    Bytes b(40, 0);
    b[0] = 0x45;
    put16(b, 2, static_cast<uint32_t>(40 + len));
    b[9] = 6;
    b[12] = b[16] = 10;
    b[15] = side == 0 ? 1 : 2;
    b[19] = side == 0 ? 2 : 1;
    put16(b, 20, side == 0 ? 1000 : 2000);
    put16(b, 22, side == 0 ? 2000 : 1000);
    put32(b, 24, seq);
    put32(b, 28, ack);
    b[32] = 5 << 4;
    b[33] = flags;
    b.insert(b.end(), payload, payload + len);
    return b;
}

// The client sends pieces of known content in whatever order the input says.
void conversation(FuzzedDataProvider &fdp) {
    Bytes content(kContent);
    uint32_t x = fdp.ConsumeIntegral<uint32_t>() | 1U;
    for (uint8_t &c : content) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<uint8_t>(x);
    }
    const uint32_t isn = fdp.ConsumeIntegral<uint32_t>();
    const uint32_t peerIsn = fdp.ConsumeIntegral<uint32_t>();
    Checker checker(&content);
    FlowDecoder flows(checker, FlowLimits{fdp.ConsumeIntegralInRange<size_t>(0, 1 << 17)});
    uint64_t frame = 0;
    const auto feed = [&](const Bytes &packet, size_t keep) {
        const CaptureRecord r{++frame, kLinkRaw,
                              std::span(packet).first(std::min(keep, packet.size())),
                              static_cast<uint32_t>(packet.size())};
        FUZZ_CHECK(flows.record(r));
    };
    if (fdp.ConsumeBool()) {
        feed(tcpPacket(0, isn, 0, kTcpSyn, nullptr, 0), SIZE_MAX);
        checker.baseKnown = true;
    }
    const auto starts = [&](size_t offset, bool startsStream) {
        if (checker.baseKnown || !startsStream) return;
        checker.base = offset;
        checker.baseKnown = true;
    };
    while (fdp.remaining_bytes() > 0) {
        const auto op = fdp.ConsumeIntegral<uint8_t>();
        const auto offset = fdp.ConsumeIntegralInRange<size_t>(0, kContent);
        const size_t len = std::min(fdp.ConsumeIntegralInRange<size_t>(0, 1500), kContent - offset);
        const uint32_t seq = isn + 1 + static_cast<uint32_t>(offset);
        switch (op % 8) {
        case 0: // the server acknowledges up to the offset
            feed(tcpPacket(1, peerIsn + 1, seq, kTcpAck, nullptr, 0), SIZE_MAX);
            break;
        case 1: // a frame cut short by the snapshot length
            starts(offset, len > 0);
            feed(tcpPacket(0, seq, 0, kTcpAck, content.data() + offset, len), 40 + len / 2);
            break;
        case 2: // a FIN, with or without data
            starts(offset, true);
            feed(tcpPacket(0, seq, 0, kTcpFin | kTcpAck, content.data() + offset, len), SIZE_MAX);
            break;
        case 3:
            if ((op & 0x7FU) == 3) { // rarely, a reset, from either side
                feed(tcpPacket((op & 0x80U) != 0 ? 0 : 1, seq, 0, kTcpRst, nullptr, 0), SIZE_MAX);
                break;
            }
            [[fallthrough]];
        default:
            starts(offset, len > 0);
            feed(tcpPacket(0, seq, 0, kTcpAck, content.data() + offset, len), SIZE_MAX);
        }
    }
    flows.finish();
    checker.allClosed();
}

} // namespace
} // namespace ruvedaz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    using namespace ruvedaz::fuzz;
    FuzzedDataProvider fdp(input, size);
    switch (fdp.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: rawRecords(fdp); break;
    case 1: conversation(fdp); break;
    default: scannedRecords(fdp); break;
    }
    ruvedaz::scan::looksLikeCapture({input, size});
    return 0;
}
