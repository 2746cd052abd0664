// SPDX-License-Identifier: MIT
// Helpers shared by the native tests.
#ifndef RUVEDAZ_TESTS_SUPPORT_H
#define RUVEDAZ_TESTS_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

// Declared here so that this header stands alone.
namespace ruvedaz::detail {}

namespace ruvedaz::test {

// The library's internals, which these tests reach past the C interface.
using namespace ruvedaz::detail; // NOLINT(google-build-using-namespace)

using Bytes = std::vector<uint8_t>;

// A buffer with guard bytes on both sides, to catch any write outside the
// bytes a call may touch.
class Guarded {
public:
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kFill = 0xA5;

    explicit Guarded(size_t size, uint8_t fill = kFill)
        : storage_(size + 2 * kGuard, fill), size_(size), fill_(fill) {}
    Guarded(const Bytes &content, size_t extra) : Guarded(content.size() + extra) {
        std::copy(content.begin(), content.end(), data());
    }

    uint8_t *data() { return storage_.data() + kGuard; }
    [[nodiscard]] size_t size() const { return size_; }
    uint8_t &operator[](size_t i) { return data()[i]; }
    [[nodiscard]] Bytes bytes(size_t from, size_t to) const {
        return Bytes(storage_.begin() + static_cast<ptrdiff_t>(kGuard + from),
                     storage_.begin() + static_cast<ptrdiff_t>(kGuard + to));
    }

    // True when the guards are intact and the buffer's bytes from `from` on
    // still hold the fill.
    [[nodiscard]] bool untouchedFrom(size_t from) const {
        for (size_t i = 0; i < kGuard; ++i)
            if (storage_[i] != fill_) return false;
        for (size_t i = kGuard + from; i < storage_.size(); ++i)
            if (storage_[i] != fill_) return false;
        return true;
    }
    [[nodiscard]] bool guardsIntact() const { return untouchedFrom(size_); }

private:
    Bytes storage_;
    size_t size_;
    uint8_t fill_;
};

inline Bytes randomBytes(std::mt19937 &rng, size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(n);
    for (auto &b : out) b = static_cast<uint8_t>(byte(rng));
    return out;
}

inline Bytes toBytes(const char *s) {
    Bytes out;
    for (; *s != 0; ++s) out.push_back(static_cast<uint8_t>(*s));
    return out;
}

} // namespace ruvedaz::test

#endif
