// SPDX-License-Identifier: MIT
#include "cli_io.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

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

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string printable(std::uint8_t c) {
    if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static const char digits[] = "0123456789abcdef";
    return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

} // namespace

Input::Input(const std::string &path) : name_(path), file_(stdin), owned_(false) {
    if (path == "-") return;
    file_ = openForReading(path);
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

Output::Output(const std::string &path, Content content)
    : name_(path == "-" ? "standard output" : "'" + path + "'"), stream_(stdout) {
    if (path != "-") {
        file_ = std::make_unique<OutputFile>(path);
        stream_ = file_->stream();
    }
    if (content == Content::binary && isTerminal(stream_))
        throw Failure{kExitUsage, "binary output to a terminal: write it to a file with -o FILE, "
                                  "or as text with --hex"};
}

Output::~Output() = default;

void Output::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
        throw Failure{kExitIo, "cannot write " + name_ + ": " + std::strerror(errno)};
}

void Output::write(std::string_view text) {
    write(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

void Output::commit() {
    if (file_ != nullptr) {
        file_->commit();
    } else if (std::fflush(stdout) != 0) {
        throw Failure{kExitIo,
                      "cannot write standard output: " + std::string(std::strerror(errno))};
    }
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

bool looksLikeHex(std::span<const std::uint8_t> bytes) {
    std::size_t digits = 0;
    for (const std::uint8_t c : bytes) {
        if (hexValue(c) >= 0)
            ++digits;
        else if (!isSpace(c))
            return false;
    }
    return digits >= 2;
}

std::uint64_t parseDecimal(std::string_view text, const std::string &option, std::uint64_t max) {
    std::uint64_t value = 0;
    bool valid = !text.empty();
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (c < '0' || c > '9' || digit > max || value > (max - digit) / 10) {
            valid = false;
            break;
        }
        value = value * 10 + digit;
    }
    if (!valid) {
        std::string shown(text);
        for (char &c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?'; // one line
        throw Failure{kExitUsage, option + ": a decimal number from 0 to " + std::to_string(max) +
                                      " is expected, got '" + shown + "'"};
    }
    return value;
}

} // namespace ruvedaz::cli
