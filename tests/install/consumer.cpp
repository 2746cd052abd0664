// SPDX-License-Identifier: MIT
// The C++ interface from a consumer that sets no language standard: the
// package's targets bring the C++20 that ruvedaz.hpp needs.
#include <cstdio>
#include <cstring>

#include <ruvedaz.hpp>

#include "vectors/known_answers.h"

int main() {
    const ruvedaz::Key key{std::span<const std::uint8_t>(kStreamKey)};
    const std::vector<std::uint8_t> cipher =
        ruvedaz::encode(std::span<const std::uint8_t>(kStreamPlain), key);
    if (cipher.size() != sizeof kStreamCipher ||
        std::memcmp(cipher.data(), kStreamCipher, sizeof kStreamCipher) != 0) {
        std::fprintf(stderr, "consumer: wrong encoding\n");
        return 1;
    }
    std::printf("consumer: ruvedaz %s works\n", RUVEDAZ_VERSION_STRING);
    return 0;
}
