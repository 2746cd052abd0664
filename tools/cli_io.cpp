// SPDX-License-Identifier: MIT
#include "cli_io.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ruvedaz::cli {

namespace {

std::string quoted(const std::string &path) {
    return path == "-" ? "standard input" : "'" + path + "'";
}

[[noreturn]] void ioFailure(const std::string &what, const std::string &path) {
    throw Failure{kExitIo, what + " " + quoted(path) + ": " + std::strerror(errno)};
}

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The temporary file being written, removed when a signal ends the run.
const char *volatile pendingTemp = nullptr;

extern "C" void removePendingTemp(int sig) {
    if (pendingTemp != nullptr) unlink(pendingTemp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void watchForSignals(const std::string &temp) {
    pendingTemp = temp.c_str();
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (std::signal(sig, removePendingTemp) == SIG_IGN) std::signal(sig, SIG_IGN);
}

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string printable(std::uint8_t c) {
    if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static const char digits[] = "0123456789abcdef";
    return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

} // namespace

Input::Input(const std::string &path) : name_(path), file_(stdin), owned_(false) {
    if (path == "-") return;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) ioFailure("cannot open", path);
    owned_ = true;
}

Input::~Input() {
    if (owned_) std::fclose(file_);
}

std::size_t Input::readFull(std::span<std::uint8_t> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        const std::size_t n = std::fread(buf.data() + got, 1, buf.size() - got, file_);
        got += n;
        if (n == 0) {
            if (std::ferror(file_) != 0) ioFailure("cannot read", name_);
            break;
        }
    }
    return got;
}

Bytes Input::readAll(std::size_t maxBytes) {
    Bytes all;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const std::size_t n = readFull(chunk);
        if (all.size() + n > maxBytes)
            throw Failure{kExitBadInput, quoted(name_) + " is too large (more than " +
                                             std::to_string(maxBytes) + " bytes)"};
        all.insert(all.end(), chunk, chunk + n);
        if (n < sizeof chunk) return all;
    }
}

Output::Output(const std::string &path) : path_(path), file_(stdout) {
    if (path == "-") return;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    temp_ = dir + "." + base + ".XXXXXX";
    const int fd = mkstemp(temp_.data());
    if (fd < 0) {
        temp_.clear();
        ioFailure("cannot create a file beside", path);
    }
    watchForSignals(temp_);
    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, static_cast<mode_t>(0666 & ~mask));
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        unlink(temp_.c_str());
        pendingTemp = nullptr;
        temp_.clear();
        ioFailure("cannot write", path);
    }
}

Output::~Output() {
    if (temp_.empty() || committed_) return;
    std::fclose(file_);
    unlink(temp_.c_str());
    pendingTemp = nullptr;
}

void Output::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        ioFailure("cannot write", path_ == "-" ? "standard output" : path_);
}

void Output::write(std::string_view text) {
    write(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

void Output::commit() {
    if (temp_.empty()) {
        if (std::fflush(file_) != 0) ioFailure("cannot write", "standard output");
        committed_ = true;
        return;
    }
    const bool flushed = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    if (!flushed || !closed || std::rename(temp_.c_str(), path_.c_str()) != 0) {
        const int saved = errno;
        unlink(temp_.c_str());
        pendingTemp = nullptr;
        committed_ = true; // nothing left for the destructor
        errno = saved;
        ioFailure("cannot write", path_);
    }
    pendingTemp = nullptr;
    committed_ = true;
}

void HexReader::feed(std::span<const std::uint8_t> text, Bytes &out) {
    for (const std::uint8_t c : text) {
        const int v = hexValue(c);
        if (v < 0) {
            if (!isSpace(c))
                throw Failure{kExitBadInput, what_ + ": " + printable(c) + " at offset " +
                                                 std::to_string(offset_) + " is not a hex digit"};
        } else if (pending_ < 0) {
            pending_ = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending_ << 4 | v));
            pending_ = -1;
        }
        ++offset_;
    }
}

void HexReader::finish() const {
    if (pending_ >= 0) throw Failure{kExitBadInput, what_ + ": odd number of hex digits"};
}

Bytes parseHexArgument(std::string_view hex, const std::string &what) {
    Bytes out;
    for (std::size_t i = 0; i < hex.size(); ++i)
        if (hexValue(static_cast<std::uint8_t>(hex[i])) < 0)
            throw Failure{kExitBadInput,
                          what + ": " + printable(static_cast<std::uint8_t>(hex[i])) +
                              " at offset " + std::to_string(i) + " is not a hex digit"};
    if (hex.size() % 2 != 0)
        throw Failure{kExitBadInput,
                      what + ": odd number of hex digits (" + std::to_string(hex.size()) + ")"};
    HexReader reader(what);
    reader.feed(std::span(reinterpret_cast<const std::uint8_t *>(hex.data()), hex.size()), out);
    return out;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

} // namespace ruvedaz::cli
