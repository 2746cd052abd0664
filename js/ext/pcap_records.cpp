// SPDX-License-Identifier: MIT
#include "pcap_records.h"

#include <string>
#include <vector>

namespace ruvedaz::wasm {

namespace {

using scan::CaptureRecord;

// Walks a pcap or pcapng capture held in memory and hands out one packet per next() call as a view
// into the file, not a copy. start() must succeed first: it tells the format from the first four
// bytes and, for pcap, sets the byte order, link type and first record position. next() then runs
// nextPcap or nextBlock, which check lengths against the bytes left, move pos_ on and finish
// through emit. The first false sets done_, so an end or damage is final, and error() stays empty
// at a normal end. When start() fails, readCaptureRecords returns a FailedReader with the message
// instead.
class MemoryReader final : public scan::RecordReader {
public:
    explicit MemoryReader(std::span<const uint8_t> file) : f_(file) {}

    bool next(CaptureRecord &record) override {
        if (done_) return false;
        const bool ok = ng_ ? nextBlock(record) : nextPcap(record);
        if (!ok) done_ = true;
        return ok;
    }
    [[nodiscard]] std::string error() const override { return error_; }

    // Reads the file header; false (with an error) when it is none.
    bool start() {
        if (f_.size() >= 4) {
            // The magic is read big-endian before the order is known, so a little-endian file
            // shows it reversed: bytes D4 C3 B2 A1 read as 0xD4C3B2A1 and give big_ = false.
            const uint32_t m = be32(0);
            if (m == 0xA1B2C3D4 || m == 0xA1B23C4D || m == 0xA1B2CD34) {
                big_ = true;
            } else if (m == 0xD4C3B2A1 || m == 0x4D3CB2A1 || m == 0x34CDB2A1) {
                big_ = false;
            } else if (m == 0x0A0D0D0A) {
                // pos_ stays 0 here: nextBlock reads this section header again as its first block
                // and takes the byte order from it.
                ng_ = true;
                return true;
            } else {
                return fail(0, "not a pcap or pcapng file");
            }
            // These two magics go with record headers of 24 bytes instead of 16; nextPcap picks
            // the size from this flag.
            modified_ = m == 0xA1B2CD34 || m == 0x34CDB2A1;
            if (f_.size() < 24) return fail(0, "the file header is cut short");
            linkType_ = u32(20) & 0x0FFFFFFF;
            pos_ = 24;
            return true;
        }
        return fail(0, "not a pcap or pcapng file");
    }

private:
    uint32_t be32(size_t at) const {
        return static_cast<uint32_t>(f_[at]) << 24 | static_cast<uint32_t>(f_[at + 1]) << 16 |
               static_cast<uint32_t>(f_[at + 2]) << 8 | f_[at + 3];
    }
    uint32_t u32(size_t at) const {
        if (big_) return be32(at);
        return static_cast<uint32_t>(f_[at + 3]) << 24 | static_cast<uint32_t>(f_[at + 2]) << 16 |
               static_cast<uint32_t>(f_[at + 1]) << 8 | f_[at];
    }
    uint16_t u16(size_t at) const {
        return big_ ? static_cast<uint16_t>(f_[at] << 8 | f_[at + 1])
                    : static_cast<uint16_t>(f_[at + 1] << 8 | f_[at]);
    }

    // frame counts the records already handed out, so the message names the one after them:
    // fail(2, ...) says "frame 3".
    bool fail(uint64_t frame, const std::string &why) {
        error_ =
            "frame " + std::to_string(frame + 1) + ": damaged capture, reading stopped: " + why;
        return false;
    }

    bool emit(CaptureRecord &r, uint32_t link, size_t at, uint32_t caplen, uint32_t origlen) {
        r.frame = ++frame_;
        r.linkType = link;
        r.bytes = f_.subspan(at, caplen);
        // The original length is never reported below the bytes present: caplen 60 with origlen 0
        // gives 60.
        r.originalLength = origlen < caplen ? caplen : origlen;
        return true;
    }

    bool nextPcap(CaptureRecord &r) {
        const size_t header = modified_ ? 24 : 16;
        if (pos_ == f_.size()) return false;
        if (f_.size() - pos_ < header) return fail(frame_, "a record header is cut short");
        const uint32_t caplen = u32(pos_ + 8);
        const uint32_t origlen = u32(pos_ + 12);
        // Written as a subtraction because pos_ + header + caplen could wrap where size_t has 32
        // bits; the check above keeps the right side from going below 0.
        if (caplen > f_.size() - pos_ - header) return fail(frame_, "a record is cut short");
        const size_t at = pos_ + header;
        pos_ = at + caplen;
        return emit(r, linkType_, at, caplen, origlen);
    }

