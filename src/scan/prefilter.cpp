// SPDX-License-Identifier: MIT
#include "scan/prefilter.h"

#include "scan/config.h"
#include "scan/key_tables.h"

namespace ruvedaz::scan::detail {

const BkBrace &bkBrace() {
    static const BkBrace table = [] {
        BkBrace b{};
        uint8_t header[kHeaderLen] = {};
        uint8_t key[RUVEDAZ_FORMAT_BK_MAX_KEY_LEN] = {};
        for (unsigned a = 0; a < 256; ++a) {
            header[0] = static_cast<uint8_t>(a);
            format::bkReadKey(header, 2, key);
            b.two[a] = encodedAtStart('{', key, 2);
            for (unsigned c = 0; c < 256; ++c) {
                header[1] = static_cast<uint8_t>(c);
                format::bkReadKey(header, 4, key);
                b.wide[a << 8 | c] = encodedAtStart('{', key, 4);
            }
        }
        return b;
    }();
    return table;
}

} // namespace ruvedaz::scan::detail
