// SPDX-License-Identifier: MIT
// Files, standard streams and hex text for the command-line tool.
#ifndef RUVEDAZ_TOOLS_CLI_IO_H
#define RUVEDAZ_TOOLS_CLI_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvedaz::cli {

// Exit statuses, documented in the tool's --help and its manual page.
enum Exit : int {
    kExitOk = 0,
    kExitBadInput = 1, // data or arguments the formats reject
    kExitUsage = 2,    // a command line the parser rejects
    kExitMismatch = 3, // a check value that does not match its text
    kExitIo = 4,       // a file that cannot be opened, read or written
    kExitMemory = 5,   // not enough memory for the input
};

// Thrown to end the command with a one-line message and an exit status.
// commandLine marks a fault in what the user typed (an option or argument
// missing, unknown, malformed or out of range): only such a message points
// at the subcommand's --help, which is where the answer lies. An empty
// message gives the status alone, for a command that has said what failed.
struct Failure {
    int status;
    std::string message;
    bool commandLine = false;
};

// A fault in a value typed on the command line that the formats reject,
// such as a key of the wrong length.
inline Failure badArgument(std::string message) {
    return Failure{kExitBadInput, std::move(message), true};
}
// A command line the tool cannot run as it stands.
inline Failure badUsage(std::string message) {
    return Failure{kExitUsage, std::move(message), true};
}

using Bytes = std::vector<std::uint8_t>;

class HexReader;

// A file or, for "-", standard input.
class Input {
public:
    explicit Input(const std::string &path);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Fills buf unless the input ends first (pipes deliver short reads);
    // returns the bytes read, fewer than buf.size() only at the end.
    std::size_t readFull(std::span<std::uint8_t> buf);
    // The whole input, at most maxBytes of it. With hex, the input is hex
    // text, decoded as it is read, and maxBytes counts the decoded bytes.
    Bytes readAll(std::size_t maxBytes, HexReader *hex = nullptr);
    // The open file, for reads at an offset.
    [[nodiscard]] std::FILE *file() const { return file_; }

private:
    std::string name_;
    std::FILE *file_;
    bool owned_;
};

class OutputFile;

// What an Output carries: raw bytes never go to a terminal on standard output.
enum class Content { text, binary };

// A file (see OutputFile for what becomes of the path) or, for "-",
// standard output.
class Output {
public:
    // Throws Failure (kExitUsage) for binary content bound for standard
    // output on a terminal, before anything is read or written.
    Output(const std::string &path, Content content);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view text);
    void commit();

private:
    std::string name_;
    std::unique_ptr<OutputFile> file_; // null for standard output
    std::FILE *stream_;
};

// Hex text to bytes, fed in pieces: whitespace between digits is skipped,
// upper and lower case are accepted.
class HexReader {
public:
    explicit HexReader(std::string what) : what_(std::move(what)) {}
    // Appends the bytes of text to out.
    void feed(std::span<const std::uint8_t> text, Bytes &out);
    // Throws when a digit is left over.
    void finish() const;

private:
    std::string what_;
    std::uint64_t offset_ = 0;
    int pending_ = -1;
};

// A hex argument such as a key: digits only, an even number of them.
Bytes parseHexArgument(std::string_view hex, const std::string &what);

std::string toHex(std::span<const std::uint8_t> bytes);

// True when bytes hold hex digits (at least two) and whitespace only: binary
// data hardly ever does, so such input most likely lacks its --hex.
bool looksLikeHex(std::span<const std::uint8_t> bytes);

// A number option: decimal digits only, from 0 to max. Anything else
// (a sign, 0x, spaces, a value out of range) is a kExitUsage failure naming
// the option and `expected`, by default the range.
std::uint64_t parseDecimal(std::string_view text, const std::string &option, std::uint64_t max,
                           const std::string &expected = {});

// A number option of any size: decimal digits only, or a kExitUsage failure
// naming the option.
void requireDigits(std::string_view text, const std::string &option);

} // namespace ruvedaz::cli

#endif
