// SPDX-License-Identifier: MIT
#include "stream/transform.h"

#include "ruvedaz/detail/format.h"

namespace ruvedaz::detail {

namespace {

// (k + 2) mod n for k < n, without the division that would cost as much as
// a short message; k + 2 cannot overflow as n <= INT32_MAX.
uint32_t aheadOf(uint32_t k, uint32_t n) {
    uint32_t ahead = k + RUVEDAZ_FORMAT_KEY_AHEAD;
    if (ahead >= n) ahead -= n;
    if (ahead >= n) ahead -= n; // n == 1
    return ahead;
}

} // namespace

// Both indexes advance with a compare instead of a division per byte.
uint32_t streamEncode_scalar(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                             uint32_t n, uint32_t k) {
    uint32_t ahead = aheadOf(k, n);
    for (size_t i = 0; i < len; ++i) {
        out[i] = format::encodeByte(in[i], key[k], key[ahead]);
        if (++k == n) k = 0;
        if (++ahead == n) ahead = 0;
    }
    return k;
}

uint32_t streamDecode_scalar(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                             uint32_t n, uint32_t k) {
    uint32_t ahead = aheadOf(k, n);
    for (size_t i = 0; i < len; ++i) {
        out[i] = format::decodeByte(in[i], key[k], key[ahead]);
        if (++k == n) k = 0;
        if (++ahead == n) ahead = 0;
    }
    return k;
}

} // namespace ruvedaz::detail
