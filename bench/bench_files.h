// SPDX-License-Identifier: MIT
// A machine's own files for the scanner benchmarks: the regular files under
// some folders (links not followed, unreadable ones skipped), read in 1 MiB
// pieces up to a total.
#ifndef RUVEDAZ_BENCH_FILES_H
#define RUVEDAZ_BENCH_FILES_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

struct FilesRead {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// begin() before each file, piece(bytes) for each of its pieces, end() after
// it; stops once limit bytes have been read.
template <class Begin, class Piece, class End>
FilesRead readFiles(const std::vector<std::string> &roots, std::uint64_t limit, Begin begin,
                    Piece piece, End end) {
    FilesRead r;
    std::vector<char> buf(std::size_t{1} << 20);
    for (const std::string &root : roots) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator() && r.bytes < limit;
             it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            if (!in) continue;
            begin();
            while (in && r.bytes < limit) {
                in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
                const auto got = static_cast<std::size_t>(in.gcount());
                if (got == 0) break;
                piece(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t *>(buf.data()), got));
                r.bytes += got;
            }
            end();
            ++r.files;
        }
    }
    return r;
}

#endif
