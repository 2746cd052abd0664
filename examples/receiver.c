// SPDX-License-Identifier: MIT
/* The receiving side: derives the sender's key from the KeySeed alone,
 * decodes the messages (the third one in pieces) and opens and verifies the
 * Bk blob. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ruvedaz.h"
#include "wire.h"

/* The library leaves reading the check value to its caller: the number
 * after the last colon, up to the closing brace. */
static int readCheckValue(const uint8_t *text, int32_t len, int32_t *value) {
    const char *colon = NULL;
    char *end = NULL;
    long v;
    int32_t i;
    for (i = len; i > 0; --i)
        if (text[i - 1] == ':') {
            colon = (const char *)text + i;
            break;
        }
    if (colon == NULL) return 0;
    errno = 0;
    v = strtol(colon, &end, 10);
    if (end == colon || *end != '}' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return 0;
    *value = (int32_t)v;
    return 1;
}

int main(int argc, char **argv) {
    uint8_t key[RUVEDAZ_KEY_BUF_LEN];
    uint8_t payload[WIRE_MAX_PAYLOAD];
    uint8_t plain[WIRE_MAX_PAYLOAD + 1];
    int32_t len = 0;
    int haveKey = 0;
    int messages = 0;
    int verified = 0;
    int type;
    FILE *wire;

    if (argc != 2) {
        fprintf(stderr, "usage: %s WIRE_FILE\n", argv[0]);
        return 2;
    }
    wire = fopen(argv[1], "rb");
    if (wire == NULL) {
        perror(argv[1]);
        return 1;
    }

    while ((type = wireRead(wire, payload, &len)) > 0) {
        if (type == WIRE_SEED && len == RUVEDAZ_SEED_LEN) {
            /* No clock is read: the key depends on the seed's bytes alone. */
            QX_getKey(key, NULL, payload);
            haveKey = 1;
            printHex("receiver: key     ", key, RUVEDAZ_KEY_LEN);
        } else if (type == WIRE_MESSAGE && haveKey) {
            int32_t pos = 0; /* 0 at the start of every message */
            int32_t outLen = 0;
            ++messages;
            if (messages == 3) {
                /* Pieces decoded into consecutive places: each 0 byte after
                 * a piece is overwritten by the next piece. */
                int32_t off, pieces = 0;
                for (off = 0; off < len; off += 5, ++pieces) {
                    const int32_t piece = len - off < 5 ? len - off : 5;
                    QX_decodeRecvData(plain + off, payload + off, piece, &outLen, key,
                                      RUVEDAZ_KEY_LEN, &pos);
                }
                printf("receiver: message %d, %d bytes in %d pieces: %s\n", messages, (int)len,
                       (int)pieces, (const char *)plain);
            } else {
                QX_decodeRecvData(plain, payload, len, &outLen, key, RUVEDAZ_KEY_LEN, &pos);
                printf("receiver: message %d, %d bytes: %s\n", messages, (int)outLen,
                       (const char *)plain);
            }
        } else if (type == WIRE_BLOB && len >= RUVEDAZ_BK_HEADER_LEN) {
            /* The blob carries its own key: no key is needed to open it. */
            const int32_t textLen = len - RUVEDAZ_BK_HEADER_LEN;
            int32_t stated = 0;
            if (QX_decodeBkData(payload, plain, len) == NULL) {
                fprintf(stderr, "receiver: the blob's header is damaged\n");
                return 1;
            }
            if (!readCheckValue(plain, textLen, &stated) ||
                QX_checkChkValue(plain, textLen, stated) != 0) {
                fprintf(stderr, "receiver: the Bk blob fails its check: %s\n", (const char *)plain);
                return 1;
            }
            verified = 1;
            printf("receiver: Bk blob opened: %s (check value %d verified)\n", (const char *)plain,
                   (int)stated);
        } else {
            fprintf(stderr, "receiver: unexpected record '%c'\n", type);
            return 1;
        }
    }
    fclose(wire);
    if (type < 0 || messages != 3 || !verified) {
        fprintf(stderr, "receiver: incomplete exchange\n");
        return 1;
    }
    return 0;
}
