// SPDX-License-Identifier: MIT
// Scanning capture files: every UDP datagram and every direction of every
// TCP connection in a pcap or pcapng file, through the scanner.
//
// Findings in a capture carry, beyond what the scanner gives:
//   flow    "tcp 10.0.0.1:5000 > 10.0.0.2:80" (IPv6 addresses in brackets,
//           "udp ..." for datagrams): transport, source, direction,
//           destination;
//   offset  for TCP, into that direction's stream, from 0 at the first
//           byte after the SYN (or at the first byte the capture holds, when
//           it starts after the handshake): the relative sequence number a
//           packet analyser shows, minus one. Bytes missing from the capture
//           count. For UDP, into the datagram's payload;
//   frame   the number, from 1 as in Wireshark, of the frame that carried
//           the finding's first byte (for TCP, the first copy that did).
// keySourceOffset, for a key from a seed, is translated the same way.
//
// Streams: the payload of each UDP datagram is a stream of its own, yet a
// seed in one datagram gives the key for messages in the later datagrams of
// its flow (the seed's offset is then in its own datagram). TCP payload is
// put back in sequence order per direction: retransmitted and overlapping
// bytes are taken once, out-of-order segments are held (up to 8 MiB per
// direction), and missing bytes are a gap, never glued over. A TCP
// direction is scanned whole when it closes, or as it comes once it is
// longer than 256 KiB; short streams and datagrams share one scanner, which
// is replaced whenever it finds a seed, so that no seed serves an unrelated
// flow.
//
// A seed in one direction gives the key for messages in the other direction
// of its conversation too (the usual exchange: one side sends the seed, both
// encode under its key): when the first pass over the capture found such
// seeds, a second pass looks for messages under their keys in the opposite
// direction. Such a message has keySource seed, keyFromOtherDirection and,
// as keySourceOffset, the offset of the seed in the other direction's
// stream; it comes after the findings of the first pass.
//
// Keys of the capture's time: unless ScanOptions::keyWindow names a window
// (or captureKeyWindow is off), the scan also tries the keys of every second
// from 24 hours before the earliest frame to the latest (a pass over the
// records first finds them). A message found under such a key makes it a
// key of its own stream only.
#ifndef RUVEDAZ_CAPTURE_CAPTURE_H
#define RUVEDAZ_CAPTURE_CAPTURE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruvedaz/scan.hpp"
#include "capture/flows.h"
#include "capture/reader.h"

namespace ruvedaz::scan {

struct CaptureResult {
    uint64_t frames = 0; // records read
    // Empty when the whole capture was read. Otherwise one message saying
    // where reading stopped and why, starting with the frame ("frame 7:
    // damaged capture, ...", "frame 1: link type 147 ...") or, for a file
    // that could not be opened, with its path. The findings up to that
    // point have been delivered.
    std::string error;
    // Plain sentences about what was read but not scanned: IP fragments of
    // datagrams never completed, malformed headers, gaps in TCP streams,
    // frames cut short.
    std::vector<std::string> notes;
    // The window whose keys were tried: the one asked for, or the capture's
    // own; none when neither was (or the frames span more than the maximum).
    std::optional<KeyWindow> keyWindow;
    // Where keyWindow came from, or why there is none: the front ends tell
    // the user which of these it was.
    enum class WindowOrigin {
        asked,   // ScanOptions::keyWindow
        frames,  // the capture's own, from its frames' times
        off,     // none asked, and captureKeyWindow off
        untimed, // no frame carries a time
        tooLong, // the frames span more than the maximum (a note says so)
    };
    WindowOrigin windowOrigin = WindowOrigin::off;
    // The most bytes of TCP streams queued at once for their scanners on
    // the pool (0 with one job). At most 512 KiB per stream with a scanner
    // of its own, which the memory budget counts.
    size_t peakQueued = 0;
};

// Bounds on what a scan holds; the defaults suit any capture.
struct CaptureLimits {
    // Out-of-order TCP bytes, fragmented datagrams, idle connections, and
    // the memory budget of the whole reading (flows.memoryBudget).
    FlowLimits flows;
    // UDP flows with a scanner of their own (a seed was found in them) at a
    // time; one more takes it from the flow used longest ago.
    size_t datagramScanners = 256;
};

// Scans the capture at path (pcap or pcapng, through libpcap). Findings
// go to the sink as the streams they belong to are scanned, in offset
// order within a stream. Throws std::invalid_argument for options
// StreamScanner rejects, before anything is read.
CaptureResult scanCapture(const std::string &path, const ScanOptions &options,
                          const FindingSink &sink, const CaptureLimits &limits = {});

// The same over records from another reader: open is called once per pass
// (once or twice) and gives a reader at the first record, or null with an
// error message.
using RecordReaderFactory = std::function<std::unique_ptr<RecordReader>(std::string &error)>;
CaptureResult scanCaptureRecords(const RecordReaderFactory &open, const ScanOptions &options,
                                 const FindingSink &sink, const CaptureLimits &limits = {});

// Which key window a scan tried, or why none, for people: "keys of the
// capture's time tried: 2026-12-20T21:00:00Z..2026-12-21T22:00:00Z". Empty
// where a note of the result already says it (the frames span too long) or
// no frame was read (the error says why).
std::string describeKeyWindow(const CaptureResult &result);

} // namespace ruvedaz::scan

#endif
