// SPDX-License-Identifier: MIT
// What the tool needs from the operating system, with one implementation for
// POSIX systems and one for Windows: the command line, the standard streams
// as bytes, files opened by name, and output that never harms what already
// lies at its path.
#ifndef RUVEDAZ_TOOLS_PLATFORM_H
#define RUVEDAZ_TOOLS_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <span>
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

// A folder that files are created in, never replaced. The folder is opened
// once and every name is created relative to it, exclusively and without
// following a link at the name: an entry that exists (a file, a link, a
// folder), or one planted between a look and the open, is refused rather
// than written through, and a rename of the path meanwhile cannot send the
// files elsewhere.
class NewFileFolder {
public:
    // Makes the folder, with its parents, when it is missing; throws Failure.
    explicit NewFileFolder(const std::string &path);
    ~NewFileFolder();
    NewFileFolder(const NewFileFolder &) = delete;
    NewFileFolder &operator=(const NewFileFolder &) = delete;

    // A new file `name` (no separator in it) with these bytes. Throws
    // Failure naming the file; a file that could not be written whole is
    // removed again.
    void create(const std::string &name, std::span<const std::uint8_t> bytes) const;
    // The file's path as the user would write it, for messages.
    [[nodiscard]] std::string pathOf(const std::string &name) const;

private:
    std::string path_;
    std::intptr_t handle_ = -1; // the open folder: a descriptor, or a HANDLE on Windows
};

// A file of the process's own in the temporary folder (TMPDIR, else /tmp;
// on Windows the user's temporary folder), for input that must be read
// twice but comes through a pipe. It is removed when the object goes or a
// signal ends the process.
class TempFile {
public:
    TempFile(); // throws Failure
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    void write(std::span<const std::uint8_t> bytes); // throws Failure
    // Writes out what is buffered; afterwards path() may be opened.
    void close(); // throws Failure
    [[nodiscard]] const std::string &path() const { return path_; }

private:
    std::string path_;
    std::FILE *file_ = nullptr;
};

} // namespace ruvedaz::cli

#endif
