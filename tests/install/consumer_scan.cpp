// SPDX-License-Identifier: MIT
// The installed scanner: a blob among other bytes is found where it is.
#include <cstdio>
#include <string>
#include <vector>

#include <ruvedaz.h>
#include <ruvedaz/scan.hpp>

// Encodes one blob at offset 100 of a 300-byte filler buffer and expects the scanner to report
// exactly that one, verified, with the encoder's length.
int main() {
    std::string text = "{\"a\":\"1\",\"c\":";
    // The encoder writes past the 13 bytes it is given.
    text.resize(text.size() + RUVEDAZ_CHK_ROOM);
    const unsigned char key[4] = {1, 2, 3, 4};
    std::vector<unsigned char> data(300, 0xEE);
    const int32_t len = QX_encodeBkData(reinterpret_cast<unsigned char *>(text.data()), 13, key, 4,
                                        data.data() + 100);
    const std::vector<ruvedaz::scan::Finding> found = ruvedaz::scan::scanBytes(data);
    // The size test comes first, so found[0] is not read when empty.
    if (found.size() != 1 || found[0].offset != 100 ||
        found[0].length != static_cast<uint64_t>(len) || !found[0].verified) {
        std::fprintf(stderr, "consumer_scan: %zu findings\n", found.size());
        return 1;
    }
    return 0;
}
