// SPDX-License-Identifier: MIT
// Reads of an open regular file at offsets of the caller's choosing, which
// several threads may make at once: the scanner's jobs read their own parts
// of a file, and no thread copies every byte before the others see it.
#ifndef RUVEDAZ_SCAN_FILE_READER_H
#define RUVEDAZ_SCAN_FILE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ruvedaz::scan::detail {

class FileReader {
public:
    // The file that f is open on; not closed here.
    explicit FileReader(std::FILE *f);

    // False for anything but a regular file (a pipe, a terminal, a device),
    // and where this system has no reads at an offset: such input is read
    // as a stream.
    [[nodiscard]] bool positional() const { return positional_; }
    // Its size when it was opened; it may grow or shrink since.
    [[nodiscard]] uint64_t size() const { return size_; }

    // Up to len bytes at offset into out; fewer only at the end of the
    // file. Throws std::system_error when the system reports an error.
    size_t readAt(uint64_t offset, uint8_t *out, size_t len) const;

private:
    std::FILE *file_;
    bool positional_ = false;
    uint64_t size_ = 0;
};

} // namespace ruvedaz::scan::detail

#endif
