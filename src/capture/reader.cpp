// SPDX-License-Identifier: MIT
#include "capture/reader.h"

#include "capture/packet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef RUVEDAZ_HAVE_PCAP
#include <pcap/pcap.h>
#endif

namespace ruvedaz::scan {

bool looksLikeCapture(std::span<const uint8_t> firstBytes) {
    const std::span<const uint8_t> b = firstBytes;
    if (b.size() < 4) return false;
    const auto magic = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                       static_cast<uint32_t>(b[2]) << 8 | b[3];
    switch (magic) {
    case 0xA1B2C3D4: // microseconds
    case 0xD4C3B2A1:
    case 0xA1B23C4D: // nanoseconds
    case 0x4D3CB2A1:
    case 0xA1B2CD34: // the modified format
    case 0x34CDB2A1: return true;
    default: break;
    }
    // A section header block: its type reads the same in both byte orders,
    // and the byte-order magic after the block length gives the order.
    if (magic != 0x0A0D0D0A || b.size() < 12) return false;
    const auto order = static_cast<uint32_t>(b[8]) << 24 | static_cast<uint32_t>(b[9]) << 16 |
                       static_cast<uint32_t>(b[10]) << 8 | b[11];
    return order == 0x1A2B3C4D || order == 0x4D3C2B1A;
}

#ifdef RUVEDAZ_HAVE_PCAP

namespace {

class PcapReader final : public RecordReader {
public:
    PcapReader(pcap_t *handle, std::unique_ptr<char[]> buffer)
        : buffer_(std::move(buffer)), handle_(handle) {
        // DLT_RAW and DLT_LOOP have numbers of their own on some systems;
        // the rest of the reader speaks the file's LINKTYPE numbers.
        const int dlt = pcap_datalink(handle_);
        if (dlt == DLT_RAW)
            linkType_ = kLinkRaw;
        else if (dlt == DLT_LOOP)
            linkType_ = kLinkLoop;
        else
            linkType_ = recordLinkType(static_cast<uint32_t>(dlt));
    }
    PcapReader(const PcapReader &) = delete;
    PcapReader &operator=(const PcapReader &) = delete;
    ~PcapReader() override { pcap_close(handle_); }

    bool next(CaptureRecord &record) override {
        if (done_) return false;
        pcap_pkthdr *header = nullptr;
        const u_char *data = nullptr;
        const int r = pcap_next_ex(handle_, &header, &data);
        if (r == 1) {
            record.frame = ++frame_;
            record.linkType = linkType_;
            record.bytes = {data, header->caplen};
            record.originalLength = header->len < header->caplen ? header->caplen : header->len;
            // libpcap gives microseconds unless asked for more.
            record.timeMicroseconds = static_cast<uint64_t>(header->ts.tv_sec) * 1000000 +
                                      static_cast<uint64_t>(header->ts.tv_usec);
            return true;
        }
        done_ = true;
        if (r != PCAP_ERROR_BREAK)
            error_ = "frame " + std::to_string(frame_ + 1) +
                     ": damaged capture, reading stopped: " + pcap_geterr(handle_);
        return false;
    }
    [[nodiscard]] std::string error() const override { return error_; }

private:
    std::unique_ptr<char[]> buffer_; // the file's stdio buffer, freed after pcap_close
    pcap_t *handle_;
    uint32_t linkType_ = 0;
    uint64_t frame_ = 0;
    bool done_ = false;
    std::string error_;
};

std::unique_ptr<RecordReader> withLibpcap(std::FILE *file, std::unique_ptr<char[]> buffer,
                                          std::string &error) {
    char message[PCAP_ERRBUF_SIZE] = {};
    pcap_t *handle = pcap_fopen_offline(file, message);
    if (handle == nullptr) {
        std::fclose(file);
        error = message;
        return nullptr;
    }
    return std::make_unique<PcapReader>(handle, std::move(buffer));
}

} // namespace

std::unique_ptr<RecordReader> readCaptureStreamWithLibpcap(std::FILE *file, std::string &error) {
    return withLibpcap(file, nullptr, error);
}

#else

std::unique_ptr<RecordReader> readCaptureStreamWithLibpcap(std::FILE *file, std::string &error) {
    std::fclose(file);
    error = "this build has no libpcap";
    return nullptr;
}

#endif

std::unique_ptr<RecordReader> openCaptureFile(const std::string &path, std::string &error) {
    // The file is opened here, with a stdio buffer of 1 MiB: libpcap reads
    // each record's header and bytes in two small reads, which with the
    // default buffer (C libraries take the file system's block size) cost
    // one system call per few kilobytes, as much time as the scan itself.
    constexpr size_t kBuffer = size_t{1} << 20;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": cannot open: " + std::strerror(errno);
        return nullptr;
    }
    auto buffer = std::make_unique<char[]>(kBuffer);
    std::setvbuf(file, buffer.get(), _IOFBF, kBuffer);
#ifdef RUVEDAZ_HAVE_PCAP
    std::string message;
    auto reader = withLibpcap(file, std::move(buffer), message);
    if (!reader) error = path + ": not a capture libpcap can read: " + message;
    return reader;
#else
    // The buffer must outlive the file, which the reader closes.
    struct Buffered final : RecordReader {
        std::unique_ptr<char[]> buffer;
        std::unique_ptr<RecordReader> inner;
        bool next(CaptureRecord &r) override { return inner->next(r); }
        [[nodiscard]] std::string error() const override { return inner->error(); }
    };
    auto reader = std::make_unique<Buffered>();
    reader->buffer = std::move(buffer);
    reader->inner = readCaptureStream(file);
    return reader;
#endif
}

} // namespace ruvedaz::scan
