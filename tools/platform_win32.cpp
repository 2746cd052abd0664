// SPDX-License-Identifier: MIT
// The tool's system layer on Windows. Names are UTF-8 inside the tool and
// UTF-16 at every system call.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include "cli_io.h"

namespace ruvedaz::cli {

namespace {

std::wstring wide(const std::string &s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t *w, int length) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, length, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, length, s.data(), n, nullptr, nullptr);
    return s;
}

// The system's text for an error code, on one line.
std::string message(DWORD code) {
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string s = n > 0 ? narrow(text, static_cast<int>(n)) : "error " + std::to_string(code);
    LocalFree(text);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    for (char &c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

[[noreturn]] void winFailure(const std::string &what, const std::string &path,
                             DWORD code = GetLastError()) {
    throw Failure{kExitIo, what + " '" + path + "': " + message(code)};
}

std::size_t lastSeparator(const std::wstring &path) {
    const std::size_t at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? 0 : at + 1;
}

// A C stream over a Windows handle, which it then owns.
std::FILE *streamOf(HANDLE h, const char *mode, const std::string &path) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        winFailure("cannot write", path, ERROR_TOO_MANY_OPEN_FILES);
    }
    std::FILE *f = _fdopen(fd, mode);
    if (f == nullptr) {
        _close(fd);
        throw Failure{kExitIo, "cannot write '" + path + "': " + std::strerror(errno)};
    }
    return f;
}

HANDLE handleOf(std::FILE *f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

// The temporary file being written, removed when Ctrl-C or the closing of
// the console ends the run. It is open for deletion, so the name goes at
// once and the file with the process. The console handler runs on a thread
// of its own: the flag is atomic, and set only once the name is complete.
// An output file's and a spooled input's.
enum TempSlot { kOutputTemp, kSpoolTemp, kTempSlots };
wchar_t pendingTemp[kTempSlots][MAX_PATH * 4];
std::atomic<bool> pendingSet[kTempSlots]{};

BOOL WINAPI removePendingTemp(DWORD) {
    for (int slot = 0; slot < kTempSlots; ++slot)
        if (pendingSet[slot].load()) DeleteFileW(pendingTemp[slot]);
    return FALSE; // and let the default handler end the process
}

void watchForSignals(TempSlot slot, const std::wstring &temp) {
    if (temp.size() >= sizeof pendingTemp[slot] / sizeof pendingTemp[slot][0]) return;
    pendingSet[slot].store(false);
    std::memcpy(pendingTemp[slot], temp.c_str(), (temp.size() + 1) * sizeof(wchar_t));
    pendingSet[slot].store(true);
    static const bool installed = SetConsoleCtrlHandler(removePendingTemp, TRUE) != 0;
    (void)installed;
}

// A new file beside `beside`, open for reading and writing, that no other
// program writes meanwhile.
HANDLE createTemp(const std::wstring &beside, std::wstring &name, DWORD flags) {
    const std::size_t base = lastSeparator(beside);
    for (unsigned attempt = 0;; ++attempt) {
        name = beside.substr(0, base) + L"." + beside.substr(base) + L"." +
               std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | flags, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS || attempt == 100)
            return h;
    }
}

} // namespace

std::vector<std::string> commandLine(int argc, char **argv) {
    int n = 0;
    wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (w == nullptr) return {argv, argv + argc};
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) args.push_back(narrow(w[i], -1));
    LocalFree(w);
    for (std::string &a : args) // the terminating 0 that length -1 counts
        if (!a.empty() && a.back() == '\0') a.pop_back();
    return args;
}

void useBinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

std::FILE *openForReading(const std::string &path) {
    std::FILE *f = _wfopen(wide(path).c_str(), L"rb");
    if (f == nullptr) throw Failure{kExitIo, "cannot open '" + path + "': " + std::strerror(errno)};
    return f;
}

bool isTerminal(std::FILE *f) {
    const HANDLE h = handleOf(f);
    DWORD mode = 0;
    return GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode) != 0;
}

OutputFile::OutputFile(const std::string &path) : name_(path) {
    std::wstring target = wide(path);
    // Opened to look at, not to write: what is there, and where a link leads.
    HANDLE probe =
        CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool exists = probe != INVALID_HANDLE_VALUE;
    if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) {
        const DWORD code = GetLastError();
        // A device such as NUL or a pipe may refuse the look; it is written
        // as it is.
        HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_DISK) {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            winFailure("cannot write", name_, code);
        }
        file_ = streamOf(h, "wb", name_);
        return;
    }

    if (exists && GetFileType(probe) != FILE_TYPE_DISK) {
        CloseHandle(probe);
        HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) winFailure("cannot write", name_);
        file_ = streamOf(h, "wb", name_);
        return;
    }

    bool severalLinks = false;
    if (exists) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(probe, &info) == 0) {
            const DWORD code = GetLastError();
            CloseHandle(probe);
            winFailure("cannot write", name_, code);
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            CloseHandle(probe);
            winFailure("cannot write", name_, ERROR_DIRECTORY);
        }
        severalLinks = info.nNumberOfLinks > 1;
        // A symbolic link stays: the file it leads to gets the bytes. The
        // handle was opened through any links, so its own name is that file.
        std::wstring final(32768, L'\0');
        const DWORD n =
            GetFinalPathNameByHandleW(probe, final.data(), static_cast<DWORD>(final.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n > 0 && n < final.size()) target = final.substr(0, n);
        CloseHandle(probe);
    }
    target_ = narrow(target.c_str(), static_cast<int>(target.size()));

    // A file with several links, or one in a folder closed to the process,
    // is rewritten in place at commit(). Opened now, so that a file the
    // process may not write fails before any work is done.
    const auto openInPlace = [&] {
        HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) winFailure("cannot write", name_);
        inPlace_ = streamOf(h, "wb", name_);
    };
    bool inPlace = severalLinks;
    if (inPlace) openInPlace();

    std::wstring temp;
    HANDLE h = createTemp(target, temp, inPlace ? FILE_FLAG_DELETE_ON_CLOSE : 0);
    if (h == INVALID_HANDLE_VALUE && exists && GetLastError() == ERROR_ACCESS_DENIED) {
        if (!inPlace) openInPlace();
        inPlace = true;
        std::wstring folder(MAX_PATH + 1, L'\0');
        const DWORD n = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
        folder.resize(n > 0 && n < folder.size() ? n : 0);
        h = createTemp(folder + L"ruvedaz", temp, FILE_FLAG_DELETE_ON_CLOSE);
    }
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        discard();
        winFailure("cannot write", name_, code);
    }
    if (!inPlace) {
        temp_ = narrow(temp.c_str(), static_cast<int>(temp.size()));
        watchForSignals(kOutputTemp, temp);
    }
    file_ = streamOf(h, inPlace ? "w+b" : "wb", name_);
}

