// SPDX-License-Identifier: MIT
// Capture files as a sequence of records, from libpcap where the build has
// it and from this project's own reader otherwise (and in the WebAssembly
// module, which reads from memory). Everything after the records (link
// layers, IP, UDP, TCP) is the same code for both.
#ifndef RUVEDAZ_CAPTURE_READER_H
#define RUVEDAZ_CAPTURE_READER_H

#include <cstdint>
#include <cstdio>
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

// A reader of a pcap or pcapng file: through libpcap where the build has
// it, otherwise through readCaptureStream. On failure to open it returns
// null and sets error to a message naming the file.
std::unique_ptr<RecordReader> openCaptureFile(const std::string &path, std::string &error);

// The link type of a file's header or interface, as records carry it: 12
// and 14, raw IP in the files of some systems, are raw IP (kLinkRaw), as
// libpcap reads them.
uint32_t recordLinkType(uint32_t fileLinkType);

// This project's own reader (pcap_file.cpp): the records libpcap gives for
// the same file, and also pcapng files whose interfaces differ in link type.
// Over a whole capture in memory, which must outlive the reader (a record's
// bytes then lie in it); or over an open file, which the reader closes.
// Damage (a cut record, a block length that does not add up, no capture at
// all) ends the records with an error that names the frame.
std::unique_ptr<RecordReader> readCaptureRecords(std::span<const uint8_t> file);
std::unique_ptr<RecordReader> readCaptureStream(std::FILE *file);

// libpcap's reader over an open file, which it closes; null with an error
// when libpcap does not take it, or in a build without libpcap.
std::unique_ptr<RecordReader> readCaptureStreamWithLibpcap(std::FILE *file, std::string &error);

} // namespace ruvedaz::scan

#endif
