// SPDX-License-Identifier: MIT
// The scanner's first tests at a start offset, which reject nearly every
// offset before the worker looks closer: the body byte a blob header's key
// turns '{' into, the reference of the kernels of scan/prefilter_kernels.h,
// which test 64 offsets at a time.
#ifndef RUVEDAZ_SCAN_PREFILTER_H
#define RUVEDAZ_SCAN_PREFILTER_H

#include <cstdint>

#include "ruvedaz/detail/format.h"

namespace ruvedaz::scan::detail {

// The body byte that decodes to '{' under a header's key: at key position 0
// the transform reads key bytes 0 and 2, which a header keeps in its bytes
// 0 and 1 for every key length from 4 on, and in byte 0 alone for 2.
struct BkBrace {
    uint8_t two[256];
    uint8_t wide[65536];
};

const BkBrace &bkBrace();

// Whether the first body byte after the header at p, of valid key length n,
// decodes to '{'.
inline bool bodyOpens(const BkBrace &brace, const uint8_t *p, int32_t n) {
    return p[RUVEDAZ_FORMAT_BK_HEADER_LEN] ==
           (n == 2 ? brace.two[p[0]] : brace.wide[p[0] << 8 | p[1]]);
}

} // namespace ruvedaz::scan::detail

#endif
