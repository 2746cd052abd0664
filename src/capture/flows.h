// SPDX-License-Identifier: MIT
// From frames to transport streams: each UDP datagram's payload is a stream
// of its own; each direction of a TCP connection is one stream, its payload
// put back in sequence order. Streams are handed to a StreamEvents, which
// the scanner adapter (capture.cpp) and the tests implement.
#ifndef RUVEDAZ_CAPTURE_FLOWS_H
#define RUVEDAZ_CAPTURE_FLOWS_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/reader.h"
#include "capture/packet.h"

namespace ruvedaz::scan {

struct StreamInfo {
    // "tcp 10.0.0.1:5000 > 10.0.0.2:80", "udp [2001:db8::1]:53 > [2001:db8::2]:5353".
    std::string flow;
    // The same for both directions of a TCP connection, or of the UDP
    // datagrams between two endpoints; direction 0 or 1 tells them apart.
    uint64_t conversation = 0;
    unsigned direction = 0;
    bool datagram = false; // a UDP datagram's payload, all in one data call
};

// What the streams look like to their consumer. Within a stream, positions
// only grow: a chunk starts at or after the end of the one before, and a
// chunk that starts after it follows bytes the capture does not have (a
// gap). A TCP stream's position counts from 0 at the first byte after the
// SYN, or at the first byte seen when the capture starts after the
// handshake (a packet analyser's relative sequence number minus one), so a
// gap's length is exactly the missing bytes'.
class StreamEvents {
public:
    StreamEvents() = default;
    StreamEvents(const StreamEvents &) = delete;
    StreamEvents &operator=(const StreamEvents &) = delete;
    virtual ~StreamEvents() = default;

    // A new stream; ids are never reused.
    virtual void open(uint64_t stream, const StreamInfo &info) = 0;
    // Bytes at a position, first carried by the given frame. The bytes live
    // only during the call.
    virtual void data(uint64_t stream, uint64_t position, std::span<const uint8_t> bytes,
                      uint64_t frame) = 0;
    // No more bytes for this stream.
    virtual void close(uint64_t stream) = 0;
};

// What reading a capture may hold. Everything that grows with the input is
// under one of these bounds.
struct FlowLimits {
    // Out-of-order TCP data held per direction while a hole before it may
    // still be filled, counted with each held segment's own bookkeeping (so
    // that segments cut to nothing count too); beyond this the hole becomes
    // a gap.
    size_t pendingBytes = size_t{8} << 20;
    // IP datagrams being put together from their fragments at a time; one
    // more drops the one begun longest ago.
    size_t fragmentedDatagrams = 1024;
    // A TCP connection or UDP flow with no frame for this long, in the
    // capture's own time, is closed; 0 never closes one for being idle.
    uint64_t idleMicroseconds = uint64_t{300} * 1000000;
    // All that reading the capture holds at once: connections and flows,
    // out-of-order segments, fragments, and the bytes of each open TCP
    // stream its consumer keeps (up to streamHold each). Past it, the
    // connection or flow idle longest is closed early, and then the
    // datagram whose fragments began longest ago is dropped.
    size_t memoryBudget = size_t{128} << 20;
    // What the consumer keeps of an open TCP stream at most, counted in the
    // budget as twice its bytes (a vector's growth) up to this.
    size_t streamHold = size_t{512} << 10;
};

// Counts of what was read and what was left out, for the notes of a scan.
struct FlowStats {
    uint64_t frames = 0;
    uint64_t tcpSegments = 0;
    uint64_t udpDatagrams = 0;
    uint64_t reassembled = 0;   // IP datagrams put together from fragments
    uint64_t fragmentsLost = 0; // fragments of datagrams never completed
    uint64_t firstLostFragmentFrame = 0;
    uint64_t malformed = 0;
    uint64_t firstMalformedFrame = 0;
    uint64_t cutFrames = 0; // frames with fewer payload bytes than their headers declare
    uint64_t gaps = 0;
    uint64_t gapBytes = 0;
    uint64_t firstGapFrame = 0;  // the frame after the first gap
    uint64_t duplicateBytes = 0; // retransmitted or overlapping bytes taken once
    uint64_t idleClosed = 0;     // connections closed for being idle
    uint64_t budgetClosed = 0;   // connections and flows closed early for the memory budget
    uint64_t firstBudgetFrame = 0;
    uint64_t budgetFragments = 0; // fragments dropped for the memory budget
    uint64_t resetsIgnored = 0;   // RSTs whose sequence number lay outside the window
    uint64_t firstIgnoredResetFrame = 0;
    size_t peakMemory = 0; // the most held at once, as the budget counts it
};

class FlowDecoder {
public:
    explicit FlowDecoder(StreamEvents &events, const FlowLimits &limits = {});
    FlowDecoder(const FlowDecoder &) = delete;
    FlowDecoder &operator=(const FlowDecoder &) = delete;
    ~FlowDecoder();

