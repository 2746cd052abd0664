// SPDX-License-Identifier: MIT
#include "scan/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define RUVEDAZ_READ_WIN32 1
#elif defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>
#define RUVEDAZ_READ_POSIX 1
#endif

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>

#include <csignal>
#define RUVEDAZ_MAP_LEASED 1
#endif

namespace ruvedaz::scan::detail {

#if defined(RUVEDAZ_READ_POSIX)
FileReader::FileReader(std::FILE *f) : file_(f) {
    struct stat st {};
    positional_ = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    if (positional_) size_ = static_cast<uint64_t>(st.st_size);
}

size_t FileReader::readAt(uint64_t offset, uint8_t *out, size_t len) const {
    const int fd = fileno(file_);
    size_t got = 0;
    while (got < len) {
        const ssize_t n = pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}
#elif defined(RUVEDAZ_READ_WIN32)
namespace {
HANDLE handleOf(std::FILE *f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }
} // namespace

FileReader::FileReader(std::FILE *f) : file_(f) {
    const HANDLE h = handleOf(f);
    LARGE_INTEGER size{};
    positional_ = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
                  GetFileSizeEx(h, &size) != 0;
    if (positional_) size_ = static_cast<uint64_t>(size.QuadPart);
}

// ReadFile with an offset in OVERLAPPED reads there on a handle opened for
// synchronous reads too, each call at its own offset.
size_t FileReader::readAt(uint64_t offset, uint8_t *out, size_t len) const {
    const HANDLE h = handleOf(file_);
    size_t got = 0;
    while (got < len) {
        const uint64_t at = offset + got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const size_t want = len - got;
        const DWORD ask = want > 0x40000000 ? 0x40000000 : static_cast<DWORD>(want);
        DWORD n = 0;
        if (!ReadFile(h, out + got, ask, &n, &where)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            throw std::system_error(static_cast<int>(error), std::system_category(), "read");
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}
#else
FileReader::FileReader(std::FILE *f) : file_(f) {}

size_t FileReader::readAt(uint64_t, uint8_t *, size_t) const { return 0; }
#endif

#if defined(RUVEDAZ_MAP_LEASED)
FileMapping::FileMapping(std::FILE *f) {
    if (sizeof(void *) < 8) return;
    const int fd = fileno(f);
    // Taking a lease makes this process the file's owner, whom the system
    // signals (SIGIO, which ends a process by default) when the lease is
    // to be broken; intact() asks instead. So the file gets no owner once
    // the lease is held, and SIGURG, which a process ignores by default,
    // for the moment before; its former owner and signal come back after.
    const int owner = fcntl(fd, F_GETOWN);
    const int signal = fcntl(fd, F_GETSIG);
    if (owner == -1 || signal == -1 || fcntl(fd, F_SETSIG, SIGURG) != 0) return;
    owner_ = owner;
    signal_ = signal;
    fd_ = fd;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0 || fcntl(fd, F_SETOWN, 0) != 0) {
        giveBack();
        return;
    }
    // The size under the lease: the file may have changed since it was
    // opened, but not from here on.
    struct stat st {};
    void *m = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        giveBack();
        return;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    data_ = static_cast<const uint8_t *>(m);
    size_ = size;
}

bool FileMapping::intact() const { return data_ != nullptr && fcntl(fd_, F_GETLEASE) == F_RDLCK; }

void FileMapping::drop(uint64_t upTo) {
    static const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    upTo = std::min(upTo, size_) / page * page;
    if (data_ == nullptr || upTo <= dropped_) return;
    madvise(const_cast<uint8_t *>(data_) + dropped_, static_cast<size_t>(upTo - dropped_),
            MADV_DONTNEED);
    dropped_ = upTo;
}

void FileMapping::giveBack() {
    if (fd_ == -1) return;
    fcntl(fd_, F_SETLEASE, F_UNLCK);
    fcntl(fd_, F_SETOWN, owner_);
    fcntl(fd_, F_SETSIG, signal_);
    fd_ = -1;
}

void FileMapping::release() {
    if (data_ == nullptr) return;
    munmap(const_cast<uint8_t *>(data_), static_cast<size_t>(size_));
    data_ = nullptr;
    size_ = 0;
    dropped_ = 0;
    giveBack();
}
#else
FileMapping::FileMapping(std::FILE *) {}
bool FileMapping::intact() const { return false; }
void FileMapping::drop(uint64_t) {}
void FileMapping::giveBack() {}
void FileMapping::release() {}
#endif

FileMapping::~FileMapping() { release(); }

} // namespace ruvedaz::scan::detail
