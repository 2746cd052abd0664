/* SPDX-License-Identifier: MIT */
/*
 * ruvedaz/detail/format.h - the rules of the format that every front end
 * shares: where member text keeps its check member, the form of a stated
 * check value, the Bk header, and what a key position and a message offset
 * are. Not an interface of its own: the library, ruvedaz.hpp, the Python
 * extension, the scanner and the WebAssembly module include it so that each
 * rule has one implementation. It may change between releases.
 *
 * Header-only, C99 and C++: in C++ the functions are
 * ruvedaz::format::<name>, in C ruvedaz_<name>. Nothing here calls the
 * library; the six functions stay its only exports.
 *
 * Indexes and lengths are signed 32-bit like the library's; a front end
 * checks that its lengths fit before it calls these.
 */
#ifndef RUVEDAZ_DETAIL_FORMAT_H
#define RUVEDAZ_DETAIL_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define RUVEDAZ_FORMAT_FN inline
#define RUVEDAZ_FORMAT(name) name
#define RUVEDAZ_FORMAT_BOOL bool
namespace ruvedaz::format {
#else
#define RUVEDAZ_FORMAT_FN static inline
#define RUVEDAZ_FORMAT(name) ruvedaz_##name
#define RUVEDAZ_FORMAT_BOOL int
#endif

/* ---- member text ------------------------------------------------------- */

/* Bytes completion writes from the value position on, at most: "%d" of
 * -2147483648 (11 characters), "}" and a 0 byte. */
#define RUVEDAZ_FORMAT_CHK_ROOM 13
/* The completed text ends at most this far past the value position. */
#define RUVEDAZ_FORMAT_CHK_MAX_TAIL 12

/* Index just after the last colon among text[0 .. length), or -1 when there
 * is none (length <= 0 included). Counts down from length itself, because
 * length - 1 overflows at INT32_MIN. */
RUVEDAZ_FORMAT_FN int32_t RUVEDAZ_FORMAT(findValueStart)(const uint8_t *text, int32_t length) {
    for (int32_t i = length; i > 0; --i)
        if (text[i - 1] == ':') return i;
    return -1;
}

/* Index of the second double quote met scanning back from scanStart (which
 * is examined itself) to index 0, or -1 when there are fewer than two: the
 * opening quote of the check member's name. Apostrophes do not count.
 *
 * A scanStart of -1 means the value position of text[0 .. length), moved
 * back to length - 1 when the text ends with its colon: verification reads
 * nothing at or past length. Completion passes the value position itself,
 * which may be length: that byte is the first of the room completion owns,
 * and a double quote there counts. */
RUVEDAZ_FORMAT_FN int32_t RUVEDAZ_FORMAT(findLastKeyStart)(const uint8_t *text, int32_t length,
                                                           int32_t scanStart) {
    int quotes = 0;
    if (scanStart == -1) {
        scanStart = RUVEDAZ_FORMAT(findValueStart)(text, length);
        if (scanStart < 0) return -1;
        if (scanStart >= length) scanStart = length - 1;
    }
    for (int32_t i = scanStart; i >= 0; --i)
        if (text[i] == '"' && ++quotes == 2) return i;
    return -1;
}

/* Why member text has no check member, or 0 when it has one. */
enum {
    RUVEDAZ_MEMBER_OK = 0,
    RUVEDAZ_MEMBER_NO_COLON = 1, /* no colon at all */
    RUVEDAZ_MEMBER_NO_NAME = 2   /* fewer than two double quotes before the last colon */
};

/* Whether text[0 .. length) has a check member as verification finds it;
 * on success *valuePos is the value position (may be NULL). */
RUVEDAZ_FORMAT_FN int RUVEDAZ_FORMAT(findCheckMember)(const uint8_t *text, int32_t length,
                                                      int32_t *valuePos) {
    const int32_t pos = RUVEDAZ_FORMAT(findValueStart)(text, length);
    if (pos < 0) return RUVEDAZ_MEMBER_NO_COLON;
    if (RUVEDAZ_FORMAT(findLastKeyStart)(text, length, -1) < 0) return RUVEDAZ_MEMBER_NO_NAME;
    if (valuePos != NULL) *valuePos = pos;
    return RUVEDAZ_MEMBER_OK;
}

/* Whether the text completed at value position valuePos still has a length
 * that fits 32 bits; for a Bk blob, with its header as well. */
RUVEDAZ_FORMAT_FN RUVEDAZ_FORMAT_BOOL RUVEDAZ_FORMAT(chkCompletionFits)(int32_t valuePos) {
    return valuePos >= 0 && valuePos <= INT32_MAX - RUVEDAZ_FORMAT_CHK_MAX_TAIL;
}

/* Results of statedCheckValue. */
enum {
    RUVEDAZ_STATED_OK = 0,
    RUVEDAZ_STATED_NO_COLON = 1,    /* the text has no colon */
    RUVEDAZ_STATED_MALFORMED = 2,   /* not "%d" digits followed by "}" and a clean tail */
    RUVEDAZ_STATED_OUT_OF_RANGE = 3 /* digits that do not fit 32 bits */
};

/* The number after the last colon of completed member text, in the form
 * completion writes it: an optional '-', decimal digits without leading
 * zeros ("-0" is not one), within 32 bits, then "}" and nothing after it but
 * spaces, tabs, line ends or 0 bytes. A peer's text that strays from that
 * form is not taken on trust. Stores the value in *value on success. */
RUVEDAZ_FORMAT_FN int RUVEDAZ_FORMAT(statedCheckValue)(const uint8_t *text, int32_t length,
                                                       int32_t *value) {
    const int32_t pos = RUVEDAZ_FORMAT(findValueStart)(text, length);
    int32_t i = pos;
    int32_t first = 0;
    int64_t sign = 1;
    int64_t magnitude = 0;
    if (pos < 0) return RUVEDAZ_STATED_NO_COLON;
    if (i < length && text[i] == '-') {
        sign = -1;
        ++i;
    }
    first = i;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > (int64_t)INT32_MAX + 1) return RUVEDAZ_STATED_OUT_OF_RANGE;
    }
    if (i == first || (i - first > 1 && text[first] == '0') || (sign < 0 && magnitude == 0))
        return RUVEDAZ_STATED_MALFORMED;
    if (i >= length || text[i] != '}') return RUVEDAZ_STATED_MALFORMED;
    for (int32_t j = i + 1; j < length; ++j) {
        const uint8_t c = text[j];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 0)
            return RUVEDAZ_STATED_MALFORMED;
    }
    if (sign > 0 && magnitude > INT32_MAX) return RUVEDAZ_STATED_OUT_OF_RANGE;
    *value = (int32_t)(sign * magnitude);
    return RUVEDAZ_STATED_OK;
}

