// SPDX-License-Identifier: MIT
// Capture files as a sequence of records. The libpcap reader is one source;
// a front end without libpcap (a WebAssembly build) implements RecordReader
// over its own parser, and everything after the records (link layers, IP,
// UDP, TCP) is the same code for both.
#ifndef RUVEDAZ_CAPTURE_READER_H
#define RUVEDAZ_CAPTURE_READER_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace ruvedaz::scan {

struct CaptureRecord {
    uint64_t frame = 0;             // numbered from 1 in file order, as Wireshark shows them
    uint32_t linkType = 0;          // LINKTYPE_* of the interface that captured it
    std::span<const uint8_t> bytes; // the captured bytes, valid until the next record
    uint32_t originalLength = 0;    // the frame's length on the wire, at least bytes.size()
    uint64_t timeMicroseconds = 0;  // when it was captured, since 1970; 0 when unknown
};

class RecordReader {
public:
    RecordReader() = default;
    RecordReader(const RecordReader &) = delete;
    RecordReader &operator=(const RecordReader &) = delete;
    virtual ~RecordReader() = default;

    // The next record; false at the end of the capture or where it is
    // damaged. After false, error() is empty for a clean end, or else one
    // message that names the frame where reading stopped.
    virtual bool next(CaptureRecord &record) = 0;
    [[nodiscard]] virtual std::string error() const = 0;
};

// True when the bytes start like a pcap file (either byte order, microsecond
// or nanosecond timestamps, and the modified format libpcap also reads) or a
// pcapng section header. Four bytes decide pcap; pcapng needs twelve (the
// block type and its byte-order magic); fewer bytes than that give false.
bool looksLikeCapture(std::span<const uint8_t> firstBytes);

// Whether this build reads capture files (it does when libpcap was found).
bool captureFilesSupported();

// A reader of a pcap or pcapng file through libpcap. On failure to open it
// returns null and sets error to a message naming the file; in a build
// without libpcap it always does that, with a message saying so.
std::unique_ptr<RecordReader> openCaptureFile(const std::string &path, std::string &error);

} // namespace ruvedaz::scan

#endif
