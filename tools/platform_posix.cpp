// SPDX-License-Identifier: MIT
// The tool's system layer on POSIX systems.
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cli_io.h"

namespace ruvedaz::cli {

namespace {

// Symbolic links are followed this many times at most, as the kernel does.
constexpr int kMaxLinks = 40;

[[noreturn]] void ioFailure(const std::string &what, const std::string &path) {
    throw Failure{kExitIo, what + " '" + path + "': " + std::strerror(errno)};
}

std::string directoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The path a chain of symbolic links ends at, which may not exist yet: the
// link stays, and what it points to gets the bytes.
std::string resolveLinks(const std::string &path) {
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        if (hops == kMaxLinks) {
            errno = ELOOP;
            ioFailure("cannot write", path);
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
        for (;;) {
            const ssize_t n = readlink(at.c_str(), target.data(), target.size());
            if (n < 0) ioFailure("cannot follow the link", at);
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2); // the link grew meanwhile
        }
        if (!target.starts_with('/')) target.insert(0, directoryOf(at));
        at = std::move(target);
    }
}

// A socket is not opened but connected to.
int connectSocket(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
        const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) return fd;
        const int saved = errno;
        close(fd);
        errno = saved;
        if (errno != EPROTOTYPE) return -1;
    }
    return -1;
}

// The temporary files being written, removed when a signal ends the run:
// an output file's and a spooled input's. A lock-free atomic is safe to
// read in a signal handler.
enum TempSlot { kOutputTemp, kSpoolTemp, kTempSlots };
std::atomic<const char *> pendingTemp[kTempSlots]{};
static_assert(std::atomic<const char *>::is_always_lock_free);

extern "C" void removePendingTemp(int sig) {
    for (auto &slot : pendingTemp)
        if (const char *temp = slot.load(); temp != nullptr) unlink(temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void watchForSignals(TempSlot slot, const std::string &temp) {
    pendingTemp[slot] = temp.c_str();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        if (std::signal(sig, removePendingTemp) == SIG_IGN) std::signal(sig, SIG_IGN);
}

// A file without a name, to collect the bytes of an output written in place
// at commit: beside the target, on the same file system, when its folder
// takes one, else in the temporary folder.
int unnamedTemp(const std::string &dir) {
    const char *tmp = std::getenv("TMPDIR");
    const std::string folders[] = {dir.empty() ? "./" : dir, tmp != nullptr && *tmp != '\0'
                                                                 ? std::string(tmp) + "/"
                                                                 : "/tmp/"};
    for (const std::string &folder : folders) {
        std::string name = folder + ".ruvedaz.XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd >= 0) {
            unlink(name.c_str());
            return fd;
        }
    }
    return -1;
}

std::FILE *streamOf(int fd, const std::string &path) {
    std::FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
        ioFailure("cannot write", path);
    }
    return f;
}

} // namespace

std::vector<std::string> commandLine(int argc, char **argv) { return {argv, argv + argc}; }

void useBinaryStdio() {}

std::FILE *openForReading(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) ioFailure("cannot open", path);
    return f;
}

bool isTerminal(std::FILE *f) { return isatty(fileno(f)) == 1; }

OutputFile::OutputFile(const std::string &path) : name_(path), target_(resolveLinks(path)) {
    struct stat st {};
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) ioFailure("cannot write", name_);

    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            ioFailure("cannot write", name_);
        }
        const int fd = S_ISSOCK(st.st_mode)
                           ? connectSocket(target_)
                           : open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) ioFailure("cannot write", name_);
        file_ = streamOf(fd, name_);
        return;
    }

    const std::string dir = directoryOf(target_);
    int fd = -1;
    if (!exists || st.st_nlink == 1) {
        temp_ = dir + "." + target_.substr(dir.size()) + ".XXXXXX";
        fd = mkstemp(temp_.data());
        if (fd < 0) {
            const int err = errno;
            temp_.clear();
            // A folder the process may not write can still hold a file it
            // may: that one is rewritten in place below. Anything else (a
            // folder that does not exist, a full disk) ends the run here.
            if (!exists || (err != EACCES && err != EPERM)) {
                errno = err;
                ioFailure("cannot write", name_);
            }
        }
    }
    if (fd < 0) {
        // A file with several links, or in a folder closed to the process.
        // Opened now, so that a file the process may not write fails before
        // any work is done; truncated only at commit().
        const int out = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out < 0) ioFailure("cannot write", name_);
        inPlace_ = streamOf(out, name_);
        fd = unnamedTemp(dir);
        if (fd < 0) fail("cannot write");
    } else {
        watchForSignals(kOutputTemp, temp_);
        if (exists) {
            // Owner first: changing it clears the set-ID bits, which only
            // ever go with the owner they had.
            mode_t mode = st.st_mode & 07777;
            if (fchown(fd, st.st_uid, st.st_gid) != 0) {
                mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
                if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
                    // the file stays in the process's own group
                }
            }
            fchmod(fd, mode);
        } else {
            // mkstemp makes the file private; give it the mode a plain
            // create would.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, static_cast<mode_t>(0666 & ~mask));
        }
    }
    file_ = fdopen(fd, inPlace_ != nullptr ? "w+b" : "wb");
    if (file_ == nullptr) {
        close(fd);
        fail("cannot write");
    }
}

