// SPDX-License-Identifier: MIT
// Writes the capture that the documents' examples scan, as a capture tool
// would (through libpcap's dump API):
//   example_capture FILE
// One TCP connection from 10.0.0.1:40000 to 10.0.0.2:7000: the client sends
// a KeySeed and a message under its key, the server answers under a key the
// two agreed on beforehand, "0123456789:;" (hex 303132333435363738393a3b),
// and the client then sends a Bk blob among other bytes. Every message is
// member text, so every finding verifies. The seed's time lies years from
// the frames' times, so that no key of the capture's own time window
// decodes anything here.
#include <array>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ruvedaz.hpp>

#include "capture_fixtures.h"

namespace {

using namespace ruvedaz::test; // NOLINT(google-build-using-namespace)

// The KeySeed of the README's session: 2026-12-20 22:25:10 UTC.
constexpr std::array<uint8_t, 10> kSeed = {0x00, 0x08, 0x7e, 0x61, 0x00,
                                           0x0b, 0x14, 0x16, 0x19, 0x0a};

std::string message(std::string_view memberText, const ruvedaz::Key &key) {
    return ruvedaz::encode(ruvedaz::complete(memberText), key);
}

// Writes the connection into path; 0, or 1 when the file cannot be written.
int writeCapture(const char *path) {
    const ruvedaz::Key seedKey =
        ruvedaz::deriveKey(ruvedaz::KeySeed(std::span<const uint8_t>(kSeed)));
    const std::string agreedBytes = "0123456789:;";
    const ruvedaz::Key agreed(std::vector<uint8_t>(agreedBytes.begin(), agreedBytes.end()));
    const ruvedaz::Key blobKey(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
    const std::vector<uint8_t> blob = ruvedaz::encodeBk(R"({"user":"alice","chk":)", blobKey).blob;
    const std::vector<std::pair<size_t, std::string>> pieces = {
        {0, std::string(kSeed.begin(), kSeed.end())},
        {0, message(R"({"hello":"server","chk":)", seedKey)},
        {1, message(R"({"status":"ready","chk":)", agreed)},
        {0, "HEAD " + std::string(blob.begin(), blob.end()) + " TAIL"},
    };

    CaptureFile file(path, dltOf(kEthernet));
    if (!file.ok()) {
        std::fprintf(stderr, "example_capture: cannot write '%s'\n", path);
        return 1;
    }
    TcpConversation conv(file, kEthernet, ipv4(10, 0, 0, 1), 40000, ipv4(10, 0, 0, 2), 7000);
    conv.handshake();
    std::array<uint32_t, 2> at{};
    for (const auto &[side, bytes] : pieces) {
        conv.send(side, at[side], bytes);
        at[side] += static_cast<uint32_t>(bytes.size());
        conv.ack(1 - side, at[side]);
    }
    conv.fin(0, at[0]);
    conv.fin(1, at[1]);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: example_capture FILE\n");
        return 2;
    }
    try {
        return writeCapture(argv[1]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "example_capture: %s\n", e.what());
        return 1;
    }
}
