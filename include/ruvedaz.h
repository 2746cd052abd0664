// SPDX-License-Identifier: MIT
/*
 * ruvedaz - keyed stream transform, time-seeded key, member-text check value
 * and self-keyed Bk blob, byte-exact with the existing wire format.
 *
 * Six functions, no state, no allocation. Every buffer belongs to the caller.
 * Calls may run on any number of threads at once as long as they use distinct
 * output buffers, distinct key-position variables and distinct member texts
 * for QX_encodeBkData; keys and read-only inputs may be shared.
 *
 * The format hides data from casual view. It protects nothing against an
 * attacker: the Bk blob carries its own key, and the stream transform is a
 * simple byte-wise combination with the key.
 *
 * Failure values: the interface has almost no status channel, so arguments
 * outside the calling contract are answered where the signature allows it:
 *   - a null result: QX_encodeSendData, QX_decodeRecvData, QX_decodeBkData;
 *   - a result of 0: QX_getKey, QX_encodeBkData;
 *   - an output length of 0 stored through outLen: QX_encodeSendData and
 *     QX_decodeRecvData, when there are bytes to transform but no usable key
 *     (these also return null);
 *   - a result of -1: QX_checkChkValue, the same value as for a mismatch.
 * The comment of each function below lists its cases; it is the reference.
 * None of these values occurs for a call within the contract (apart from -1
 * for a check value that does not match), so a caller that checks for them
 * loses nothing. No function stores -1 as a length: a negative input length
 * is no failure, and the stream functions store it back unchanged.
 */
#ifndef RUVEDAZ_H
#define RUVEDAZ_H

#include <stdint.h>

/* The library's version, written here only: the build, the packages and the
 * bindings read these three lines. */
#define RUVEDAZ_VERSION_MAJOR 1
#define RUVEDAZ_VERSION_MINOR 0
#define RUVEDAZ_VERSION_PATCH 0
#define RUVEDAZ_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define RUVEDAZ_VERSION_TEXT(major, minor, patch) RUVEDAZ_VERSION_TEXT_(major, minor, patch)
/* "MAJOR.MINOR.PATCH" */
#define RUVEDAZ_VERSION_STRING                                                                     \
    RUVEDAZ_VERSION_TEXT(RUVEDAZ_VERSION_MAJOR, RUVEDAZ_VERSION_MINOR, RUVEDAZ_VERSION_PATCH)

/* Length of the key that QX_getKey derives. */
#define RUVEDAZ_KEY_LEN 12
/* Key buffer QX_getKey writes: the key plus up to two digits and a 0 byte. */
#define RUVEDAZ_KEY_BUF_LEN 15
/* Size of a KeySeed. */
#define RUVEDAZ_SEED_LEN 10
/* Size of a Bk blob header; the body follows it. */
#define RUVEDAZ_BK_HEADER_LEN 17
/* Most bytes completion writes from the value position on: "%d" of
 * -2147483648 (11 characters), "}" and a 0 byte. */
#define RUVEDAZ_CHK_ROOM 13

/* Calling convention: cdecl on 32-bit Windows (the caller removes the
 * arguments), the platform default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define RUVEDAZ_CALL __cdecl
#else
#define RUVEDAZ_CALL
#endif

/* Export macro: the library's own build defines RUVEDAZ_BUILD; users of the
 * static library on Windows define RUVEDAZ_STATIC. On Windows the library is
 * compiled without dllexport: ruvedaz.def alone names the DLL's exports, and
 * the same objects make the static library, which must not make a user's DLL
 * export these functions. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(RUVEDAZ_BUILD) || defined(RUVEDAZ_STATIC)
#define RUVEDAZ_API
#else
#define RUVEDAZ_API __declspec(dllimport)
#endif
#elif defined(RUVEDAZ_BUILD) && defined(__GNUC__)
#define RUVEDAZ_API __attribute__((visibility("default")))
#else
#define RUVEDAZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * QX_encodeSendData - encode one message.
 *
 *   out     written: bytes 0 .. len-1; no byte after them is touched.
 *           Needs len bytes. May be the same buffer as in.
 *   in      read: bytes 0 .. len-1.
 *   len     number of bytes to encode.
 *   outLen  receives len, after the last byte is written; may point at the
 *           very variable the caller passed as len.
 *   key     read: key bytes; keyLen >= 1.
 *
 * Byte i is ((in[i] + key[k+2 mod n]) mod 256) XOR key[k], with k = i mod n:
 * every call starts at key position 0, so every call is a message of its own.
 * Encoding a run in several calls gives the bytes of one call only when each
 * call but the last has a multiple of keyLen bytes.
 *
 * Returns out. Failure values:
 *   - out, in or outLen null: nothing is read or written; returns NULL.
 *   - len >= 1 and key null or keyLen <= 0: nothing is written, *outLen = 0;
 *     returns NULL.
 *   - len == 0: *outLen = 0, returns out (the key is not used).
 *   - len < 0: nothing is written, *outLen = len, returns out.
 * out and in overlapping other than by being the same buffer is unsupported.
 */
RUVEDAZ_API uint8_t *RUVEDAZ_CALL QX_encodeSendData(uint8_t *out, const uint8_t *in, int32_t len,
                                                    int32_t *outLen, const uint8_t *key,
                                                    int32_t keyLen);