void OutputFile::removeTemp() {
    unlink(temp_.c_str());
    pendingTemp[kOutputTemp] = nullptr;
}

void OutputFile::fail(const char *what) {
    const int saved = errno;
    discard();
    errno = saved;
    ioFailure(what, name_);
}

void OutputFile::commit() {
    if (std::fflush(file_) != 0) fail("cannot write");
    if (inPlace_ != nullptr) {
        const int out = fileno(inPlace_);
        if (std::fseek(file_, 0, SEEK_SET) != 0 || ftruncate(out, 0) != 0) fail("cannot write");
        char buf[64 * 1024];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;)
            if (std::fwrite(buf, 1, n, inPlace_) != n) fail("cannot write");
        if (std::ferror(file_) != 0 || std::fflush(inPlace_) != 0 || fsync(out) != 0)
            fail("cannot write");
        const bool closed = std::fclose(inPlace_) == 0;
        inPlace_ = nullptr;
        if (!closed) fail("cannot write");
    } else if (!temp_.empty() && fsync(fileno(file_)) != 0) {
        fail("cannot write");
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) fail("cannot write");
    if (!temp_.empty()) {
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) fail("cannot write");
        pendingTemp[kOutputTemp] = nullptr;
        temp_.clear();
    }
    done_ = true;
}

NewFileFolder::NewFileFolder(const std::string &path) : path_(path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (ec) errno = ec.value();
        ioFailure("cannot make the folder", path);
    }
    handle_ = fd;
}

NewFileFolder::~NewFileFolder() { close(static_cast<int>(handle_)); }

std::string NewFileFolder::pathOf(const std::string &name) const {
    return path_.empty() || path_.ends_with('/') ? path_ + name : path_ + "/" + name;
}

void NewFileFolder::create(const std::string &name, std::span<const std::uint8_t> bytes) const {
    const int dir = static_cast<int>(handle_);
    // O_EXCL alone already refuses a link at the name; O_NOFOLLOW says so
    // where the reader looks.
    const int fd = openat(dir, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) throw Failure{kExitIo, "'" + pathOf(name) + "' exists: not replaced"};
        ioFailure("cannot write", pathOf(name));
    }
    int err = 0;
    for (std::size_t done = 0; done < bytes.size() && err == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            err = n == 0 ? EIO : errno;
    }
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        unlinkat(dir, name.c_str(), 0);
        errno = err;
        ioFailure("cannot write", pathOf(name));
    }
}

TempFile::TempFile() {
    const char *tmp = std::getenv("TMPDIR");
    path_ = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")) +
            "/ruvedaz-input.XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) ioFailure("cannot make a temporary file", path_);
    watchForSignals(kSpoolTemp, path_);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int saved = errno;
        ::close(fd);
        unlink(path_.c_str());
        pendingTemp[kSpoolTemp] = nullptr;
        errno = saved;
        ioFailure("cannot write", path_);
    }
}

TempFile::~TempFile() {
    if (file_ != nullptr) std::fclose(file_);
    unlink(path_.c_str());
    pendingTemp[kSpoolTemp] = nullptr;
}

void TempFile::write(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        ioFailure("cannot write", path_);
}

void TempFile::close() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) ioFailure("cannot write", path_);
}

} // namespace ruvedaz::cli
