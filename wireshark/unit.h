// SPDX-License-Identifier: MIT
// What the dissector shows of one piece of payload (a datagram, a TCP
// segment, or segments Wireshark reassembled): the scanner's findings in it,
// and where a blob or message begins that needs more bytes. C++ stays on
// this side; the dissector gets plain structures in the packet's memory
// pool, so that Wireshark's exceptions (longjmp) never cross C++ frames.
#ifndef RUVEDAZ_WIRESHARK_UNIT_H
#define RUVEDAZ_WIRESHARK_UNIT_H

#include <cstddef>
#include <cstdint>

#include <epan/wmem_scopes.h>

namespace ruvedaz::wireshark {

enum class Source { blobHeader, seedHere, seedEarlier, user, time };

struct Key {
    const uint8_t *bytes;
    uint32_t length;
};

struct Shown {
    int kind; // ruvedaz::scan::FindingKind
    uint32_t offset;
    uint32_t length;
    Key key;
    Source source;
    bool verified;
    int64_t seedEpoch;   // seeds: seconds since 1970 UTC
    const uint8_t *text; // blobs and messages: the decoded bytes
    uint32_t textLength;
    bool hasStated; // the text states a check value in the form completion writes
    int32_t stated;
    bool hasComputed; // the text has a check member: the value its bytes give
    int32_t computed;
};

struct Unit {
    Shown *findings = nullptr; // in offset order
    size_t count = 0;
    // The least offset at which a blob or message has begun that the bytes
    // end too early to decide, or -1.
    int64_t openFrom = -1;
    // A Bk header at offset 0 whose key length is odd (1 to 15), or 0.
    int oddBlobKeyLength = 0;
};

// Scans bytes[0 .. length) under the user's keys and the keys of seeds seen
// earlier in the conversation; everything it returns lives in pool. False
// when the scan could not run (memory).
bool examine(const uint8_t *bytes, size_t length, const Key *userKeys, size_t userCount,
             const Key *seedKeys, size_t seedCount, size_t maxFindingLen, wmem_allocator_t *pool,
             Unit &out) noexcept;

} // namespace ruvedaz::wireshark

#endif
