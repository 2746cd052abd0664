// SPDX-License-Identifier: MIT
#include "unit.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include <ruvedaz.hpp>

#include "ruvedaz/detail/format.h"
#include "ruvedaz/scan.hpp"
#include "scan/seed.h"

namespace ruvedaz::wireshark {
namespace {

using scan::FindingKind;
using scan::KeySource;

bool sameKey(const std::vector<uint8_t> &a, const Key &b) {
    return a.size() == b.length && std::equal(a.begin(), a.end(), b.bytes);
}

template <class T> T *copyToPool(wmem_allocator_t *pool, const T *from, size_t n) {
    if (n == 0) return nullptr;
    auto *to = static_cast<T *>(wmem_alloc(pool, n * sizeof(T)));
    std::copy_n(from, n, to);
    return to;
}

// The stated and the computed check value of decoded text. Verified text
// ends with its check member; text that did not verify (likely text, which
// runs on a byte or two past a message) is read up to its last '}' that
// closes a stated value.
void checkValues(const std::vector<uint8_t> &text, bool verified, Shown &s) {
    auto end = static_cast<int32_t>(text.size());
    int32_t stated = 0;
    if (!verified) {
        while (end > 0 &&
               !(text[static_cast<size_t>(end - 1)] == '}' &&
                 format::statedCheckValue(text.data(), end, &stated) == format::RUVEDAZ_STATED_OK))
            --end;
        if (end == 0) end = static_cast<int32_t>(text.size());
    }
    s.hasStated = format::statedCheckValue(text.data(), end, &stated) == format::RUVEDAZ_STATED_OK;
    s.stated = stated;
    try {
        s.computed = checkValue(std::string_view(reinterpret_cast<const char *>(text.data()),
                                                 static_cast<size_t>(end)));
        s.hasComputed = true;
    } catch (const Error &) {
        s.hasComputed = false; // no check member: nothing to compute
    }
}

int64_t epochOf(const scan::UtcTime &t) {
    return scan::daysFromCivil(t.year, static_cast<unsigned>(t.month),
                               static_cast<unsigned>(t.day)) *
               86400 +
           t.hour * 3600 + t.minute * 60 + t.second;
}

} // namespace

bool examine(const uint8_t *bytes, size_t length, const Key *userKeys, size_t userCount,
             const Key *seedKeys, size_t seedCount, size_t maxFindingLen, wmem_allocator_t *pool,
             Unit &out) noexcept {
    try {
        out = Unit{};
        scan::ScanOptions options;
        options.decoded = true;
        options.maxFindingLen = std::clamp(maxFindingLen, scan::ScanOptions::kMinFindingLen,
                                           scan::ScanOptions::kMaxFindingLen);
        for (size_t i = 0; i < userCount; ++i)
            options.keys.emplace_back(userKeys[i].bytes, userKeys[i].bytes + userKeys[i].length);
        for (size_t i = 0; i < seedCount; ++i)
            if (std::none_of(options.keys.begin(), options.keys.end(),
                             [&](const auto &k) { return sameKey(k, seedKeys[i]); }))
                options.keys.emplace_back(seedKeys[i].bytes,
                                          seedKeys[i].bytes + seedKeys[i].length);

        std::vector<scan::Finding> found;
        const std::span<const uint8_t> all(bytes, length);
        const std::optional<uint64_t> open = scan::scanOpenBytes(
            all, options, [&](scan::Finding &&f) { found.push_back(std::move(f)); });
        out.openFrom = open ? static_cast<int64_t>(*open) : -1;

        if (length >= RUVEDAZ_FORMAT_BK_HEADER_LEN) {
            const int32_t n = format::bkKeyLength(bytes);
            if (n > 0 && n < RUVEDAZ_FORMAT_BK_MAX_KEY_LEN && n % 2 == 1) out.oddBlobKeyLength = n;
        }

        if (found.empty()) return true;
        out.findings = static_cast<Shown *>(wmem_alloc0(pool, found.size() * sizeof(Shown)));
        out.count = found.size();
        for (size_t i = 0; i < found.size(); ++i) {
            const scan::Finding &f = found[i];
            Shown &s = out.findings[i];
            s.kind = static_cast<int>(f.kind);
            s.offset = static_cast<uint32_t>(f.offset);
            s.length = static_cast<uint32_t>(f.length);
            s.key = {copyToPool(pool, f.key.data(), f.key.size()),
                     static_cast<uint32_t>(f.key.size())};
            s.verified = f.verified;
            switch (f.keySource) {
            case KeySource::blobHeader: s.source = Source::blobHeader; break;
            case KeySource::seed: s.source = Source::seedHere; break;
            case KeySource::time: s.source = Source::time; break;
            case KeySource::user: {
                // Seeds of earlier payload reach the scanner as known keys.
                const bool given = std::any_of(userKeys, userKeys + userCount,
                                               [&](const Key &k) { return sameKey(f.key, k); });
                s.source = given ? Source::user : Source::seedEarlier;
                break;
            }
            }
            if (f.seedTime && f.kind == FindingKind::seed) s.seedEpoch = epochOf(*f.seedTime);
            if (f.kind != FindingKind::seed) {
                s.text = copyToPool(pool, f.decoded.data(), f.decoded.size());
                s.textLength = static_cast<uint32_t>(f.decoded.size());
                checkValues(f.decoded, f.verified, s);
            }
        }
        return true;
    } catch (...) {
        out = Unit{};
        return false;
    }
}

} // namespace ruvedaz::wireshark
