// SPDX-License-Identifier: MIT
#include "cli_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace ruvedaz::cli {

namespace {

// A file name gets quotes and "-" becomes words, so a message reads "cannot read 'a.bin'" or
// "cannot read standard input".
std::string quoted(const std::string &path) {
    return path == "-" ? "standard input" : "'" + path + "'";
}

// The reason comes from errno, so call this straight after the call that failed, before another
// library call can change it.
[[noreturn]] void ioFailure(const std::string &what, const std::string &path) {
    throw Failure{kExitIo, what + " " + quoted(path) + ": " + std::strerror(errno)};
}

// Returns 0 to 15, or -1 for a character that is not a hex digit, so callers test the sign: 'c'
// and 'C' both give 12, 'g' gives -1.
int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The range starts at 0x21 so that a space, hard to see between quotes, is spelled as "byte 0x20";
// a newline comes out as "byte 0x0a".
std::string printable(std::uint8_t c) {
    if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static const char digits[] = "0123456789abcdef";
    return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

} // namespace

// owned_ turns true once openForReading has returned, so the destructor closes a file opened here
// and leaves stdin open.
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
        // A short but nonzero count just goes round again. Zero means end of input or an error,
        // and ferror tells the two apart.
        if (n == 0) {
            if (std::ferror(file_) != 0) ioFailure("cannot read", name_);
            break;
        }
    }
    return got;
}

// Hex text is decoded as it is read, so its length (twice the bytes, plus
// any whitespace) never enters a size limit, where it could overflow a
// 32-bit size_t.
Bytes Input::readAll(std::size_t maxBytes, HexReader *hex) {
    Bytes all;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        // Because readFull stops short only at the end, n below the chunk size marks the last
        // piece. Input of exactly 65536 bytes takes a second round that reads 0 bytes.
        const std::size_t n = readFull(chunk);
        const std::span<const std::uint8_t> piece(chunk, n);
        bool tooLarge = false;
        if (hex != nullptr) {
            hex->feed(piece, all);
            // Checked after decoding, so all can pass the limit by at most 32768 bytes, half a
            // chunk, before the failure is thrown.
            tooLarge = all.size() > maxBytes;
        } else {
            // Written as a subtraction because n + all.size() could wrap; all.size() is at most
            // maxBytes here, so the difference cannot. With a limit of 100 and 90 bytes held, 10
            // more pass and 11 do not.
            tooLarge = n > maxBytes - all.size();
            if (!tooLarge) all.insert(all.end(), piece.begin(), piece.end());
        }
        if (tooLarge)
            throw Failure{kExitBadInput, quoted(name_) + " is too large (more than " +
                                             std::to_string(maxBytes) + " bytes)"};
        if (n < sizeof chunk) {
            if (hex != nullptr) hex->finish();
            return all;
        }
    }
}

Output::Output(const std::string &path, Content content)
    : name_(path == "-" ? "standard output" : "'" + path + "'"), stream_(stdout) {
    if (path != "-") {
        file_ = std::make_unique<OutputFile>(path);
        stream_ = file_->stream();
    }
    // A terminal named with -o is the user's explicit choice; only standard
    // output, which is a terminal whenever nothing redirects it, is guarded.
    if (content == Content::binary && file_ == nullptr && isTerminal(stream_))
        throw badUsage("binary output to a terminal: write it to a file with -o FILE, or as "
                       "text with --hex");
}

// Defined here, where OutputFile is a complete type, as unique_ptr needs for deleting it; the
// header only declares the class.
Output::~Output() = default;

void Output::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
        throw Failure{kExitIo, "cannot write " + name_ + ": " + std::strerror(errno)};
}

void Output::write(std::string_view text) {
    write(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

// A successful fwrite may have got no further than the stdio buffer, so a full disk can first show
// up in this flush. Callers make this their last step.
void Output::commit() {
    if (file_ != nullptr) {
        file_->commit();
    } else if (std::fflush(stdout) != 0) {
        throw Failure{kExitIo,
                      "cannot write standard output: " + std::string(std::strerror(errno))};
    }
}

// pending_ holds the first digit of a pair across calls, so a byte may be split between pieces:
// "4" sets it to 4, and "1" in the next piece gives 4 << 4 | 1 = 0x41. offset_ runs on as well and
// counts whitespace, so a message gives the position in the whole input.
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

// The digits are checked before HexReader sees them, because the reader would skip whitespace and
// its failures lack the commandLine mark. An empty argument gives empty bytes, so callers check
// the length themselves.
Bytes parseHexArgument(std::string_view hex, const std::string &what) {
    Bytes out;
    for (std::size_t i = 0; i < hex.size(); ++i)
        if (hexValue(static_cast<std::uint8_t>(hex[i])) < 0)
            throw badArgument(what + ": " + printable(static_cast<std::uint8_t>(hex[i])) +
                              " at offset " + std::to_string(i) + " is not a hex digit");
    if (hex.size() % 2 != 0)
        throw badArgument(what + ": odd number of hex digits (" + std::to_string(hex.size()) + ")");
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

namespace {

// The text as typed, on one line.
std::string shown(std::string_view text) {
    std::string s(text);
    // Control characters become '?', which keeps the message on one line. The cast matters where
    // char is signed: bytes from 0x80 up would otherwise compare below 0x20 and be replaced.
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

bool allDigits(std::string_view text) {
    // all_of is true for an empty range, hence the separate test.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::uint64_t parseDecimal(std::string_view text, const std::string &option, std::uint64_t max,
                           const std::string &expected) {
    std::uint64_t value = 0;
    bool valid = allDigits(text);
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This is value * 10 + digit > max, rearranged so that nothing overflows; testing digit >
        // max first keeps max - digit from wrapping. With max 255 and value 25, digit 5 passes, as
        // 250 / 10 is 25, and digit 6 fails, as 249 / 10 is 24.
        if (!valid || digit > max || value > (max - digit) / 10) {
            valid = false;
            break;
        }
        value = value * 10 + digit;
    }
    if (!valid)
        throw badUsage(option + ": " +
                       (expected.empty()
                            ? "a decimal number from 0 to " + std::to_string(max) + " is expected"
                            : expected) +
                       ", got '" + shown(text) + "'");
    return value;
}

// Checks the form alone and computes no value, so there is no upper limit to overflow.
void requireDigits(std::string_view text, const std::string &option) {
    if (!allDigits(text))
        throw badUsage(option + ": a decimal number (0 or more) is expected, got '" + shown(text) +
                       "'");
}

} // namespace ruvedaz::cli