/* The check value of text folds its counted bytes, all but '"' and '\'',
 * as signed 8-bit values in the cycle add, add, multiply, subtract, modulo
 * 2^32, from 0. chkFold folds one more byte into *value, where *phase (0 to
 * 3) is the place in the cycle of the next counted byte; a skipped byte
 * leaves both. Kernels may fold many bytes at once, to the same result. */
RUVEDAZ_FORMAT_FN RUVEDAZ_FORMAT_BOOL RUVEDAZ_FORMAT(chkCounted)(uint8_t byte) {
    return byte != '"' && byte != '\'';
}

RUVEDAZ_FORMAT_FN void RUVEDAZ_FORMAT(chkFold)(uint32_t *value, unsigned *phase, uint8_t byte) {
    /* unsigned: the format's wrap-around, without overflow */
    const uint32_t c = (uint32_t)(int32_t)(int8_t)byte;
    if (!RUVEDAZ_FORMAT(chkCounted)(byte)) return;
    switch (*phase) {
    case 2: *value *= c; break;
    case 3: *value -= c; break;
    default: *value += c; break;
    }
    *phase = (*phase + 1U) & 3U;
}

/* ---- Bk blob header ---------------------------------------------------- */

#define RUVEDAZ_FORMAT_BK_HEADER_LEN 17
#define RUVEDAZ_FORMAT_BK_MAX_KEY_LEN 16
/* The key length is stored XOR this byte, which for keys of 2 and 4 bytes
 * is one the encoder does not write. */
#define RUVEDAZ_FORMAT_BK_MIX_BYTE 5
#define RUVEDAZ_FORMAT_BK_LENGTH_BYTE 16

/* The key lengths a Bk blob takes: even, 2 to 16, since the header has two
 * halves of n/2 places among its 16. */
RUVEDAZ_FORMAT_FN RUVEDAZ_FORMAT_BOOL RUVEDAZ_FORMAT(bkKeyLengthValid)(int32_t n) {
    return n >= 2 && n <= RUVEDAZ_FORMAT_BK_MAX_KEY_LEN && n % 2 == 0;
}

/* The key length a blob header states: bytes 16 and 5, each sign-extended,
 * XORed, so that an XOR with bit 7 set reads as negative. */
