// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets.
#ifndef RUVEDAZ_FUZZ_SUPPORT_H
#define RUVEDAZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// A broken property is a finding: abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            (void)std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Declared here so that this header stands alone.
namespace ruvedaz::detail {}

namespace ruvedaz::fuzz {

// The library's internals, which these tests reach past the C interface.
using namespace ruvedaz::detail; // NOLINT(google-build-using-namespace)

using Bytes = std::vector<uint8_t>;

// A buffer with guard bytes on both sides inside one heap block: writes just
// outside the buffer show in the guards, writes further away in AddressSanitizer's
// redzones. The offset moves the data off any alignment the kernels might assume.
class Guarded {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;

    explicit Guarded(size_t size, size_t offset = 0, uint8_t fill = kFill)
        : offset_(offset % 32), size_(size), fill_(fill),
          block_(kGuard + offset_ + size + kGuard, fill) {}
    Guarded(const uint8_t *content, size_t n, size_t room, size_t offset = 0)
        : Guarded(n + room, offset) {
        if (n != 0) std::memcpy(data(), content, n);
    }

    uint8_t *data() { return block_.data() + kGuard + offset_; }
    [[nodiscard]] size_t size() const { return size_; }
    uint8_t &operator[](size_t i) { return data()[i]; }

    // The whole block, guards included, and the index of data()[0] in it.
    [[nodiscard]] const Bytes &block() const { return block_; }
    [[nodiscard]] size_t start() const { return kGuard + offset_; }

    // True when every byte outside data()[from .. to), guards included, still
    // holds the fill it was made with.
    [[nodiscard]] bool filledOutside(size_t from, size_t to) const {
        const size_t lo = kGuard + offset_ + from;
        const size_t hi = kGuard + offset_ + to;
        for (size_t i = 0; i < block_.size(); ++i)
            if ((i < lo || i >= hi) && block_[i] != fill_) return false;
        return true;
    }
    [[nodiscard]] bool untouched() const { return filledOutside(0, 0); }

private:
    size_t offset_;
    size_t size_;
    uint8_t fill_;
    Bytes block_;
};

} // namespace ruvedaz::fuzz

#endif
