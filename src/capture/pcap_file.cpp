// SPDX-License-Identifier: MIT
// pcap and pcapng files read by this project's own code: the reader of
// builds without libpcap (the WebAssembly module among them). It gives the
// records libpcap gives for the same file - the same bytes, cut to the same
// snapshot length, under the same link type, and damage where libpcap sees
// it - and goes further than libpcap in one place: the interfaces of a
// pcapng file may differ in link type.
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "capture/packet.h"
#include "capture/reader.h"

namespace ruvedaz::scan {

uint32_t recordLinkType(uint32_t fileLinkType) {
    // Raw IP is 12 in the files of most systems that wrote their own DLT
    // number, 14 in OpenBSD's; libpcap reads both so, wherever it runs.
    if (fileLinkType == 12 || fileLinkType == 14) return kLinkRaw;
    return fileLinkType;
}

namespace {

// libpcap's bounds: the longest record (its largest snapshot length for the
// link types read here), and a pcapng block.
constexpr uint32_t kMaxSnapLen = 262144;
constexpr uint32_t kMaxBlock = uint32_t{16} << 20;

// Where the bytes come from.
class Source {
public:
    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    virtual ~Source() = default;
    // The next n bytes, or what is left when fewer; valid until the next call.
    virtual std::span<const uint8_t> take(size_t n) = 0;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::span<const uint8_t> take(size_t n) override {
        const size_t got = std::min(n, bytes_.size() - pos_);
        const auto out = bytes_.subspan(pos_, got);
        pos_ += got;
        return out;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

class FileSource final : public Source {
public:
    explicit FileSource(std::FILE *file) : file_(file) {}
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;
    ~FileSource() override { std::fclose(file_); }
    std::span<const uint8_t> take(size_t n) override {
        buffer_.resize(n);
        const size_t got = std::fread(buffer_.data(), 1, n, file_);
        return std::span<const uint8_t>(buffer_).first(got);
    }

private:
    std::FILE *file_;
    std::vector<uint8_t> buffer_;
};

class OwnReader final : public RecordReader {
public:
    explicit OwnReader(std::unique_ptr<Source> source) : src_(std::move(source)) {}

    bool next(CaptureRecord &record) override {
        if (done_) return false;
        const bool ok = ng_ ? nextBlock(record) : nextPcap(record);
        if (!ok) done_ = true;
        return ok;
    }
    [[nodiscard]] std::string error() const override { return error_; }

    // Reads the file header; false (with an error) when it is none.
    bool start() {
        const auto head = src_->take(4);
        if (head.size() < 4) return fail("not a pcap or pcapng file");
        std::copy(head.begin(), head.end(), first_.begin());
        const uint32_t m = be(first_.data());
        if (m == 0xA1B2C3D4 || m == 0xA1B23C4D || m == 0xA1B2CD34) {
            big_ = true;
        } else if (m == 0xD4C3B2A1 || m == 0x4D3CB2A1 || m == 0x34CDB2A1) {
            big_ = false;
        } else if (m == 0x0A0D0D0A) {
            ng_ = true;
            pendingType_ = true;
            return true;
        } else {
            return fail("not a pcap or pcapng file");
        }
        modified_ = m == 0xA1B2CD34 || m == 0x34CDB2A1;
        nano_ = m == 0xA1B23C4D || m == 0x4D3CB2A1;
        const auto rest = src_->take(20);
        if (rest.size() < 20) return fail("the file header is cut short");
        // Files of version 2.2 and earlier (and DG/UX's 543.0) hold each
        // record's two lengths the other way round; in 2.3 either way (the
        // captured one is never the larger). libpcap reads them so.
        const uint16_t major = u16(rest.data());
        const uint16_t minor = u16(rest.data() + 2);
        if ((major == 2 && minor < 3) || (major == 543 && minor == 0)) lengths_ = Lengths::swapped;
        if (major == 2 && minor == 3) lengths_ = Lengths::maybeSwapped;
        // libpcap takes a modified-format Ethernet file's snapshot length as
        // 14 bytes longer than it says; read it so.
        const uint32_t link = u32(rest.data() + 16) & 0x03FFFFFF;
        const uint32_t snap = u32(rest.data() + 12);
        const bool longer = modified_ && link == 1 && snap != 0 && snap <= kMaxSnapLen;
        snapLen_ = snapshot(longer ? snap + 14 : snap);
        linkType_ = recordLinkType(link);
        return true;
    }

private:
    static uint32_t be(const uint8_t *p) {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    [[nodiscard]] uint32_t u32(const uint8_t *p) const {
        if (big_) return be(p);
        return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    [[nodiscard]] uint16_t u16(const uint8_t *p) const {
        return big_ ? static_cast<uint16_t>(p[0] << 8 | p[1])
                    : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
    // A file's snapshot length as libpcap takes it: none, or one past the
    // largest, is the largest.
    static uint32_t snapshot(uint32_t snapLen) {
        return snapLen == 0 || snapLen > kMaxSnapLen ? kMaxSnapLen : snapLen;
    }

    bool fail(const std::string &why) {
        error_ =
            "frame " + std::to_string(frame_ + 1) + ": damaged capture, reading stopped: " + why;
        return false;
    }

    bool emit(CaptureRecord &r, uint32_t link, std::span<const uint8_t> bytes, uint32_t snap,
              uint32_t origlen, uint64_t micros) {
        r.frame = ++frame_;
        r.linkType = link;
        r.bytes = bytes.first(std::min<size_t>(bytes.size(), snap));
        r.originalLength = std::max<uint32_t>(origlen, static_cast<uint32_t>(r.bytes.size()));
        r.timeMicroseconds = micros;
        return true;
    }

    bool nextPcap(CaptureRecord &r) {
        const size_t header = modified_ ? 24 : 16;
        const auto h = src_->take(header);
        if (h.empty()) return false;
        if (h.size() < header) return fail("a record header is cut short");
        const uint32_t sec = u32(h.data());
        const uint32_t frac = u32(h.data() + 4);
        uint32_t caplen = u32(h.data() + 8);
        uint32_t origlen = u32(h.data() + 12);
        if (lengths_ == Lengths::swapped || (lengths_ == Lengths::maybeSwapped && caplen > origlen))
            std::swap(caplen, origlen);
        if (caplen > kMaxSnapLen) return fail("a record longer than any snapshot length");
        const auto bytes = src_->take(caplen);
        if (bytes.size() < caplen) return fail("a record is cut short");
        const uint64_t micros = uint64_t{sec} * 1000000 + (nano_ ? frac / 1000 : frac);
        return emit(r, linkType_, bytes, snapLen_, origlen, micros);
    }

    struct Interface {
        uint32_t linkType;
        uint32_t snapLen;
        // Timestamps count units of 10^-decimal or 2^-binary seconds.
        bool binary = false;
        uint8_t exponent = 6;
        uint64_t offsetSeconds = 0;
    };

    [[nodiscard]] static uint64_t microsOf(const Interface &i, uint64_t units) {
        uint64_t micros = 0;
        if (i.binary) {
            const unsigned e = std::min<unsigned>(i.exponent, 63);
            micros = (units >> e) * 1000000 + ((units & ((uint64_t{1} << e) - 1)) * 1000000 >> e);
        } else if (i.exponent >= 6) {
            uint64_t div = 1;
            for (unsigned k = 6; k < i.exponent && div < UINT64_MAX / 10; ++k) div *= 10;
            micros = units / div;
        } else {
            uint64_t mul = 1;
            for (unsigned k = i.exponent; k < 6; ++k) mul *= 10;
            micros = units * mul;
        }
        return micros + i.offsetSeconds * 1000000;
    }

    // The interface description's options that place its timestamps.
    void readOptions(Interface &i, std::span<const uint8_t> options) const {
        while (options.size() >= 4) {
            const uint16_t code = u16(options.data());
            const uint16_t len = u16(options.data() + 2);
            const size_t padded = (size_t{len} + 3) / 4 * 4;
            if (code == 0 || padded > options.size() - 4) break;
            const uint8_t *v = options.data() + 4;
            if (code == 9 && len == 1) { // if_tsresol
                i.binary = (v[0] & 0x80) != 0;
                i.exponent = static_cast<uint8_t>(v[0] & 0x7F);
            } else if (code == 14 && len == 8) { // if_tsoffset
                const uint64_t hi = u32(big_ ? v : v + 4);
                const uint64_t lo = u32(big_ ? v + 4 : v);
                i.offsetSeconds = hi << 32 | lo;
            }
            options = options.subspan(4 + padded);
        }
    }

    // pcapng: section headers (each with its byte order and interfaces),
    // interface descriptions, and the three kinds of packet block.
    bool nextBlock(CaptureRecord &r) {
        for (;;) {
            // The block's type and length (and a section header's byte-order
            // mark, which says how to read its length).
            std::array<uint8_t, 12> head{};
            size_t have = 0;
            if (pendingType_) {
                std::copy(first_.begin(), first_.end(), head.begin());
                have = 4;
                pendingType_ = false;
            }
            const auto more = src_->take(8 - have);
            if (have == 0 && more.empty()) return false;
            if (have + more.size() < 8) return fail("a block is cut short");
            std::copy(more.begin(), more.end(), head.begin() + static_cast<ptrdiff_t>(have));
            size_t headLen = 8;
            if (be(head.data()) == 0x0A0D0D0A) {
                const auto mark = src_->take(4);
                if (mark.size() < 4) return fail("a block is cut short");
                std::copy(mark.begin(), mark.end(), head.begin() + 8);
                const uint32_t order = be(head.data() + 8);
                if (order == 0x1A2B3C4D)
                    big_ = true;
                else if (order == 0x4D3C2B1A)
                    big_ = false;
                else
                    return fail("a section header with no byte-order mark");
                interfaces_.clear();
                headLen = 12;
            }
            const uint32_t type = u32(head.data());
            const uint32_t total = u32(head.data() + 4);
            if (total < 12 || total < headLen + 4 || total % 4 != 0 || total > kMaxBlock)
                return fail("a block length that does not fit the file");
            // The block from its byte 8 (or 12) to its end.
            const auto rest = src_->take(total - headLen);
            if (rest.size() < total - headLen)
                return fail("a block length that does not fit the file");
            if (u32(rest.data() + rest.size() - 4) != total)
                return fail("a block whose two lengths differ");
            // The block's body, from its byte 8, without the trailing length.
            const std::span<const uint8_t> body =
                headLen == 8 ? rest.first(rest.size() - 4) : std::span<const uint8_t>{};
            if (type == 1) { // interface description
                if (body.size() < 8) return fail("an interface block is cut short");
                Interface i{recordLinkType(u16(body.data())), snapshot(u32(body.data() + 4))};
                readOptions(i, body.subspan(8));
                interfaces_.push_back(i);
            } else if (type == 6 || type == 2) { // enhanced packet; the obsolete packet block
                if (body.size() < 20) return fail("a packet block is cut short");
                const uint32_t id = type == 6 ? u32(body.data()) : u16(body.data());
                const uint32_t caplen = u32(body.data() + 12);
                if (id >= interfaces_.size()) return fail("a packet of an interface not described");
                if (caplen > body.size() - 20) return fail("a packet block is cut short");
                const Interface &i = interfaces_[id];
                // libpcap takes a pcap record longer than the snapshot length
                // as cut to it, but a pcapng packet as damage.
                if (caplen > i.snapLen)
                    return fail("a packet longer than its interface's snapshot length");
                const uint64_t units = uint64_t{u32(body.data() + 4)} << 32 | u32(body.data() + 8);
                return emit(r, i.linkType, body.subspan(20, caplen), i.snapLen,
                            u32(body.data() + 16), microsOf(i, units));
            } else if (type == 3) { // simple packet: interface 0
                if (body.size() < 4 || interfaces_.empty())
                    return fail("a simple packet block without its interface");
                const uint32_t origlen = u32(body.data());
                const size_t caplen = std::min<size_t>(origlen, body.size() - 4);
                const Interface &i = interfaces_[0];
                return emit(r, i.linkType, body.subspan(4, caplen), i.snapLen, origlen, 0);
            }
        }
    }

    enum class Lengths : uint8_t { inOrder, swapped, maybeSwapped };

    std::unique_ptr<Source> src_;
    std::array<uint8_t, 4> first_{};
    Lengths lengths_ = Lengths::inOrder;
    bool pendingType_ = false; // the first block's type was read by start()
    bool big_ = false;
    bool ng_ = false;
    bool modified_ = false;
    bool nano_ = false;
    bool done_ = false;
    uint32_t linkType_ = 0;
    uint32_t snapLen_ = kMaxSnapLen;
    uint64_t frame_ = 0;
    std::vector<Interface> interfaces_;
    std::string error_;
};

// A reader that has nothing but the error of a file it could not start.
class FailedReader final : public RecordReader {
public:
    explicit FailedReader(std::string error) : error_(std::move(error)) {}
    bool next(CaptureRecord & /*record*/) override { return false; }
    [[nodiscard]] std::string error() const override { return error_; }

private:
    std::string error_;
};

std::unique_ptr<RecordReader> started(std::unique_ptr<Source> source) {
    auto reader = std::make_unique<OwnReader>(std::move(source));
    if (!reader->start()) return std::make_unique<FailedReader>(reader->error());
    return reader;
}

} // namespace

std::unique_ptr<RecordReader> readCaptureRecords(std::span<const uint8_t> file) {
    return started(std::make_unique<MemorySource>(file));
}

std::unique_ptr<RecordReader> readCaptureStream(std::FILE *file) {
    return started(std::make_unique<FileSource>(file));
}

} // namespace ruvedaz::scan
