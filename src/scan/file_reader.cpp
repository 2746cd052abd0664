// SPDX-License-Identifier: MIT
#include "scan/file_reader.h"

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

} // namespace ruvedaz::scan::detail
