// SPDX-License-Identifier: MIT
/* A plain C99 client of the shared object: the public header compiles as C
 * and each function answers its known answer, the first call right after
 * the library is loaded. The shared rules header compiles as C too, for the
 * Python extension, and agrees with the library on the same texts. */
#include <stdio.h>
#include <string.h>

#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"
#include "vectors/known_answers.h"

// Runs the library on fixed vectors and counts failed checks instead of stopping, so one wrong
// answer does not hide the later ones. Steps feed each other: the stream decoder reads the bytes
// and outLen its encoder left, and the blob decoder reads blob with blobLen. The count decides the
// exit status.
static int failures = 0;

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    uint8_t key[RUVEDAZ_KEY_BUF_LEN];
    uint8_t out[64];
    uint8_t text[64];
    uint8_t blob[96];
    int32_t outLen = 0;
    int32_t pos = 0;
    int32_t blobLen;
    size_t i;

    const KeyVector *kv = &kKeyVectors[0];
    expect(QX_getKey(key, NULL, kv->seed) == RUVEDAZ_KEY_LEN, "QX_getKey result");
    // The + 1 takes in the byte at terminatorAt itself.
    expect(memcmp(key, kv->keyBuf, (size_t)kv->terminatorAt + 1) == 0, "QX_getKey known answer");

    expect(QX_encodeSendData(out, kStreamPlain, (int32_t)sizeof kStreamPlain, &outLen, kStreamKey,
                             (int32_t)sizeof kStreamKey) == out,
           "QX_encodeSendData result");
    expect(outLen == (int32_t)sizeof kStreamPlain &&
               memcmp(out, kStreamCipher, sizeof kStreamCipher) == 0,
           "QX_encodeSendData known answer");
    // Decodes in place: outLen is passed by value as the input length before the call can
    // overwrite it through the pointer.
    expect(QX_decodeRecvData(out, out, outLen, &outLen, kStreamKey, (int32_t)sizeof kStreamKey,
                             &pos) == out,
           "QX_decodeRecvData result");
    expect(memcmp(out, kStreamPlain, sizeof kStreamPlain) == 0 && out[outLen] == 0 && pos == 2,
           "QX_decodeRecvData known answer");

    for (i = 0; i < RUVEDAZ_COUNT_OF(kChkVectors); ++i) {
        const ChkVector *cv = &kChkVectors[i];
        expect(QX_checkChkValue(cv->text, cv->len, cv->value) == 0, cv->name);
        // Flipping the lowest bit always gives a different value, which must be refused.
        expect(QX_checkChkValue(cv->text, cv->len, cv->value ^ 1) == -1, cv->name);
        expect(ruvedaz_findCheckMember(cv->text, cv->len, NULL) == RUVEDAZ_MEMBER_OK, cv->name);
    }
    {
        static const uint8_t stated[] = "{\"a\":\"1\",\"c\":-2265}\r\n";
        int32_t value = 0;
        // The - 1 leaves out the literal's own 0 byte; the line ending stays in the counted
        // length.
        expect(ruvedaz_statedCheckValue(stated, (int32_t)sizeof stated - 1, &value) ==
                       RUVEDAZ_STATED_OK &&
                   value == -2265,
               "statedCheckValue in C");
        expect(ruvedaz_findCheckMember((const uint8_t *)"{c:1}", 5, NULL) == RUVEDAZ_MEMBER_NO_NAME,
               "findCheckMember in C");
    }

    memset(text, 0, sizeof text);
    memcpy(text, kChkWorked, sizeof kChkWorked);
    // The encoder completes text in place, so the buffer must be longer than the length passed in:
    // 13 bytes plus the 6 of 12755} make the 19 below.
    blobLen = QX_encodeBkData(text, (int32_t)sizeof kChkWorked, kv->keyBuf, RUVEDAZ_KEY_LEN, blob);
    expect(blobLen == 17 + 19, "QX_encodeBkData result");
    // Seven bytes, so the 0 after the brace is compared too.
    expect(memcmp(text + sizeof kChkWorked, "12755}", 7) == 0, "QX_encodeBkData completion");
    expect(QX_decodeBkData(blob, out, blobLen) == out, "QX_decodeBkData result");
    expect(memcmp(out, text, 20) == 0, "QX_decodeBkData text and its 0 byte");

    printf("%s\n", failures == 0 ? "c client: all passed" : "c client: FAILED");
    return failures == 0 ? 0 : 1;
}
