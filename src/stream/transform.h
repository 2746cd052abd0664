// Kernels of the keyed stream transform.
//
// A byte at key position k is combined with key[k] and key[(k + 2) mod n].
// Every kernel takes a start position already reduced into 0..n-1, a length
// of at least 1 and a key of n >= 1 bytes, and returns the position after the
// last byte. out may equal in.
#ifndef RUVEDAZ_STREAM_TRANSFORM_H
#define RUVEDAZ_STREAM_TRANSFORM_H

#include <cstddef>
#include <cstdint>

namespace ruvedaz {

// Portable reference: always built, and the fallback of every fast path.
uint32_t streamEncode_scalar(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                             uint32_t n, uint32_t k);
uint32_t streamDecode_scalar(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                             uint32_t n, uint32_t k);

// The one dispatch point per direction.
uint32_t streamEncode(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                      uint32_t k);
uint32_t streamDecode(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                      uint32_t k);

} // namespace ruvedaz

#endif
