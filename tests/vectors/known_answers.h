// SPDX-License-Identifier: MIT
/*
 * Known answers, shared by every test program (native tests, the Windows
 * client, the command-line tests). Plain C99 so that each can include it.
 *
 * The stream and key vectors were worked out by hand:
 *
 * Stream, key "ABC" (41 42 43), plain 48 69 21 FF 00:
 *   pos 0: a=41 b=43   (48+43)=8B ^41 = CA
 *   pos 1: a=42 b=41   (69+41)=AA ^42 = E8
 *   pos 2: a=43 b=42   (21+42)=63 ^43 = 20
 *   pos 0: a=41 b=43   (FF+43)=42 ^41 = 03   (mod 256)
 *   pos 1: a=42 b=41   (00+41)=41 ^42 = 03
 *
 * Key, 2026-12-20 22:25:10 UTC, a Sunday: year 126, day of year 353 (byte
 * 0x61 = 97), weekday 0, month 11, day 20, 22:25:10.
 *   P = (97+22+1) * 126 * (0+25+1) * (11+10+1) * 20 = 172972800 = 0x0A4F5B00
 *   Q = P * 126 * (11+1) * 20 mod 2^32 = 3722272768, ten digits
 */
#ifndef RUVEDAZ_TESTS_KNOWN_ANSWERS_H
#define RUVEDAZ_TESTS_KNOWN_ANSWERS_H

#include <stdint.h>

/* Keyed stream transform. */
static const uint8_t kStreamKey[] = {0x41, 0x42, 0x43};
static const uint8_t kStreamPlain[] = {0x48, 0x69, 0x21, 0xFF, 0x00};
static const uint8_t kStreamCipher[] = {0xCA, 0xE8, 0x20, 0x03, 0x03};

/* Time-seeded key: seed bytes (byte 0 is the caller's), the instant that
 * produces it, and the 15 key-buffer bytes it gives. */
typedef struct {
    const char *name;
    int64_t unixTime;
    uint8_t seed[10];
    uint8_t keyBuf[15];
    int terminatorAt; /* index of the 0 byte after Q's digits: 12, 13 or 14 */
} KeyVector;

static const KeyVector kKeyVectors[] = {
    {"2026-12-20 22:25:10, by hand",
     1797805510,
     {0x00, 0x08, 0x7e, 0x61, 0x00, 0x0b, 0x14, 0x16, 0x19, 0x0a},
     {0x00, 0x5b, 0x4f, 0x0a, '3', '7', '2', '2', '2', '7', '2', '7', '6', '8', 0},
     14},
    {"2026-05-08 23:59:59, last day-of-year byte below 128",
     1778284799,
     {0x00, 0x08, 0x7e, 0x7f, 0x05, 0x04, 0x08, 0x17, 0x3b, 0x3b},
     {0x00, 0xa4, 0xbd, 0x25, '9', '3', '1', '1', '0', '2', '7', '2', 0, 0, 0},
     12},
    {"2026-05-09 00:00:00, day-of-year byte 0x80",
     1778284800,
     {0x00, 0x08, 0x7e, 0x80, 0x06, 0x04, 0x09, 0x00, 0x00, 0x00},
     {0x0a, 0x16, 0xb3, 0xff, '1', '4', '8', '4', '3', '9', '8', '9', '7', '2', 0},
     14},
    {"2026-09-14 00:00:00, day-of-year byte back to 0",
     1789344000,
     {0x00, 0x08, 0x7e, 0x00, 0x01, 0x08, 0x0e, 0x00, 0x00, 0x00},
     {0x08, 0x7c, 0x00, 0x00, '5', '0', '4', '0', '9', '4', '7', '5', '2', 0, 0},
     13},
    {"2026-12-31 12:00:00, common year: day-of-year byte 108",
     1798718400,
     {0x00, 0x08, 0x7e, 0x6c, 0x04, 0x0b, 0x1f, 0x0c, 0x00, 0x00},
     {0xb8, 0xb3, 0xb0, 0x01, '2', '0', '3', '0', '6', '5', '7', '8', '5', '6', 0},
     14},
    {"2027-12-31 23:59:59, last year byte below 128",
     1830297599,
     {0x00, 0x08, 0x7f, 0x6c, 0x05, 0x0b, 0x1f, 0x17, 0x3b, 0x3b},
     {0x1c, 0xca, 0xf3, 0x8e, '1', '7', '2', '1', '1', '4', '9', '2', '6', '4', 0},
     14},
    {"2028-01-01 00:00:00, year byte 0x80",
     1830297600,
     {0x00, 0x08, 0x80, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00},
     {0x80, 0xfc, 0xff, 0xff, '0', '0', '1', '1', '4', '6', '8', '8', 0, 0, 0},
     12},
    {"2028-05-08 00:00:00, leap year: both bytes negative",
     1841356800,
     {0x00, 0x08, 0x80, 0x80, 0x01, 0x04, 0x08, 0x00, 0x00, 0x00},
     {0x00, 0xd8, 0x13, 0x00, '1', '9', '3', '1', '4', '7', '6', '9', '9', '2', 0},
     14},
    {"2028-07-04 12:34:56",
     1846326896,
     {0x00, 0x08, 0x80, 0xb9, 0x02, 0x06, 0x04, 0x0c, 0x22, 0x38},
     {0x00, 0x3c, 0x20, 0x04, '1', '0', '1', '8', '6', '9', '1', '5', '8', '4', 0},
     14},
    {"2028-09-13 00:00:00, leap year: day-of-year byte back to 0",
     1852416000,
     {0x00, 0x08, 0x80, 0x00, 0x03, 0x08, 0x0d, 0x00, 0x00, 0x00},
     {0x00, 0x16, 0xff, 0xff, '8', '9', '7', '1', '2', '2', '3', '0', '4', 0, 0},
     13},
    {"2028-12-31 12:00:00, leap year: day-of-year byte 109",
     1861876800,
     {0x00, 0x08, 0x80, 0x6d, 0x00, 0x0b, 0x1f, 0x0c, 0x00, 0x00},
     {0x00, 0x5c, 0xa7, 0xff, '1', '7', '3', '0', '6', '7', '4', '6', '8', '8', 0},
     14},
};