RUVEDAZ_FORMAT_FN int32_t RUVEDAZ_FORMAT(bkKeyLength)(const uint8_t *blob) {
    return (int32_t)(int8_t)blob[RUVEDAZ_FORMAT_BK_LENGTH_BYTE] ^
           (int32_t)(int8_t)blob[RUVEDAZ_FORMAT_BK_MIX_BYTE];
}

/* Whether text completed at value position valuePos still fits a blob whose
 * length is a signed 32-bit number. */
RUVEDAZ_FORMAT_FN RUVEDAZ_FORMAT_BOOL RUVEDAZ_FORMAT(bkCompletionFits)(int32_t valuePos) {
    return valuePos >= 0 &&
           valuePos <= INT32_MAX - RUVEDAZ_FORMAT_CHK_MAX_TAIL - RUVEDAZ_FORMAT_BK_HEADER_LEN;
}

/* A header key byte is its key byte rotated left by 3 bits. */
RUVEDAZ_FORMAT_FN uint8_t RUVEDAZ_FORMAT(rotl3)(uint8_t v) {
    return (uint8_t)((unsigned)v << 3 | (unsigned)v >> 5);
}
RUVEDAZ_FORMAT_FN uint8_t RUVEDAZ_FORMAT(rotr3)(uint8_t v) {
    return (uint8_t)((unsigned)v >> 3 | (unsigned)v << 5);
}

/* The header of an n-byte key (n valid): rotl3 of the even-index key bytes,
 * then of the odd-index ones, in blob[0 .. n), and byte 16: n XOR byte 5 as
 * that leaves it (for n = 2 and 4 a byte of the caller's buffer). Reads
 * key[0 .. n) and blob[5]; writes nothing else. */
RUVEDAZ_FORMAT_FN void RUVEDAZ_FORMAT(bkWriteHeader)(const uint8_t *key, int32_t n, uint8_t *blob) {
    /* The bound on j is n's own, stated so that compilers see it too. */
    const int32_t half = n / 2;
    for (int32_t j = 0; j < half && j < RUVEDAZ_FORMAT_BK_MAX_KEY_LEN / 2; ++j) {
        blob[j] = RUVEDAZ_FORMAT(rotl3)(key[2 * j]);
        blob[half + j] = RUVEDAZ_FORMAT(rotl3)(key[2 * j + 1]);
    }
    blob[RUVEDAZ_FORMAT_BK_LENGTH_BYTE] = (uint8_t)((uint8_t)n ^ blob[RUVEDAZ_FORMAT_BK_MIX_BYTE]);
}

/* The key of a header with a valid key length n into key[0 .. n). */
RUVEDAZ_FORMAT_FN void RUVEDAZ_FORMAT(bkReadKey)(const uint8_t *blob, int32_t n, uint8_t *key) {
    const int32_t half = n / 2;
    for (int32_t j = 0; j < half && j < RUVEDAZ_FORMAT_BK_MAX_KEY_LEN / 2; ++j) {
        key[2 * j] = RUVEDAZ_FORMAT(rotr3)(blob[j]);
        key[2 * j + 1] = RUVEDAZ_FORMAT(rotr3)(blob[half + j]);
    }
}

/* ---- KeySeed ------------------------------------------------------------ */

/* Where a KeySeed keeps its fields: byte 0 is the caller's, byte 1 the count
 * of time bytes that its producer writes (8), bytes 2 to 9 the broken-down
 * UTC time, each field's low 8 bits. */
#define RUVEDAZ_FORMAT_SEED_TIME_LEN_BYTE 1
#define RUVEDAZ_FORMAT_SEED_TIME_LEN 8
#define RUVEDAZ_FORMAT_SEED_YEAR 2      /* years since 1900 */
#define RUVEDAZ_FORMAT_SEED_YEAR_DAY 3  /* 0 for 1 January */
#define RUVEDAZ_FORMAT_SEED_WEEK_DAY 4  /* 0 for Sunday */
#define RUVEDAZ_FORMAT_SEED_MONTH 5     /* 0 for January */
#define RUVEDAZ_FORMAT_SEED_MONTH_DAY 6 /* 1 to 31 */
#define RUVEDAZ_FORMAT_SEED_HOUR 7
#define RUVEDAZ_FORMAT_SEED_MINUTE 8
#define RUVEDAZ_FORMAT_SEED_SECOND 9

/* The seed a producer writes for a broken-down UTC time (years since 1900,
 * day of the year from 0, weekday from 0 for Sunday, month from 0): the
 * time-length byte and each field's low 8 bits. Byte 0 is not touched. */