    // pcapng: section headers (each with its byte order and interfaces),
    // interface descriptions, and the three kinds of packet block.
    bool nextBlock(CaptureRecord &r) {
        for (;;) {
            if (pos_ == f_.size()) return false;
            if (f_.size() - pos_ < 12) return fail(frame_, "a block is cut short");
            const size_t b = pos_;
            // This block type reads the same in both byte orders, so it can be recognised before
            // the order is known. The order must be set before type and total are read below.
            if (be32(b) == 0x0A0D0D0A) {
                const uint32_t order = be32(b + 8);
                if (order == 0x1A2B3C4D)
                    big_ = true;
                else if (order == 0x4D3C2B1A)
                    big_ = false;
                else
                    return fail(frame_, "a section header with no byte-order mark");
                // Interface ids count from 0 again in each section.
                interfaces_.clear();
            }
            const uint32_t type = u32(b);
            const uint32_t total = u32(b + 4);
            // The lower bound covers type and both lengths, so pos_ moves on with every block and
            // the loop ends; the upper bound keeps the trailing length inside the file.
            if (total < 12 || total % 4 != 0 || total > f_.size() - b)
                return fail(frame_, "a block length that does not fit the file");
            if (u32(b + total - 4) != total)
                return fail(frame_, "a block whose two lengths differ");
            pos_ = b + total;
            const size_t body = total - 12;
            if (type == 1) { // interface description
                if (body < 8) return fail(frame_, "an interface block is cut short");
                interfaces_.push_back({u16(b + 8), u32(b + 12)});
            } else if (type == 6) { // enhanced packet
                if (body < 20) return fail(frame_, "a packet block is cut short");
                const uint32_t id = u32(b + 8);
                const uint32_t caplen = u32(b + 20);
                if (id >= interfaces_.size())
                    return fail(frame_, "a packet of an interface not described");
                if (caplen > body - 20) return fail(frame_, "a packet block is cut short");
                return emit(r, interfaces_[id].linkType, b + 28, caplen, u32(b + 24));
            } else if (type == 3) { // simple packet: interface 0
                if (body < 4 || interfaces_.empty())
                    return fail(frame_, "a simple packet block without its interface");
                const uint32_t origlen = u32(b + 8);
                // This block states no captured length, so it is derived. With body 64 there is
                // room for 60 bytes: origlen 1500 gives 60, and origlen 58 gives 58, which leaves
                // out two bytes of padding.
                uint32_t caplen = origlen < body - 4 ? origlen : static_cast<uint32_t>(body - 4);
                const uint32_t snap = interfaces_[0].snapLen;
                if (snap != 0 && caplen > snap) caplen = snap;
                return emit(r, interfaces_[0].linkType, b + 12, caplen, origlen);
            } else if (type == 2) { // the obsolete packet block
                if (body < 20) return fail(frame_, "a packet block is cut short");
                // The id has 16 bits here, but the lengths and data sit at the same offsets as in
                // the enhanced block.
                const uint32_t id = u16(b + 8);
                const uint32_t caplen = u32(b + 20);
                if (id >= interfaces_.size())
                    return fail(frame_, "a packet of an interface not described");
                if (caplen > body - 20) return fail(frame_, "a packet block is cut short");
                return emit(r, interfaces_[id].linkType, b + 28, caplen, u32(b + 24));
            }
        }
    }

    struct Interface {
        uint32_t linkType;
        uint32_t snapLen;
    };

    std::span<const uint8_t> f_;
    size_t pos_ = 0;
    bool big_ = false;
    bool ng_ = false;
    bool modified_ = false;
    bool done_ = false;
    uint32_t linkType_ = 0;
    uint64_t frame_ = 0;
    std::vector<Interface> interfaces_;
    std::string error_;
};

// A reader that has nothing but the error of a file it could not start.
class FailedReader final : public scan::RecordReader {
public:
    explicit FailedReader(std::string error) : error_(std::move(error)) {}
    bool next(CaptureRecord &) override { return false; }
    [[nodiscard]] std::string error() const override { return error_; }

private:
    std::string error_;
};

} // namespace

std::unique_ptr<scan::RecordReader> readCaptureRecords(std::span<const uint8_t> file) {
    auto reader = std::make_unique<MemoryReader>(file);
    if (!reader->start()) return std::make_unique<FailedReader>(reader->error());
    return reader;
}

} // namespace ruvedaz::wasm