/* Check value of member text: the text (up to its last colon), its check
 * value, the bytes completion writes after the colon (before the 0 byte)
 * and the new length. */
typedef struct {
    const char *name;
    const uint8_t *text;
    int32_t len;
    int32_t value;
    const char *completion;
    int32_t newLen;
} ChkVector;

static const uint8_t kChkWorked[] = {0x7B, 0x22, 0x61, 0x22, 0x3A, 0x22, 0x31,
                                     0x22, 0x2C, 0x22, 0x63, 0x22, 0x3A};
static const uint8_t kChkApostrophes[] = {0x7B, 0x27, 0x61, 0x27, 0x3A, 0x27, 0x31,
                                          0x27, 0x2C, 0x22, 0x63, 0x22, 0x3A};
static const uint8_t kChkHighByte[] = {0x7B, 0x27, 0x6E, 0x27, 0x3A, 0x27, 0xE9,
                                       0x27, 0x2C, 0x22, 0x63, 0x22, 0x3A};
static const uint8_t kChkNegative[] = {0x7B, 0x22, 0xE9, 0xE9, 0x22, 0x3A, 0x22,
                                       0x31, 0x22, 0x2C, 0x22, 0x63, 0x22, 0x3A};
static const uint8_t kChkWrap[] = {0x7B, 0x22, 0x61, 0x22, 0x3A, 0x22, 0x7A, 0x7A, 0x7A,
                                   0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A,
                                   0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A,
                                   0x7A, 0x7A, 0x7A, 0x22, 0x2C, 0x22, 0x63, 0x22, 0x3A};
static const uint8_t kChkAlone[] = {0x7B, 0x22, 0x63, 0x22, 0x3A};
static const uint8_t kChkNameFirst[] = {0x22, 0x63, 0x22, 0x3A};
/* (64 + 64) * 64 * 64 * 64 * 64 = 2^31: the 11-character value. */
static const uint8_t kChkMinValue[] = {0x40, 0x40, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
                                       0x40, 0x00, 0x00, 0x00, 0x40, 0x22, 0x63, 0x22, 0x3A};

static const ChkVector kChkVectors[] = {
    {"worked example", kChkWorked, 13, 12755, "12755}", 19},
    {"apostrophes skipped without moving the cycle", kChkApostrophes, 13, 12755, "12755}", 19},
    {"byte E9 counts as -23", kChkHighByte, 13, 13581, "13581}", 19},
    {"negative value", kChkNegative, 14, -2265, "-2265}", 20},
    {"wrap-around", kChkWrap, 36, 503121040, "503121040}", 46},
    {"check member alone", kChkAlone, 5, 123, "123}", 9},
    {"text begins with the check name", kChkNameFirst, 4, 0, "0}", 6},
    {"most negative value", kChkMinValue, 19, (-2147483647 - 1), "-2147483648}", 31},
};

/* Bk blob of the worked example under a 6-byte key, encoded into a blob
 * buffer of 0 bytes (bytes 6..15 are not written and stay 0):
 *   header  rotl3 of 4B 79 80 = 5A CB 04, of 65 21 FF = 2B 09 FF
 *   byte 16 6 XOR byte 5 (FF) = F9
 *   body    the completed text {"a":"1","c":12755} through the stream
 *           transform: pos 0 a=4B b=79 (7B+79)=F4 ^4B = BF, ... */
static const uint8_t kBkKey[] = {0x4B, 0x65, 0x79, 0x21, 0x80, 0xFF};
static const uint8_t kBkBlob[] = {0x5a, 0xcb, 0x04, 0x2b, 0x09, 0xff, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf9, 0xbf,
                                  0x26, 0x98, 0x00, 0x05, 0x78, 0xe1, 0x26, 0xd5, 0x00,
                                  0x2e, 0x78, 0xf8, 0x37, 0xcb, 0x17, 0x00, 0x65, 0xbd};

#define RUVEDAZ_COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

#endif
