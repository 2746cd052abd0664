// SPDX-License-Identifier: MIT
/* Built against the installed headers and libraries, once through
 * find_package and once through pkg-config. */
#include <stdio.h>
#include <string.h>

#include <ruvedaz.h>

#include "vectors/known_answers.h"

/* ruvedaz::ruvedaz_static carries RUVEDAZ_STATIC, without which a Windows
 * consumer would import from the DLL. */
#if defined(EXPECT_RUVEDAZ_STATIC) && !defined(RUVEDAZ_STATIC)
#error "the static library's target did not define RUVEDAZ_STATIC"
#endif

int main(void) {
    uint8_t key[RUVEDAZ_KEY_BUF_LEN];
    uint8_t out[sizeof kStreamPlain + 1];
    int32_t outLen = 0;
    int32_t pos = 0;
    const KeyVector *kv = &kKeyVectors[0];

    if (QX_getKey(key, NULL, kv->seed) != RUVEDAZ_KEY_LEN ||
        memcmp(key, kv->keyBuf, RUVEDAZ_KEY_LEN) != 0) {
        fprintf(stderr, "consumer: wrong key\n");
        return 1;
    }
    QX_encodeSendData(out, kStreamPlain, (int32_t)sizeof kStreamPlain, &outLen, kStreamKey,
                      (int32_t)sizeof kStreamKey);
    if (memcmp(out, kStreamCipher, sizeof kStreamCipher) != 0) {
        fprintf(stderr, "consumer: wrong encoding\n");
        return 1;
    }
    QX_decodeRecvData(out, out, outLen, &outLen, kStreamKey, (int32_t)sizeof kStreamKey, &pos);
    if (memcmp(out, kStreamPlain, sizeof kStreamPlain) != 0) {
        fprintf(stderr, "consumer: wrong decoding\n");
        return 1;
    }
    printf("consumer: ruvedaz %s works\n", RUVEDAZ_VERSION_STRING);
    return 0;
}
