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
    uint64_t dropped_ = 0;
};

// A regular file mapped whole, read-only, while no other process may change
// it. On Linux it holds a read lease on the file, which the system breaks
// for an open for writing or a truncation: that waits until the lease is
// released (or the system's lease-break time has passed, 45 s by default),
// so the mapped bytes stay as they are while intact() says so, and a file
// that shrinks cannot fault the process. Elsewhere, and where the lease or
// the mapping cannot be had (a file open for writing, a file system
// without leases, a file the caller does not own, a 32-bit address space),
// data() is null and the file is read with FileReader::readAt.
class FileMapping {
public:
    explicit FileMapping(std::FILE *f);
    ~FileMapping();
    FileMapping(const FileMapping &) = delete;
    FileMapping &operator=(const FileMapping &) = delete;

    [[nodiscard]] const uint8_t *data() const { return data_; }
    // Its size when it was mapped, under the lease.
    [[nodiscard]] uint64_t size() const { return size_; }
    // No process waits to change the file: its bytes stay until the next
    // call. A system call; once false, the caller stops reading the
    // mapping and releases it.
    [[nodiscard]] bool intact() const;
    // Lets go of the pages before offset upTo, which the caller reads no
    // more: the process then holds about what it would have read into its
    // own buffer, not the whole file.
    void drop(uint64_t upTo);
    // Unmaps the file and gives the lease back.
    void release();

private:
    void giveBack();
    int fd_ = -1;
    int owner_ = 0;
    int signal_ = 0;
    const uint8_t *data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace ruvedaz::scan::detail

#endif
