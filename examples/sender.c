// SPDX-License-Identifier: MIT
/* The sending side: makes a key and a KeySeed from the current time, hands
 * the seed to the receiver, then sends three messages and a Bk blob. */
#include <stdio.h>
#include <string.h>

#include "ruvedaz.h"
#include "wire.h"

// Writes one complete exchange to the file named on the command line: the seed, one record for
// each entry here, then the blob, all framed by wireWrite. The receiver accepts exactly three
// messages, so a changed entry count must also change there and in the "3" of the member text.
static const char *const kMessages[] = {
    "Hello, receiver.",
    "Each call of QX_encodeSendData is a message of its own.",
    "This third message is decoded in pieces of five bytes, carrying the key position.",
};

int main(int argc, char **argv) {
    uint8_t key[RUVEDAZ_KEY_BUF_LEN];
    uint8_t seed[RUVEDAZ_SEED_LEN] = {0};
    uint8_t out[WIRE_MAX_PAYLOAD];
    /* Completion writes up to 13 bytes after the check member's colon. */
    char text[128] = "{\"from\":\"sender\",\"messages\":\"3\",\"chk\":";
    int32_t outLen = 0;
    int32_t blobLen;
    size_t i;
    FILE *wire;

    if (argc != 2) {
        fprintf(stderr, "usage: %s WIRE_FILE\n", argv[0]);
        return 2;
    }
    wire = fopen(argv[1], "wb");
    if (wire == NULL) {
        perror(argv[1]);
        return 1;
    }

    if (QX_getKey(key, seed, NULL) != RUVEDAZ_KEY_LEN) {
        fprintf(stderr, "sender: cannot read the clock\n");
        fclose(wire);
        return 1;
    }
    printHex("sender:   KeySeed ", seed, RUVEDAZ_SEED_LEN);
    printHex("sender:   key     ", key, RUVEDAZ_KEY_LEN);
    // The seed goes first because the receiver rejects a message record that arrives before it has
    // a key.
    wireWrite(wire, WIRE_SEED, seed, RUVEDAZ_SEED_LEN);

    for (i = 0; i < sizeof kMessages / sizeof kMessages[0]; ++i) {
        const int32_t len = (int32_t)strlen(kMessages[i]);
        QX_encodeSendData(out, (const uint8_t *)kMessages[i], len, &outLen, key, RUVEDAZ_KEY_LEN);
        wireWrite(wire, WIRE_MESSAGE, out, outLen);
        printf("sender:   message %u, %d bytes: %s\n", (unsigned)(i + 1), (int)outLen,
               kMessages[i]);
        printHex("          sent as ", out, outLen < 16 ? outLen : 16);
    }

    // The text is completed in place, so the printf below shows it with its check value. 38
    // characters plus at most 13 stay well inside the 128 zero-filled bytes, which keeps the
    // string terminated.
    blobLen = QX_encodeBkData((uint8_t *)text, (int32_t)strlen(text), key, RUVEDAZ_KEY_LEN, out);
    if (blobLen == 0) {
        fprintf(stderr, "sender: the member text has no check member\n");
        return 1;
    }
    wireWrite(wire, WIRE_BLOB, out, blobLen);
    printf("sender:   Bk blob, %d bytes, of %s\n", (int)blobLen, text);

    // Records may still sit in the stdio buffer, so a failed write can first show up here.
    if (fclose(wire) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
