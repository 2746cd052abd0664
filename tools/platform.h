// SPDX-License-Identifier: MIT
// What the tool needs from the operating system, with one implementation for
// POSIX systems and one for Windows: the command line, the standard streams
// as bytes, files opened by name, and output that never harms what already
// lies at its path.
#ifndef RUVEDAZ_TOOLS_PLATFORM_H
#define RUVEDAZ_TOOLS_PLATFORM_H

#include <cstdio>
#include <string>
#include <vector>

namespace ruvedaz::cli {

// The arguments, UTF-8 encoded on Windows too (where main() gets them in
// the ANSI code page, which cannot hold every file name).
std::vector<std::string> commandLine(int argc, char **argv);

// Standard input and output carry bytes unchanged (Windows would otherwise
// translate line ends and stop reading at a Ctrl-Z byte).
void useBinaryStdio();

// Opens a file by name for reading bytes; throws Failure when it cannot.
std::FILE *openForReading(const std::string &path);

// True when f is a terminal (on Windows, a console).
bool isTerminal(std::FILE *f);

// An output file named on the command line. Whatever lies at the path keeps
// its kind: a device, FIFO or socket is written directly; a symbolic link is
// followed and stays a link. A regular file is written under a temporary
// name beside it and renamed over it by commit(), keeping its permission
// bits (and its owner, where the process may set it). A file with several
// links, or one in a folder the process may not write, is rewritten in place
// at commit() instead, from bytes collected in an unnamed temporary file, so
// that every name sees the new bytes. Until commit() a file keeps its old
// content, and a temporary file is removed when the object goes or a signal
// ends the process.
class OutputFile {
public:
    // Throws Failure when the path cannot be written.
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    [[nodiscard]] std::FILE *stream() const { return file_; }
    // Makes the written bytes the content of the path; throws Failure.
    void commit();

private:
    [[noreturn]] void fail(const char *what);
    void discard();
    // Deletes temp_ and stops watching it for signals; each system has its own.
    void removeTemp();

    std::string name_;   // as given, for messages
    std::string target_; // where the bytes belong, links resolved
    std::string temp_;   // the file being written when it is not target_
    std::FILE *file_ = nullptr;
    // A file rewritten in place: the bytes collect in an unnamed temporary
    // file and are copied into this handle of the target at commit().
    std::FILE *inPlace_ = nullptr;
    bool done_ = false;
};

} // namespace ruvedaz::cli

#endif