void OutputFile::removeTemp() {
    pendingSet[kOutputTemp] = false;
    DeleteFileW(wide(temp_).c_str());
}

void OutputFile::fail(const char *what) {
    const DWORD code = GetLastError();
    const int saved = errno;
    discard();
    if (code != ERROR_SUCCESS) winFailure(what, name_, code);
    throw Failure{kExitIo, std::string(what) + " '" + name_ + "': " + std::strerror(saved)};
}

void OutputFile::commit() {
    SetLastError(ERROR_SUCCESS);
    if (std::fflush(file_) != 0) fail("cannot write");
    if (inPlace_ != nullptr) {
        const HANDLE out = handleOf(inPlace_);
        if (std::fseek(file_, 0, SEEK_SET) != 0 || SetEndOfFile(out) == 0) fail("cannot write");
        char buf[64 * 1024];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;)
            if (std::fwrite(buf, 1, n, inPlace_) != n) fail("cannot write");
        if (std::ferror(file_) != 0 || std::fflush(inPlace_) != 0 || FlushFileBuffers(out) == 0)
            fail("cannot write");
        const bool closed = std::fclose(inPlace_) == 0;
        inPlace_ = nullptr;
        if (!closed) fail("cannot write");
    } else if (!temp_.empty() && FlushFileBuffers(handleOf(file_)) == 0) {
        fail("cannot write");
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) fail("cannot write");
    if (!temp_.empty()) {
        const std::wstring from = wide(temp_), to = wide(target_);
        // ReplaceFileW keeps the old file's attributes and access control
        // list; a new file, or a system without it, takes a plain move.
        if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                         nullptr, nullptr) == 0 &&
            MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
            fail("cannot write");
        pendingSet[kOutputTemp] = false;
        temp_.clear();
    }
    done_ = true;
}

NewFileFolder::NewFileFolder(const std::string &path) : path_(path) {
    const std::wstring w = wide(path);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(w), ec);
    // Held open without FILE_SHARE_DELETE, the folder cannot be renamed or
    // replaced while the files go into it.
    HANDLE h = CreateFileW(w.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) winFailure("cannot make the folder", path);
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

NewFileFolder::~NewFileFolder() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::string NewFileFolder::pathOf(const std::string &name) const {
    return path_.empty() || path_.ends_with('/') || path_.ends_with('\\') ? path_ + name
                                                                          : path_ + "\\" + name;
}

void NewFileFolder::create(const std::string &name, std::span<const std::uint8_t> bytes) const {
    const std::wstring file = wide(pathOf(name));
    // CREATE_NEW refuses any entry of that name; a reparse point (a link)
    // at it is not followed.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            throw Failure{kExitIo, "'" + pathOf(name) + "' exists: not replaced"};
        winFailure("cannot write", pathOf(name), code);
    }
    DWORD code = ERROR_SUCCESS;
    for (std::size_t done = 0; done < bytes.size() && code == ERROR_SUCCESS;) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
        DWORD wrote = 0;
        if (WriteFile(h, bytes.data() + done, want, &wrote, nullptr) == 0 || wrote == 0)
            code = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
        done += wrote;
    }
    if (CloseHandle(h) == 0 && code == ERROR_SUCCESS) code = GetLastError();
    if (code != ERROR_SUCCESS) {
        DeleteFileW(file.c_str());
        winFailure("cannot write", pathOf(name), code);
    }
}

TempFile::TempFile() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD n = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    folder.resize(n > 0 && n < folder.size() ? n : 0);
    std::wstring name;
    HANDLE h = createTemp(folder + L"ruvedaz-input", name, 0);
    path_ = narrow(name.c_str(), static_cast<int>(name.size()));
    if (h == INVALID_HANDLE_VALUE) winFailure("cannot make a temporary file", path_);
    watchForSignals(kSpoolTemp, name);
    try {
        file_ = streamOf(h, "wb", path_);
    } catch (...) {
        DeleteFileW(name.c_str());
        pendingSet[kSpoolTemp] = false;
        throw;
    }
}

TempFile::~TempFile() {
    if (file_ != nullptr) std::fclose(file_);
    DeleteFileW(wide(path_).c_str());
    pendingSet[kSpoolTemp] = false;
}

void TempFile::write(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throw Failure{kExitIo, "cannot write '" + path_ + "': " + std::strerror(errno)};
}

void TempFile::close() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) throw Failure{kExitIo, "cannot write '" + path_ + "': " + std::strerror(errno)};
}

} // namespace ruvedaz::cli