    // One frame. False when its link type is one decodePacket does not know;
    // the frame is then not read.
    bool record(const CaptureRecord &record);
    // The end of the capture: every held segment is delivered (across gaps)
    // and every open stream closed.
    void finish();

    [[nodiscard]] const FlowStats &stats() const { return stats_; }
    // What is held now, as the budget counts it.
    [[nodiscard]] size_t memory() const { return memory_; }
    // TCP connections and UDP flows held now.
    [[nodiscard]] size_t connections() const { return live_.size(); }

private:
    struct Direction;
    struct Connection;
    struct Closed;
    struct FlowKey;
    struct FlowKeyHash {
        size_t operator()(const FlowKey &k) const;
    };

    struct FragmentKey;
    struct FragmentKeyHash {
        size_t operator()(const FragmentKey &k) const;
    };
    struct Reassembly;
    using Connections = std::list<Connection>;
    static const size_t kConnectionCost; // what the budget counts for one
    static const size_t kClosedCost;
    using Fragments = std::list<Reassembly>;

    void fragment(const Packet &p, uint64_t frame);
    void dropFragments(Fragments::iterator r);
    void tcp(const Packet &p, uint64_t frame);
    void udp(const Packet &p, uint64_t frame);
    Connection *connectionFor(const FlowKey &key, bool create);
    void segment(Connection &c, int dir, const Packet &p, uint64_t frame);
    [[nodiscard]] static bool resetInWindow(const Connection &c, int dir, const Packet &p);
    void deliver(Direction &d, uint64_t position, std::span<const uint8_t> bytes, uint32_t missing,
                 uint64_t frame);
    void drain(Direction &d);
    void skipTo(Direction &d, uint64_t position);
    void acknowledged(Direction &d, uint32_t ack);
    void closeDirection(Direction &d);
    void closeConnection(Connection &c);
    void retire(Connections::iterator it);
    void expire(uint64_t now);
    void keepToBudget(uint64_t frame);
    void charge(size_t bytes);
    void release(size_t bytes);
    void openStream(Connection &c, Direction &d);
    static FlowKey keyOf(const Packet &p, bool &srcLow);

    StreamEvents &events_;
    FlowLimits limits_;
    FlowStats stats_;
    uint64_t nextStream_ = 1;
    uint64_t nextConversation_ = 1;
    uint64_t nextOrder_ = 0;
    uint64_t now_ = 0; // the latest capture time seen
    size_t memory_ = 0;
    // TCP connections and UDP flows, the one with the oldest frame first.
    Connections live_;
    std::unordered_map<FlowKey, Connections::iterator, FlowKeyHash> connections_;
    // Connections closed lately, so that a late retransmission or a
    // connection that goes on after it was closed early is placed right.
    std::unordered_map<FlowKey, std::unique_ptr<Closed>, FlowKeyHash> closed_;
    std::list<FlowKey> closedOrder_;
    Fragments fragmentOrder_; // the one begun longest ago first
    std::unordered_map<FragmentKey, Fragments::iterator, FragmentKeyHash> fragments_;
};

} // namespace ruvedaz::scan

#endif