RUVEDAZ_FORMAT_FN void RUVEDAZ_FORMAT(seedWriteTime)(uint8_t *seed, int year, int yearDay,
                                                     int weekDay, int month, int monthDay, int hour,
                                                     int minute, int second) {
    seed[RUVEDAZ_FORMAT_SEED_TIME_LEN_BYTE] = RUVEDAZ_FORMAT_SEED_TIME_LEN;
    seed[RUVEDAZ_FORMAT_SEED_YEAR] = (uint8_t)year;
    seed[RUVEDAZ_FORMAT_SEED_YEAR_DAY] = (uint8_t)yearDay;
    seed[RUVEDAZ_FORMAT_SEED_WEEK_DAY] = (uint8_t)weekDay;
    seed[RUVEDAZ_FORMAT_SEED_MONTH] = (uint8_t)month;
    seed[RUVEDAZ_FORMAT_SEED_MONTH_DAY] = (uint8_t)monthDay;
    seed[RUVEDAZ_FORMAT_SEED_HOUR] = (uint8_t)hour;
    seed[RUVEDAZ_FORMAT_SEED_MINUTE] = (uint8_t)minute;
    seed[RUVEDAZ_FORMAT_SEED_SECOND] = (uint8_t)second;
}

/* ---- key positions and message offsets --------------------------------- */

/* The stream transform of one byte at key position k of an n-byte key: it
 * is combined with key[k] and with the key byte this many positions ahead,
 * key[(k + 2) mod n]. */
#define RUVEDAZ_FORMAT_KEY_AHEAD 2
RUVEDAZ_FORMAT_FN uint8_t RUVEDAZ_FORMAT(encodeByte)(uint8_t plain, uint8_t atK, uint8_t ahead) {
    return (uint8_t)((uint8_t)(plain + ahead) ^ atK);
}
RUVEDAZ_FORMAT_FN uint8_t RUVEDAZ_FORMAT(decodeByte)(uint8_t enc, uint8_t atK, uint8_t ahead) {
    return (uint8_t)((enc ^ atK) - ahead);
}

/* A key position is an index into the key, 0 to n - 1: the position of the
 * next byte. A message offset is a count of bytes from the start of a
 * message, which starts at key position 0: any offset names the position
 * offset mod n. Front ends take either, under these two names. */
RUVEDAZ_FORMAT_FN RUVEDAZ_FORMAT_BOOL RUVEDAZ_FORMAT(positionValid)(int64_t position, int32_t n) {
    return n >= 1 && position >= 0 && position < n;
}

RUVEDAZ_FORMAT_FN int32_t RUVEDAZ_FORMAT(positionOfOffset)(uint64_t offset, int32_t n) {
    return (int32_t)(offset % (uint32_t)n);
}

/* The key position after len bytes from key position k. */
RUVEDAZ_FORMAT_FN int32_t RUVEDAZ_FORMAT(positionAfter)(int32_t k, uint64_t len, int32_t n) {
    return (int32_t)(((uint64_t)(uint32_t)k + len % (uint32_t)n) % (uint32_t)n);
}

/* The library's encoder starts every call at key position 0. To encode len
 * bytes as from key position k, it is given the key rotated left by k: a
 * byte at position j of that key uses key bytes (k + j) mod n and
 * (k + j + 2) mod n. A piece shorter than the key reads only len + 2 key
 * bytes, so only those are taken, and a piece costs time in its own length,
 * never in the key's. Writes the window (at most n bytes) and returns its
 * length, the key length to pass with it. */
RUVEDAZ_FORMAT_FN int32_t RUVEDAZ_FORMAT(encoderKeyWindow)(const uint8_t *key, int32_t n, int32_t k,
                                                           uint64_t len, uint8_t *window) {
    const uint32_t size = len + 2 < (uint64_t)(uint32_t)n ? (uint32_t)len + 2 : (uint32_t)n;
    const uint32_t head = (uint32_t)n - (uint32_t)k < size ? (uint32_t)n - (uint32_t)k : size;
    for (uint32_t j = 0; j < head; ++j) window[j] = key[(uint32_t)k + j];
    for (uint32_t j = head; j < size; ++j) window[j] = key[j - head];
    return (int32_t)size;
}

#ifdef __cplusplus
} /* namespace ruvedaz::format */
#endif
#undef RUVEDAZ_FORMAT_FN
#undef RUVEDAZ_FORMAT
#undef RUVEDAZ_FORMAT_BOOL

#endif /* RUVEDAZ_DETAIL_FORMAT_H */
