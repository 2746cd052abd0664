// SPDX-License-Identifier: MIT
#include "chk/chkvalue.h"

namespace ruvedaz::detail {

int32_t chkValue_scalar(const uint8_t *text, int32_t start, int32_t end) {
    uint32_t v = 0;
    unsigned phase = 0;
    for (int32_t i = start; i < end; ++i) format::chkFold(&v, &phase, text[i]);
    return static_cast<int32_t>(v);
}

size_t chkSkipped_scalar(const uint8_t *text, size_t len) {
    size_t skipped = 0;
    for (size_t i = 0; i < len; ++i) skipped += format::chkCounted(text[i]) ? 0U : 1U;
    return skipped;
}

ChkMap chkPieceMap_scalar(const uint8_t *text, size_t len, unsigned endPhase) {
    const size_t counted = len - chkSkipped_scalar(text, len);
    unsigned phase = (endPhase - static_cast<unsigned>(counted)) & 3U;
    uint32_t m = 1;
    uint32_t a = 0;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t byte = text[i];
        if (!format::chkCounted(byte)) continue;
        const auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
        switch (phase) {
        case 2:
            m *= c;
            a *= c;
            break;
        case 3: a -= c; break;
        default: a += c; break;
        }
        phase = (phase + 1U) & 3U;
    }
    return {m, a, counted};
}

} // namespace ruvedaz::detail