/*
 * QX_decodeRecvData - decode a message, or the next piece of one.
 *
 *   out     written: bytes 0 .. len-1, then a 0 byte at index len that no
 *           length counts. Needs len + 1 bytes. May be the same buffer as in.
 *   in      read: bytes 0 .. len-1.
 *   len     number of bytes to decode.
 *   outLen  receives len; may point at the variable passed as len.
 *   key     read: key bytes; keyLen >= 1.
 *   keyPos  read once at the start: the key position of in[0]; written once
 *           at the end: the position of the byte after the last one.
 *
 * Set *keyPos to 0 at the start of each message and pass the pieces of the
 * message in order with the same variable: the outputs, one after the other,
 * are the message. A piece may have any length.
 *
 * Returns out. Failure values:
 *   - out, in, outLen or keyPos null: nothing is read or written; NULL.
 *   - len >= 1 and key null or keyLen <= 0: out[0] = 0, *outLen = 0, *keyPos
 *     unchanged; returns NULL.
 *   - *keyPos outside 0 .. keyLen-1 with len >= 1: it is first reduced into
 *     that range (Euclidean, so -1 becomes keyLen-1), then decoding proceeds.
 *   - len == 0: out[0] = 0, *outLen = 0, *keyPos unchanged; returns out.
 *   - len < 0: nothing is written to out, *keyPos unchanged, *outLen = len;
 *     returns out.
 * out and in overlapping other than by being the same buffer is unsupported.
 */
RUVEDAZ_API uint8_t *RUVEDAZ_CALL QX_decodeRecvData(uint8_t *out, const uint8_t *in, int32_t len,
                                                    int32_t *outLen, const uint8_t *key,
                                                    int32_t keyLen, int32_t *keyPos);

/*
 * QX_getKey - derive the 12-byte key.
 *
 *   key      written: 15 bytes (RUVEDAZ_KEY_BUF_LEN). Bytes 0..11 are the key
 *            (bytes 0..3 may be any value, so it is no text); bytes 12..14
 *            hold further digits and a 0 byte that are no part of it.
 *   seedOut  10 bytes (RUVEDAZ_SEED_LEN), or NULL. When given, a KeySeed is
 *            produced from the current UTC time: byte 1 = 8, bytes 2..9 the
 *            time; byte 0 keeps what it held. seedIn is then not read.
 *   seedIn   10 bytes, read only when seedOut is NULL: the peer's KeySeed.
 *            Only bytes 2..9 affect the key; no clock is read.
 *
 * Returns 12. Failure values (nothing is written, returns 0):
 *   - key null, or seedOut and seedIn both null;
 *   - the system clock or the UTC conversion fails while producing a seed.
 */
RUVEDAZ_API int32_t RUVEDAZ_CALL QX_getKey(uint8_t *key, uint8_t *seedOut, const uint8_t *seedIn);

/*
 * QX_checkChkValue - verify the check value of member text.
 *
 *   text      read: bytes 0 .. len-1; nothing at or past len is read.
 *   len       number of bytes; the last colon among them ends the check
 *             member's name. The 0 byte or a line end after the closing
 *             brace may be counted or not: the result is the same.
 *   expected  the number the caller read after the check member's colon.
 *
 * Returns 0 when the check value computed over the bytes before the check
 * member's name equals expected, -1 otherwise. Also -1 (failure) for a null
 * text, for no colon among the first len bytes (len <= 0 included) and for
 * fewer than two double quotes before the last colon.
 */
RUVEDAZ_API int32_t RUVEDAZ_CALL QX_checkChkValue(const uint8_t *text, int32_t len,
                                                  int32_t expected);

/*
 * QX_encodeBkData - complete member text and pack it into a Bk blob.
 *
 *   text    member text up to and including the check member's colon (or
 *           already completed); len its length. Completed in place: the check
 *           value, "}" and a 0 byte are written after the last colon, so the
 *           buffer needs room for 13 bytes (RUVEDAZ_CHK_ROOM) after it.
 *   key     read: keyLen bytes; keyLen even, 2 to 16.
 *   blob    written: bytes 0 .. keyLen-1, byte 16 and the body from byte 17;
 *           bytes keyLen .. 15 keep what they held. Needs 17 + L bytes, L the
 *           completed text's length (at most len + 13 suffices for text that
 *           ends with its colon).
 *           Also read: byte 16 is keyLen XOR byte 5, and for keyLen 2 and 4
 *           byte 5 is one the encoder does not write, so it comes from the
 *           caller's buffer (the format as peers read it). Clear the buffer
 *           first (calloc, memset) unless its byte 5 is meant: from a fresh
 *           malloc, byte 16 would depend on uninitialised memory. The blob
 *           decodes either way, since the decoder combines the same two bytes.
 *
 * Returns the blob length, 17 + L. Failure: 0, with neither text nor blob
 * written, for a null pointer, keyLen odd or outside 2..16, or text that
 * completion rejects (no colon, fewer than two double quotes before it).
 */
RUVEDAZ_API int32_t RUVEDAZ_CALL QX_encodeBkData(uint8_t *text, int32_t len, const uint8_t *key,
                                                 int32_t keyLen, uint8_t *blob);

/*
 * QX_decodeBkData - open a Bk blob.
 *
 *   blob     read: the header and the body from byte 17.
 *   out      written: blobLen - 17 decoded bytes and a 0 byte after them.
 *            Needs blobLen - 16 bytes. The decoded length is blobLen - 17.
 *   blobLen  the length QX_encodeBkData returned.
 *
 * Does not verify the text: pass it to QX_checkChkValue for that.
 *
 * Returns out. Failure values:
 *   - blob or out null, or blobLen < 17: nothing is written; NULL.
 *   - the key length in the header is odd or outside 2..16: out[0] = 0 (the
 *     output reads as empty text), nothing else is written; NULL.
 */
RUVEDAZ_API uint8_t *RUVEDAZ_CALL QX_decodeBkData(const uint8_t *blob, uint8_t *out,
                                                  int32_t blobLen);

#ifdef __cplusplus
}
#endif

#endif /* RUVEDAZ_H */
