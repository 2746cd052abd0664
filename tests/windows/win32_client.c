// SPDX-License-Identifier: MIT
/*
 * A Windows program, 32- or 64-bit, that uses ruvedaz.dll the way a peer
 * does: loads it with LoadLibraryA, binds all six functions by name and by
 * ordinal and calls them through cdecl function pointers (on x64 there is
 * one calling convention, which cdecl names). It prints "N passed, M failed"
 * and exits non-zero on any failure.
 *
 * The expected bytes come from the shared known answers and from a plain
 * reference of the stream transform below, never from the DLL itself.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ruvedaz.h"
#include "vectors/known_answers.h"

// Each pointer type spells out __cdecl, so the calls below stay right on 32-bit x86 even if the
// client is built with another default convention.
typedef int32_t(__cdecl *CheckChkValueFn)(const uint8_t *, int32_t, int32_t);
typedef uint8_t *(__cdecl *DecodeBkDataFn)(const uint8_t *, uint8_t *, int32_t);
typedef uint8_t *(__cdecl *DecodeRecvDataFn)(uint8_t *, const uint8_t *, int32_t, int32_t *,
                                             const uint8_t *, int32_t, int32_t *);
typedef int32_t(__cdecl *EncodeBkDataFn)(uint8_t *, int32_t, const uint8_t *, int32_t, uint8_t *);
typedef uint8_t *(__cdecl *EncodeSendDataFn)(uint8_t *, const uint8_t *, int32_t, int32_t *,
                                             const uint8_t *, int32_t);
typedef int32_t(__cdecl *GetKeyFn)(uint8_t *, uint8_t *, const uint8_t *);

// These stay null until bindExports has found every name and ordinal; main leaves before any test
// runs if it has not.
static CheckChkValueFn checkChkValue;
static DecodeBkDataFn decodeBkData;
static DecodeRecvDataFn decodeRecvData;
static EncodeBkDataFn encodeBkData;
static EncodeSendDataFn encodeSendData;
static GetKeyFn getKey;

// LONG and volatile are what InterlockedIncrement takes. The worker threads do not touch these
// two: they count in their own Work, and testThreads turns that into checks afterwards.
static volatile LONG passed;
static volatile LONG failed;

// Counts one result and hands ok back, so a caller can fold it into a running flag or branch on
// it. The message is formatted only on failure.
static int check(int ok, const char *fmt, ...) {
    if (ok) {
        InterlockedIncrement(&passed);
    } else {
        va_list args;
        InterlockedIncrement(&failed);
        fputs("FAILED: ", stdout);
        va_start(args, fmt);
        vprintf(fmt, args);
        va_end(args);
        fputc('\n', stdout);
        // Flushed at once, so that the message is not lost in the buffer if a later call crashes
        // the process.
        fflush(stdout);
    }
    return ok;
}

/* ---- plain references ------------------------------------------------- */

static void refEncode(uint8_t *out, const uint8_t *in, int32_t len, const uint8_t *key, int32_t n) {
    int32_t i;
    for (i = 0; i < len; ++i) {
        // Byte i is added to the key byte two places on and then XORed with its own key byte, both
        // indexes wrapping at n. With n = 3 and i = 2, k is 2 and the added byte is key[4 % 3] =
        // key[1]. With n = 1 both are key[0].
        const int32_t k = i % n;
        out[i] = (uint8_t)((uint8_t)(in[i] + key[(k + 2) % n]) ^ key[k]);
    }
}

// Rotates left by three within a byte: 0x81 shifted left gives 0x408, shifted right by five gives
// 0x04, and the cast keeps 0x0C. testBkEveryKeyLength uses it to predict the key bytes in a blob
// header.
static uint8_t rotl3(uint8_t v) { return (uint8_t)((v << 3) | (v >> 5)); }

/* Deterministic filler, so that a failure reproduces. */
static uint32_t lcg(uint32_t *state) {
    *state = *state * 1664525U + 1013904223U;
    // Takes the top eight bits of the state, because the low bits of a generator modulo a power of
    // two repeat after very few steps.
    return *state >> 24;
}

// The seed is passed by value, so each call starts afresh: the same seed gives the same bytes
// again, and a shorter fill is a prefix of a longer one. Callers that need different data must
// pass different seeds.
static void fill(uint8_t *p, size_t n, uint32_t seed) {
    size_t i;
    for (i = 0; i < n; ++i) p[i] = (uint8_t)lcg(&seed);
}

// Used on guard areas, to show that a call wrote nothing there. It is true for n = 0, which
// testBkEveryKeyLength relies on when a 16-byte key leaves no unused header bytes.
static int allBytes(const uint8_t *p, size_t n, uint8_t v) {
    size_t i;
    for (i = 0; i < n; ++i)
        if (p[i] != v) return 0;
    return 1;
}

/* ---- binding ---------------------------------------------------------- */

typedef struct {
    const char *name;
    WORD ordinal;
    FARPROC address;
} Export;

// Entry i must hold ordinal i + 1, in this order: bindExports and testCallingConvention pick
// addresses by fixed index, so moving a row would bind a function to the wrong pointer type.
static Export exportsTable[] = {
    {"QX_checkChkValue", 1, NULL}, {"QX_decodeBkData", 2, NULL},   {"QX_decodeRecvData", 3, NULL},
    {"QX_encodeBkData", 4, NULL},  {"QX_encodeSendData", 5, NULL}, {"QX_getKey", 6, NULL},
};

static int bindExports(HMODULE dll) {
    // Names that must not resolve: decorated forms of the kind 32-bit stdcall gives (three 4-byte
    // arguments make @12), a lower-case spelling, which differs because GetProcAddress is
    // case-sensitive, and entry points.
    static const char *const absent[] = {"_QX_getKey",  "QX_getKey@12", "_QX_getKey@12",
                                         "qx_getkey",   "DllMain",      "DllMain@12",
                                         "_DllMain@12", "DllEntryPoint"};
    size_t i;
    int ok = 1;
    for (i = 0; i < RUVEDAZ_COUNT_OF(exportsTable); ++i) {
        Export *e = &exportsTable[i];
        FARPROC byName = GetProcAddress(dll, e->name);
        // MAKEINTRESOURCEA turns the ordinal into a pointer whose high part is zero, which is how
        // GetProcAddress tells an ordinal from a name.
        FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(e->ordinal));
        ok &= check(byName != NULL, "%s not found by name", e->name);
        ok &= check(byOrdinal != NULL, "ordinal %u not found", e->ordinal);
        // Two null results would compare equal here, but the two checks above have then already
        // cleared ok.
        ok &= check(byName == byOrdinal, "%s and ordinal %u differ", e->name, e->ordinal);
        e->address = byName;
    }
    // This check and the loop after it are not folded into ok: an extra export is counted as a
    // failure and makes the exit code non-zero, yet the functions can still be called, so the run
    // goes on.
    check(GetProcAddress(dll, MAKEINTRESOURCEA(7)) == NULL, "ordinal 7 exists");
    for (i = 0; i < RUVEDAZ_COUNT_OF(absent); ++i)
        check(GetProcAddress(dll, absent[i]) == NULL, "%s is exported", absent[i]);
    // Returns before the copies below, so no function pointer is set from a partly resolved table.
    if (!ok) return 0;
    /* FARPROC to the real types: copied, as a cast between unrelated
     * function pointer types draws -Wcast-function-type. */
    memcpy(&checkChkValue, &exportsTable[0].address, sizeof checkChkValue);
    memcpy(&decodeBkData, &exportsTable[1].address, sizeof decodeBkData);
    memcpy(&decodeRecvData, &exportsTable[2].address, sizeof decodeRecvData);
    memcpy(&encodeBkData, &exportsTable[3].address, sizeof encodeBkData);
    memcpy(&encodeSendData, &exportsTable[4].address, sizeof encodeSendData);
    memcpy(&getKey, &exportsTable[5].address, sizeof getKey);
    return 1;
}

/* ---- calling convention ----------------------------------------------- */

#if defined(__i386__)

/* Calls fn with argc 32-bit arguments pushed right to left, as a cdecl
 * caller does, and returns how many bytes the callee removed from the stack
 * itself: 0 for cdecl, 4 * argc for stdcall. A C call through a mismatched
 * pointer type would only corrupt the stack, not say so. */
static uint32_t calleeRemoved(FARPROC fn, const uint32_t *args, uint32_t argc) {
    // The assembly pushes args[argc - 1] down to args[0], notes esp in edi, calls, and returns the
    // rise of esp over edi. For three arguments a stdcall callee ends with ret 12, so the result
    // is 12. esi holds esp from before the pushes and restores it whatever the callee did; ebx,
    // esi and edi survive the call because x86 conventions make the callee keep them. The memory
    // clobber is needed because the callee writes through pointers the compiler sees only as
    // integers.
    uint32_t removed;
    __asm__ volatile("movl %[args], %%edx\n\t"
                     "movl %[argc], %%ecx\n\t"
                     "movl %%esp, %%esi\n"
                     "1:\n\t"
                     "testl %%ecx, %%ecx\n\t"
                     "jz 2f\n\t"
                     "pushl -4(%%edx,%%ecx,4)\n\t"
                     "decl %%ecx\n\t"
                     "jmp 1b\n"
                     "2:\n\t"
                     "movl %%esp, %%edi\n\t"
                     "call *%[fn]\n\t"
                     "movl %%esp, %%eax\n\t"
                     "subl %%edi, %%eax\n\t"
                     "movl %%esi, %%esp\n\t"
                     : "=&a"(removed)
                     : [fn] "b"(fn), [args] "g"(args), [argc] "g"(argc)
                     : "ecx", "edx", "esi", "edi", "memory", "cc");
    return removed;
}

// Turns a pointer into one stack slot. It loses nothing because this block is built only for
// 32-bit x86, where a pointer is 32 bits wide.
static uint32_t arg(const void *p) { return (uint32_t)(uintptr_t)p; }

static int testCallingConvention(void) {
    /* Zeroed although written by the calls: GCC cannot see through the
     * assembly and would warn. */
    uint8_t key[RUVEDAZ_KEY_BUF_LEN] = {0};
    uint8_t out[64] = {0};
    uint8_t text[64];
    uint8_t blob[96] = {0};
    int32_t outLen = 0;
    int32_t pos = 0;
    const uint32_t n = (uint32_t)sizeof kStreamKey;
    const uint32_t len = (uint32_t)sizeof kStreamPlain;
    // One row per raw call, run in order by the loop below. The order matters: the Bk decode reads
    // the blob that the Bk encode made, and the stream decode works in place on what the stream
    // encode left in out.
    struct {
        const char *name;
        FARPROC fn;
        uint32_t args[7];
        uint32_t argc;
    } calls[6];
    size_t i;
    int ok = 1;

    // encodeBkData appends the completion to the text in place, so the buffer has to be longer
    // than kChkWorked.
    memset(text, 0, sizeof text);
    memcpy(text, kChkWorked, sizeof kChkWorked);
    calls[0].name = "QX_getKey";
    calls[0].fn = exportsTable[5].address;
    calls[0].args[0] = arg(key);
    // No seed is asked for; the third argument supplies one, so the key is a known answer and does
    // not depend on the clock.
    calls[0].args[1] = 0;
    calls[0].args[2] = arg(kKeyVectors[0].seed);
    calls[0].argc = 3;

    calls[1].name = "QX_checkChkValue";
    calls[1].fn = exportsTable[0].address;
    calls[1].args[0] = arg(kChkWorked);
    calls[1].args[1] = (uint32_t)sizeof kChkWorked;
    calls[1].args[2] = 12755U;
    calls[1].argc = 3;
    calls[2].name = "QX_encodeBkData";
    calls[2].fn = exportsTable[3].address;
    calls[2].args[0] = arg(text);
    calls[2].args[1] = (uint32_t)sizeof kChkWorked;
    calls[2].args[2] = arg(kBkKey);
    calls[2].args[3] = (uint32_t)sizeof kBkKey;
    calls[2].args[4] = arg(blob);
    calls[2].argc = 5;
    calls[3].name = "QX_decodeBkData";
    calls[3].fn = exportsTable[1].address;
    calls[3].args[0] = arg(blob);
    calls[3].args[1] = arg(out);
    // The blob length: a 17-byte header plus the 19 bytes of the completed text, 36 in all.
    calls[3].args[2] = 17U + 19U;
    calls[3].argc = 3;
    calls[4].name = "QX_encodeSendData";
    calls[4].fn = exportsTable[4].address;
    calls[4].args[0] = arg(out);
    calls[4].args[1] = arg(kStreamPlain);
    calls[4].args[2] = len;
    calls[4].args[3] = arg(&outLen);
    calls[4].args[4] = arg(kStreamKey);
    calls[4].args[5] = n;
    calls[4].argc = 6;
    calls[5].name = "QX_decodeRecvData";
    calls[5].fn = exportsTable[2].address;
    calls[5].args[0] = arg(out);
    // Input and output are the same buffer, so a correct result also needs the encode in the row
    // before to have worked.
    calls[5].args[1] = arg(out);
    calls[5].args[2] = len;
    calls[5].args[3] = arg(&outLen);
    calls[5].args[4] = arg(kStreamKey);
    calls[5].args[5] = n;
    calls[5].args[6] = arg(&pos);
    calls[5].argc = 7;
    for (i = 0; i < RUVEDAZ_COUNT_OF(calls); ++i) {
        const uint32_t removed = calleeRemoved(calls[i].fn, calls[i].args, calls[i].argc);
        // Only the convention decides the return value. A wrong byte further down is counted but
        // does not stop the run, since it does not make ordinary C calls corrupt the stack.
        ok &= check(removed == 0, "%s removed %u argument bytes itself: not cdecl", calls[i].name,
                    removed);
    }
    /* The raw calls did real work: the results show the arguments arrived
     * in order. */
    check(memcmp(out, kStreamPlain, sizeof kStreamPlain) == 0 && pos == 2,
          "raw stream calls: wrong bytes or position %d", pos);
    // Compares the whole buffer, where testKnownAnswers stops at the terminator: key started as
    // zeros here, not as 0xA5.
    check(memcmp(key, kKeyVectors[0].keyBuf, 15) == 0, "raw QX_getKey: wrong key");
    return ok;
}
#endif

/* ---- known answers ---------------------------------------------------- */

static void testKnownAnswers(void) {
    // Four spare bytes follow the documented buffer size, so that an overrun lands in memory the
    // test can inspect.
    uint8_t key[RUVEDAZ_KEY_BUF_LEN + 4];
    uint8_t out[64];
    uint8_t text[64];
    uint8_t blob[96];
    // A value no successful call here can produce, so an encoder that never stores the length is
    // noticed.
    int32_t outLen = -7;
    int32_t pos = 0;
    size_t i;

    for (i = 0; i < RUVEDAZ_COUNT_OF(kKeyVectors); ++i) {
        const KeyVector *kv = &kKeyVectors[i];
        memset(key, 0xA5, sizeof key);
        check(getKey(key, NULL, kv->seed) == RUVEDAZ_KEY_LEN, "%s: result", kv->name);
        // Compares up to and including the terminator, whose place comes from the vector. The
        // return value is expected to be RUVEDAZ_KEY_LEN for each vector wherever the terminator
        // stands.
        check(memcmp(key, kv->keyBuf, (size_t)kv->terminatorAt + 1) == 0, "%s: key bytes",
              kv->name);
        check(allBytes(key + RUVEDAZ_KEY_BUF_LEN, 4, 0xA5), "%s: wrote past 15 bytes", kv->name);
    }

    memset(out, 0xA5, sizeof out);
    check(encodeSendData(out, kStreamPlain, (int32_t)sizeof kStreamPlain, &outLen, kStreamKey,
                         (int32_t)sizeof kStreamKey) == out,
          "QX_encodeSendData: result");
    check(outLen == (int32_t)sizeof kStreamPlain &&
              memcmp(out, kStreamCipher, sizeof kStreamCipher) == 0,
          "QX_encodeSendData: known answer");
    // The encoder adds no terminator, so its output needs exactly len bytes. The decoder does add
    // one, as the next check shows, so its buffer must hold len + 1.
    check(out[sizeof kStreamCipher] == 0xA5, "QX_encodeSendData: wrote past the data");
    check(decodeRecvData(out, kStreamCipher, (int32_t)sizeof kStreamCipher, &outLen, kStreamKey,
                         (int32_t)sizeof kStreamKey, &pos) == out,
          "QX_decodeRecvData: result");
    check(memcmp(out, kStreamPlain, sizeof kStreamPlain) == 0 && out[sizeof kStreamPlain] == 0 &&
              pos == 2 && out[sizeof kStreamPlain + 1] == 0xA5,
          "QX_decodeRecvData: known answer");

    /* Completion is reached through QX_encodeBkData; the decoded blob and
     * the text buffer must both hold the completed text. */
    for (i = 0; i < RUVEDAZ_COUNT_OF(kChkVectors); ++i) {
        const ChkVector *cv = &kChkVectors[i];
        const size_t tail = strlen(cv->completion);
        int32_t blobLen;
        check(checkChkValue(cv->text, cv->len, cv->value) == 0, "%s: value", cv->name);
        // Flipping the lowest bit always gives a different number, so this shows that the function
        // compares the value and does not just accept any well-formed text.
        check(checkChkValue(cv->text, cv->len, cv->value ^ 1) == -1, "%s: other value", cv->name);
        memset(text, 0xA5, sizeof text);
        memcpy(text, cv->text, (size_t)cv->len);
        // Changes text as well as blob: the completion and its terminator are written straight
        // after the input, so a caller needs room for them past cv->len.
        blobLen = encodeBkData(text, cv->len, kKeyVectors[0].keyBuf, RUVEDAZ_KEY_LEN, blob);
        check(blobLen == cv->newLen + RUVEDAZ_BK_HEADER_LEN, "%s: blob length %d", cv->name,
              blobLen);
        // tail + 1 takes in the terminator, and the byte after it must still be the 0xA5 filler.
        check(memcmp(text + cv->len, cv->completion, tail + 1) == 0 &&
                  text[(size_t)cv->len + tail + 1] == 0xA5,
              "%s: completion", cv->name);
        // The value is found again when the text already carries its completion, so the check
        // gives the same answer before and after encoding.
        check(checkChkValue(text, cv->newLen, cv->value) == 0, "%s: completed text", cv->name);
        memset(out, 0xA5, sizeof out);
        // If the encode failed, blob holds nothing this round wrote, so it is not decoded; the
        // length check above has already recorded the failure.
        if (blobLen > RUVEDAZ_BK_HEADER_LEN) {
            check(decodeBkData(blob, out, blobLen) == out, "%s: decode result", cv->name);
            check(memcmp(out, text, (size_t)cv->newLen + 1) == 0 && out[cv->newLen + 1] == 0xA5,
                  "%s: decoded text", cv->name);
        }
    }

    memset(text, 0, sizeof text);
    memcpy(text, kChkWorked, sizeof kChkWorked);
    // The encoder leaves header bytes between the key length and byte 16 as it found them, so the
    // blob area must start as zeros to equal kBkBlob. What follows is filled with 0xEE as a guard.
    memset(blob, 0, sizeof kBkBlob);
    memset(blob + sizeof kBkBlob, 0xEE, sizeof blob - sizeof kBkBlob);
    check(encodeBkData(text, (int32_t)sizeof kChkWorked, kBkKey, (int32_t)sizeof kBkKey, blob) ==
              (int32_t)sizeof kBkBlob,
          "Bk known answer: length");
    check(memcmp(blob, kBkBlob, sizeof kBkBlob) == 0 && allBytes(blob + sizeof kBkBlob, 8, 0xEE),
          "Bk known answer: blob bytes");
    memset(out, 0xA5, sizeof out);
    // Twenty bytes are the 19 characters of the text and the terminator the decoder adds; out[20]
    // must be untouched.
    check(decodeBkData(kBkBlob, out, (int32_t)sizeof kBkBlob) == out &&
              memcmp(out, "{\"a\":\"1\",\"c\":12755}", 20) == 0 && out[20] == 0xA5,
          "Bk known answer: decoded");
}

/* ---- round trips ------------------------------------------------------ */

/* Lengths around the vector widths (16 and 32) and well past them. */
static const int32_t kLengths[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1000};

static void testStreamRoundTrips(void) {
    // The longest length is 1000, so 1108 bytes leave room for the offset of 3, the decoder's
    // terminator and the guard bytes checked after it.
    static uint8_t plain[1100], expected[1100], enc[1100 + 8], dec[1100 + 8];
    int32_t n, li, offset;
    for (n = 1; n <= 16; ++n) {
        uint8_t key[16];
        fill(key, sizeof key, (uint32_t)n);
        for (li = 0; li < (int32_t)RUVEDAZ_COUNT_OF(kLengths); ++li) {
            const int32_t len = kLengths[li];
            // Runs with offsets 0 and 3 only; the second puts the output at an address that is not
            // aligned for vector stores.
            for (offset = 0; offset < 4; offset += 3) {
                uint8_t *e = enc + offset;
                uint8_t *d = dec + offset;
                int32_t outLen = -1;
                int32_t pos = 0;
                int ok = 1;
                fill(plain, (size_t)len, (uint32_t)(len * 31 + n));
                refEncode(expected, plain, len, key, n);
                memset(enc, 0xA5, sizeof enc);
                memset(dec, 0xA5, sizeof dec);
                // outLen starts at -1, so length 0 also has to be stored and cannot pass by
                // accident.
                ok &= encodeSendData(e, plain, len, &outLen, key, n) == e && outLen == len;
                ok &= memcmp(e, expected, (size_t)len) == 0 && allBytes(e + len, 4, 0xA5);
                ok &= decodeRecvData(d, e, len, &outLen, key, n, &pos) == d && outLen == len;
                // The decoder may write one zero after the data and nothing beyond it. The
                // position ends at len mod n: 100 bytes with a 7-byte key leave it at 2.
                ok &= memcmp(d, plain, (size_t)len) == 0 && d[len] == 0 &&
                      allBytes(d + len + 1, 3, 0xA5) && pos == len % n;
                /* In place, both directions. */
                memcpy(d, plain, (size_t)len);
                // The decode above left pos at len % n, but this message starts again at the first
                // key byte, so a stale position would garble it.
                pos = 0;
                ok &= encodeSendData(d, d, len, &outLen, key, n) == d &&
                      memcmp(d, expected, (size_t)len) == 0;
                ok &= decodeRecvData(d, d, len, &outLen, key, n, &pos) == d &&
                      memcmp(d, plain, (size_t)len) == 0 && d[len] == 0;
                check(ok, "stream round trip: key length %d, length %d, offset %d", n, len, offset);
            }
        }
    }
}

/* A message decoded in pieces, carrying the position, gives the bytes of a
 * single call; after each piece the position is (start + piece) mod n. */
/* Keys past the expanded-pattern limit are read in place by the vector
 * kernels; messages long enough to reach them, decoded from every kind of
 * start position. */
static void testLongKeys(void) {
    // 511, 512 and 513 sit on both sides of a power of two, and 17 is one more than the longest
    // key in testStreamRoundTrips. The key buffer must be as long as the largest entry.
    static const int32_t keyLens[] = {17, 100, 511, 512, 513, 1000, 4099};
    static uint8_t key[4099], plain[6000], expected[6000], enc[6000], dec[6001];
    size_t ki;
    for (ki = 0; ki < RUVEDAZ_COUNT_OF(keyLens); ++ki) {
        const int32_t n = keyLens[ki];
        // Each key gets a slightly different length, 6000 down to 5994, so the bytes left after
        // the last full vector vary too.
        const int32_t len = (int32_t)sizeof plain - (int32_t)ki;
        int32_t outLen = -1;
        int32_t pos = 0;
        int32_t start;
        fill(key, (size_t)n, (uint32_t)n);
        fill(plain, (size_t)len, (uint32_t)(n + 7));
        refEncode(expected, plain, len, key, n);
        check(encodeSendData(enc, plain, len, &outLen, key, n) == enc && outLen == len &&
                  memcmp(enc, expected, (size_t)len) == 0,
              "long key %d: encode", (int)n);
        // Gives up to three starting points per key: n = 17 steps by 6 and tries 0, 6 and 12.
        // start stays below 4099 and len is at least 5994, so there is always something left to
        // decode.
        for (start = 0; start < n; start += n / 3 + 1) {
            /* Decode the message from byte `start` on: its key position is
             * start mod n, and the rest must come back as the plain bytes. */
            const int32_t from = start;
            pos = from % n;
            // Wherever decoding began, it must end at the position a single call over the whole
            // message would reach, len % n.
            check(decodeRecvData(dec, enc + from, len - from, &outLen, key, n, &pos) == dec &&
                      outLen == len - from &&
                      memcmp(dec, plain + from, (size_t)(len - from)) == 0 &&
                      dec[len - from] == 0 && pos == len % n,
                  "long key %d: decode from %d", (int)n, (int)from);
        }
    }
}

static void testCarriedPosition(void) {
    // The pieces add up to 252 of the 300 bytes; the call after the loop decodes the other 48. The
    // zero-length piece must leave the position as it was.
    static const int32_t pieces[] = {1, 2, 11, 12, 13, 0, 5, 40, 3, 64, 1, 100};
    static uint8_t plain[300], enc[300], dec[301];
    uint8_t key[RUVEDAZ_KEY_BUF_LEN];
    int32_t outLen, pos = 0, at = 0, n;
    size_t i;

    check(getKey(key, NULL, kKeyVectors[8].seed) == RUVEDAZ_KEY_LEN, "carried: key");
    fill(plain, sizeof plain, 7);
    encodeSendData(enc, plain, (int32_t)sizeof plain, &outLen, key, RUVEDAZ_KEY_LEN);
    for (i = 0; i < RUVEDAZ_COUNT_OF(pieces); ++i) {
        const int32_t before = pos;
        // Each piece writes a terminator just past its end, which the next piece overwrites.
        // Pieces must therefore be decoded front to back, and dec needs one byte more than the
        // message.
        decodeRecvData(dec + at, enc + at, pieces[i], &outLen, key, RUVEDAZ_KEY_LEN, &pos);
        check(outLen == pieces[i] && pos == (before + pieces[i]) % RUVEDAZ_KEY_LEN,
              "carried: piece %u gives length %d, position %d", (unsigned)i, outLen, pos);
        at += pieces[i];
    }
    decodeRecvData(dec + at, enc + at, (int32_t)sizeof plain - at, &outLen, key, RUVEDAZ_KEY_LEN,
                   &pos);
    check(memcmp(dec, plain, sizeof plain) == 0 && dec[sizeof plain] == 0,
          "carried: pieces differ from the message");

    /* Two messages: the second decodes right with the position set back to
     * 0, and with the carried one only after a multiple of n bytes. */
    for (n = 1; n <= 16; ++n) {
        uint8_t k[16], first[40], second[40], secondPlain[40], out[41];
        // Two whole key lengths, at most 32 bytes, so the first message brings the position back
        // to 0 and the second decodes without a reset. With n = 7 the first is 14 bytes long and
        // the second ends at 40 % 7 = 5.
        const int32_t lenFirst = 2 * n;
        int32_t p = 0;
        fill(k, sizeof k, (uint32_t)(100 + n));
        fill(first, sizeof first, 1);
        fill(secondPlain, sizeof secondPlain, 2);
        encodeSendData(first, first, lenFirst, &outLen, k, n);
        encodeSendData(second, secondPlain, (int32_t)sizeof second, &outLen, k, n);
        decodeRecvData(out, first, lenFirst, &outLen, k, n, &p);
        decodeRecvData(out, second, (int32_t)sizeof second, &outLen, k, n, &p);
        check(p == 40 % n && memcmp(out, secondPlain, sizeof secondPlain) == 0,
              "second message after %d bytes, key length %d", lenFirst, n);
    }
}

/* Every even key length: header, length byte, body and the way back. */
static void testBkEveryKeyLength(void) {
    static const char completed[] = "{\"a\":\"1\",\"c\":12755}";
    const int32_t textLen = (int32_t)sizeof completed - 1;
    int32_t n, j;
    for (n = 2; n <= 16; n += 2) {
        uint8_t key[16], text[40], blob[80], body[40], out[48];
        int32_t blobLen;
        int ok = 1;
        fill(key, sizeof key, (uint32_t)(200 + n));
        memset(text, 0xA5, sizeof text);
        memcpy(text, kChkWorked, sizeof kChkWorked);
        memset(blob, 0xEE, sizeof blob);
        // The same text is completed with every key, so the completion does not depend on the key;
        // only header and body do.
        blobLen = encodeBkData(text, (int32_t)sizeof kChkWorked, key, n, blob);
        ok &= blobLen == textLen + RUVEDAZ_BK_HEADER_LEN;
        ok &= memcmp(text, completed, sizeof completed) == 0;
        // The rotated key is stored in two halves, even-indexed bytes first. With n = 6,
        // blob[0..2] come from key[0], key[2], key[4] and blob[3..5] from key[1], key[3], key[5].
        for (j = 0; j < n / 2; ++j)
            ok &= blob[j] == rotl3(key[2 * j]) && blob[n / 2 + j] == rotl3(key[2 * j + 1]);
        // The encoder does not clear the unused part of the 16 key bytes: whatever the caller's
        // buffer held stays in the blob. Tests that compare whole blobs therefore have to prepare
        // the buffer first.
        ok &= allBytes(blob + n, (size_t)(16 - n), 0xEE);
        // The key length is stored XORed with byte 5, which holds a key byte only from n = 6 on.
        // For n = 4 that byte is still the filler, so the length byte is 4 ^ 0xEE = 0xEA.
        ok &= blob[16] == (uint8_t)(n ^ blob[5]);
        // The body is the plain stream transform of the completed text, starting at key position
        // 0.
        refEncode(body, (const uint8_t *)completed, textLen, key, n);
        ok &= memcmp(blob + RUVEDAZ_BK_HEADER_LEN, body, (size_t)textLen) == 0;
        ok &= allBytes(blob + blobLen, 8, 0xEE);
        memset(out, 0xA5, sizeof out);
        ok &= decodeBkData(blob, out, blobLen) == out;
        ok &= memcmp(out, completed, sizeof completed) == 0 && out[textLen + 1] == 0xA5;
        /* A shorter length opens the start of the text. */
        ok &= decodeBkData(blob, out, RUVEDAZ_BK_HEADER_LEN + 5) == out &&
              memcmp(out, completed, 5) == 0 && out[5] == 0;
        check(ok, "Bk blob with key length %d", n);
    }
}

/* A seed from the system clock matches the UTC time Windows reports, and
 * the peer's call reproduces the key from it. */
static int dayOfYear(const SYSTEMTIME *t) {
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int y = t->wYear;
    const int leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Counts from 0, so 1 January is 0. The leap day is added only from March on: 1 March is 59 +
    // 1 - 1 = 59, or 60 in a leap year. wMonth runs from 1 to 12, hence the - 1 in the index.
    return before[t->wMonth - 1] + t->wDay - 1 + (leap && t->wMonth > 2);
}

static int seedMatches(const uint8_t *seed, const SYSTEMTIME *t) {
    // Each field is one byte. The year counts from 1900, so 2025 is 125; the day of the year is
    // cut to its low byte, so day 300 is stored as 44. The month counts from 0 but the day of the
    // month from 1.
    return seed[2] == (uint8_t)(t->wYear - 1900) && seed[3] == (uint8_t)dayOfYear(t) &&
           seed[4] == t->wDayOfWeek && seed[5] == t->wMonth - 1 && seed[6] == t->wDay &&
           seed[7] == t->wHour && seed[8] == t->wMinute && seed[9] == t->wSecond;
}

static void testSeed(void) {
    uint8_t key[RUVEDAZ_KEY_BUF_LEN], again[RUVEDAZ_KEY_BUF_LEN];
    uint8_t seed[RUVEDAZ_SEED_LEN + 2];
    SYSTEMTIME before, after;
    memset(seed, 0x5A, sizeof seed);
    memset(key, 0, sizeof key);
    memset(again, 0, sizeof again);
    // The clock is read on both sides of the call, since the second may change in between; the
    // seed has to match one of the two readings.
    GetSystemTime(&before);
    check(getKey(key, seed, NULL) == RUVEDAZ_KEY_LEN, "seed: result");
    GetSystemTime(&after);
    // Byte 0 must keep the filler, so a caller gets no defined value there unless it sets one
    // itself.
    check(seed[0] == 0x5A && seed[1] == 8 && allBytes(seed + RUVEDAZ_SEED_LEN, 2, 0x5A),
          "seed: byte 0 written, byte 1 not 8, or past 10 bytes");
    check(seedMatches(seed, &before) || seedMatches(seed, &after),
          "seed %02x %02x %02x %02x %02x %02x %02x %02x is not UTC now (%04u-%02u-%02u "
          "%02u:%02u:%02u)",
          seed[2], seed[3], seed[4], seed[5], seed[6], seed[7], seed[8], seed[9], before.wYear,
          before.wMonth, before.wDay, before.wHour, before.wMinute, before.wSecond);
    seed[0] = 0x11;
    seed[1] = 0x22; /* neither is read back */
    // Both key buffers began as zeros, so all 15 bytes can be compared, including those past a
    // terminator.
    check(getKey(again, NULL, seed) == RUVEDAZ_KEY_LEN && memcmp(key, again, 15) == 0,
          "seed: the peer's key differs");
}

/* ---- behaviour outside the calling contract --------------------------- */

static void testContract(void) {
    // One row drives both directions. A bad key gives NULL and a stored length of 0, but a length
    // of 0 succeeds even with key length 0, so the length is judged before the key. A negative
    // length also succeeds: it is passed back in outLen, and the decoder then writes no
    // terminator.
    static const struct {
        const char *what;
        int32_t len, keyLen, startPos;
        int nullKey;
        int encNull; /* 1 when the encoder returns NULL */
        int32_t encOutLen;
        int decNull;
        int32_t decOutLen;
        int decZeroAt0; /* 1 when the decoder writes out[0] = 0, and nothing else */
    } rows[] = {
        {"key length 0", 4, 0, 0, 0, 1, 0, 1, 0, 1},
        {"key length -3", 4, -3, 0, 0, 1, 0, 1, 0, 1},
        {"most negative key length", 4, INT32_MIN, 0, 0, 1, 0, 1, 0, 1},
        {"null key", 4, 3, 0, 1, 1, 0, 1, 0, 1},
        {"length 0", 0, 3, 1, 0, 0, 0, 0, 0, 1},
        {"length 0, key length 0", 0, 0, 1, 0, 0, 0, 0, 0, 1},
        {"negative length", -5, 3, 1, 0, 0, -5, 0, -5, 0},
    };
    /* Starting positions outside 0..n-1, each decoding 4 bytes. */
    static const struct {
        int32_t start, n;
    } positions[] = {{-1, 3}, {3, 3}, {7, 3}, {-13, 12}, {INT32_MIN, 12}, {INT32_MAX, 12}};
    uint8_t out[16], text[40], blob[64];
    int32_t outLen, pos;
    size_t i;

    for (i = 0; i < RUVEDAZ_COUNT_OF(rows); ++i) {
        const uint8_t *key = rows[i].nullKey ? NULL : kStreamKey;
        uint8_t *r;
        memset(out, 0xA5, sizeof out);
        // A marker that no row expects, so each row proves that the length is stored even when the
        // call returns NULL.
        outLen = 1234;
        r = encodeSendData(out, kStreamPlain, rows[i].len, &outLen, key, rows[i].keyLen);
        check((r == NULL) == rows[i].encNull && (r == NULL || r == out) &&
                  outLen == rows[i].encOutLen && allBytes(out, sizeof out, 0xA5),
              "encoder, %s", rows[i].what);
        memset(out, 0xA5, sizeof out);
        outLen = 1234;
        pos = rows[i].startPos;
        // The position must come back as it went in for every row, whether the call fails or has
        // nothing to decode.
        r = decodeRecvData(out, kStreamCipher, rows[i].len, &outLen, key, rows[i].keyLen, &pos);
        check((r == NULL) == rows[i].decNull && (r == NULL || r == out) &&
                  outLen == rows[i].decOutLen && pos == rows[i].startPos &&
                  (rows[i].decZeroAt0 ? out[0] == 0 : out[0] == 0xA5) &&
                  allBytes(out + 1, sizeof out - 1, 0xA5),
              "decoder, %s", rows[i].what);
    }
    for (i = 0; i < RUVEDAZ_COUNT_OF(positions); ++i) {
        uint8_t key[12], enc[8], expected[8];
        const int32_t n = positions[i].n;
        /* Reduced the Euclidean way: -1 is n-1. */
        int32_t reduced = positions[i].start % n, j;
        // C division truncates towards zero, so a negative start leaves a negative remainder. -13
        // % 12 is -1, which becomes 11; INT32_MIN % 12 is -8, which becomes 4.
        if (reduced < 0) reduced += n;
        fill(key, sizeof key, 99);
        fill(enc, sizeof enc, 98);
        for (j = 0; j < 4; ++j) {
            const int32_t k = (reduced + j) % n;
            // Undoes refEncode in reverse order: XOR with the byte's own key byte first, then
            // subtract the one two places on, modulo 256.
            expected[j] = (uint8_t)((uint8_t)(enc[j] ^ key[k]) - key[(k + 2) % n]);
        }
        pos = positions[i].start;
        check(decodeRecvData(out, enc, 4, &outLen, key, n, &pos) == out &&
                  pos == (reduced + 4) % n && memcmp(out, expected, 4) == 0 && out[4] == 0,
              "decoder from position %d, key length %d: ends at %d", positions[i].start, n, pos);
    }
    pos = 0;
    // A null output, input or position pointer is refused before the length is stored, so 77 must
    // survive. That differs from the null key in the table above, which stores 0.
    outLen = 77;
    check(encodeSendData(NULL, kStreamPlain, 5, &outLen, kStreamKey, 3) == NULL && outLen == 77,
          "encoder, null output");
    check(encodeSendData(out, NULL, 5, &outLen, kStreamKey, 3) == NULL && outLen == 77,
          "encoder, null input");
    check(encodeSendData(out, kStreamPlain, 5, NULL, kStreamKey, 3) == NULL,
          "encoder, null length pointer");
    check(decodeRecvData(NULL, kStreamCipher, 5, &outLen, kStreamKey, 3, &pos) == NULL &&
              outLen == 77,
          "decoder, null output");
    memset(out, 0xA5, sizeof out);
    check(decodeRecvData(out, kStreamCipher, 5, &outLen, kStreamKey, 3, NULL) == NULL &&
              outLen == 77 && allBytes(out, sizeof out, 0xA5),
          "decoder, null position pointer");

    memset(blob, 0xA5, sizeof blob);
    check(getKey(NULL, NULL, kKeyVectors[0].seed) == 0, "QX_getKey, null key buffer");
    // With neither a seed buffer to fill nor a seed to read, the call returns 0 and leaves the key
    // buffer alone.
    check(getKey(blob, NULL, NULL) == 0 && allBytes(blob, sizeof blob, 0xA5),
          "QX_getKey, no seed at all");

    {
        static const uint8_t noColon[] = {0x7B, 0x22, 0x61, 0x22, 0x7D};
        static const uint8_t oneQuote[] = {0x7B, 0x61, 0x22, 0x3A};
        // These calls all ask for the value 0, so text that was wrongly summed up as 0 instead of
        // being refused would show as a match.
        check(checkChkValue(noColon, 5, 0) == -1, "check value, no colon");
        check(checkChkValue(kChkWorked, 0, 0) == -1, "check value, length 0");
        check(checkChkValue(kChkWorked, -4, 0) == -1, "check value, negative length");
        check(checkChkValue(NULL, 13, 0) == -1, "check value, null text");
        check(checkChkValue(oneQuote, 4, 0) == -1, "check value, one double quote");
    }

    {
        // Usable lengths are even and between 2 and 16; these are odd, zero, negative or too
        // large.
        static const int32_t badKeyLens[] = {3, 0, -2, 18, 1, INT32_MIN};
        for (i = 0; i < RUVEDAZ_COUNT_OF(badKeyLens); ++i) {
            memset(text, 0xA5, sizeof text);
            memcpy(text, kChkWorked, sizeof kChkWorked);
            memset(blob, 0xEE, sizeof blob);
            // A refused key must leave the text uncompleted as well as the blob unwritten, so the
            // key length has to be checked before the completion is appended.
            check(encodeBkData(text, (int32_t)sizeof kChkWorked, kBkKey, badKeyLens[i], blob) ==
                          0 &&
                      memcmp(text, kChkWorked, sizeof kChkWorked) == 0 &&
                      allBytes(text + sizeof kChkWorked, sizeof text - sizeof kChkWorked, 0xA5) &&
                      allBytes(blob, sizeof blob, 0xEE),
                  "Bk encode, key length %d", badKeyLens[i]);
        }
        memcpy(text, "{\"a\"}", 5);
        // Relies on the last round of the loop above having filled blob with 0xEE.
        check(encodeBkData(text, 5, kBkKey, 6, blob) == 0 && allBytes(blob, sizeof blob, 0xEE),
              "Bk encode, text without a colon");
        check(encodeBkData(NULL, 5, kBkKey, 6, blob) == 0 &&
                  encodeBkData(text, 5, NULL, 6, blob) == 0 &&
                  encodeBkData(text, 5, kBkKey, 6, NULL) == 0,
              "Bk encode, null pointers");
    }

    {
        // 16 is one byte short of a header, so the decoder cannot even read the length byte. It
        // must return NULL without touching out.
        static const int32_t shortLens[] = {16, 0, -1, INT32_MIN};
        static const uint8_t badHeaders[] = {3, 0, 18, 0x80, 0xFE};
        uint8_t bad[sizeof kBkBlob];
        for (i = 0; i < RUVEDAZ_COUNT_OF(shortLens); ++i) {
            memset(out, 0xA5, sizeof out);
            check(decodeBkData(kBkBlob, out, shortLens[i]) == NULL &&
                      allBytes(out, sizeof out, 0xA5),
                  "Bk decode, blob length %d", shortLens[i]);
        }
        check(decodeBkData(NULL, out, 36) == NULL && decodeBkData(kBkBlob, NULL, 36) == NULL,
              "Bk decode, null pointers");
        for (i = 0; i < RUVEDAZ_COUNT_OF(badHeaders); ++i) {
            memcpy(bad, kBkBlob, sizeof bad);
            // XORing with byte 5 hides the length the way the encoder does, so the decoder
            // recovers exactly badHeaders[i] and has to reject that number.
            bad[16] = (uint8_t)(badHeaders[i] ^ bad[5]);
            memset(out, 0xA5, sizeof out);
            // Unlike a blob that is too short, a bad length in the header still makes the decoder
            // write an empty string to out before it returns NULL.
            check(decodeBkData(bad, out, (int32_t)sizeof bad) == NULL && out[0] == 0 &&
                      allBytes(out + 1, sizeof out - 1, 0xA5),
                  "Bk decode, key length %d in the header", badHeaders[i]);
        }
    }
}

/* ---- threads ---------------------------------------------------------- */

enum { kThreads = 8, kRounds = 300, kDataLen = 777 };

// One per thread. testThreads fills in everything before the threads start; after that the worker
// only reads it, apart from failures, so no lock is needed.
typedef struct {
    int32_t keyLen;
    uint8_t key[16];
    uint8_t plain[kDataLen];
    uint8_t cipher[kDataLen];
    uint8_t blob[64];
    int32_t blobLen;
    LONG failures;
} Work;

static DWORD WINAPI worker(LPVOID param) {
    Work *w = (Work *)param;
    uint8_t enc[kDataLen], dec[kDataLen + 1], text[40], blob[64], key[RUVEDAZ_KEY_BUF_LEN];
    uint8_t seed[RUVEDAZ_SEED_LEN], again[RUVEDAZ_KEY_BUF_LEN];
    int round;
    for (round = 0; round < kRounds; ++round) {
        const KeyVector *kv = &kKeyVectors[(size_t)round % RUVEDAZ_COUNT_OF(kKeyVectors)];
        // cut takes the values 0 to 299, as there are fewer rounds than data bytes. Round 0 makes
        // the first piece empty, and each later round splits the message one byte further on.
        int32_t outLen, pos = 0, cut = round % kDataLen;
        int ok = 1;
        ok &= encodeSendData(enc, w->plain, kDataLen, &outLen, w->key, w->keyLen) == enc &&
              memcmp(enc, w->cipher, kDataLen) == 0;
        decodeRecvData(dec, enc, cut, &outLen, w->key, w->keyLen, &pos);
        decodeRecvData(dec + cut, enc + cut, kDataLen - cut, &outLen, w->key, w->keyLen, &pos);
        // The carried position must end where one call would: 777 bytes with a 10-byte key leave
        // it at 7.
        ok &= memcmp(dec, w->plain, kDataLen) == 0 && pos == kDataLen % w->keyLen;
        // Restored every round, because encodeBkData completes the text in place and the next
        // round needs the short form again.
        memset(text, 0, sizeof text);
        memcpy(text, kChkWorked, sizeof kChkWorked);
        // Zeros match the zeroed Work in which the expected blob was made. Without them the header
        // bytes the encoder skips would differ for short keys, and the length byte too for keys of
        // 2 or 4 bytes.
        memset(blob, 0, sizeof blob);
        ok &=
            encodeBkData(text, (int32_t)sizeof kChkWorked, w->key, w->keyLen, blob) == w->blobLen &&
            memcmp(blob, w->blob, (size_t)w->blobLen) == 0;
        ok &= decodeBkData(blob, dec, w->blobLen) == dec && memcmp(dec, text, 20) == 0;
        ok &= checkChkValue(text, 19, 12755) == 0;
        ok &= getKey(key, NULL, kv->seed) == RUVEDAZ_KEY_LEN &&
              memcmp(key, kv->keyBuf, (size_t)kv->terminatorAt + 1) == 0;
        // Takes a seed from the real clock while other threads do the same, then rebuilds the key
        // from it. A seed mixed up between threads would give a different key.
        ok &= getKey(key, seed, NULL) == RUVEDAZ_KEY_LEN && seed[1] == 8 &&
              getKey(again, NULL, seed) == RUVEDAZ_KEY_LEN && memcmp(key, again, 12) == 0;
        // Counts a failed round once, however many of its steps went wrong.
        if (!ok) InterlockedIncrement(&w->failures);
    }
    return 0;
}

static void testThreads(void) {
    static Work work[kThreads];
    HANDLE threads[kThreads];
    int t, started = 0;
    for (t = 0; t < kThreads; ++t) {
        Work *w = &work[t];
        uint8_t text[40];
        memset(w, 0, sizeof *w);
        // Threads 0 to 7 get the key lengths 2, 4 and so on up to 16, so state shared between
        // calls would mix keys of different lengths.
        w->keyLen = 2 + 2 * (t % 8);
        fill(w->key, sizeof w->key, (uint32_t)(300 + t));
        fill(w->plain, sizeof w->plain, (uint32_t)(400 + t));
        // The expected cipher comes from the reference, not from the DLL.
        refEncode(w->cipher, w->plain, kDataLen, w->key, w->keyLen);
        memset(text, 0, sizeof text);
        memcpy(text, kChkWorked, sizeof kChkWorked);
        // This expected blob does come from the DLL, called before any thread exists. The threads
        // thus test only that parallel calls agree with a single one; testBkEveryKeyLength checks
        // the contents.
        w->blobLen = encodeBkData(text, (int32_t)sizeof kChkWorked, w->key, w->keyLen, w->blob);
    }
    for (t = 0; t < kThreads; ++t) {
        threads[t] = CreateThread(NULL, 0, worker, &work[t], CREATE_SUSPENDED, NULL);
        if (check(threads[t] != NULL, "CreateThread %d", t)) ++started;
    }
    /* Released together, so that the calls overlap. */
    for (t = 0; t < started; ++t) ResumeThread(threads[t]);
    // Waits for all the threads, for two minutes at most, so that a deadlock is reported instead
    // of hanging the run.
    check(WaitForMultipleObjects((DWORD)started, threads, TRUE, 120000) == WAIT_OBJECT_0,
          "threads did not finish");
    for (t = 0; t < started; ++t) {
        CloseHandle(threads[t]);
        check(work[t].failures == 0, "thread %d: %ld of %d rounds wrong", t, work[t].failures,
              kRounds);
    }
}

int main(void) {
    HMODULE dll = LoadLibraryA("ruvedaz.dll");
    // The || keeps bindExports from running on a null module. GetLastError is evaluated before
    // check prints anything, so the code is still the one LoadLibraryA set.
    if (!check(dll != NULL, "LoadLibraryA(\"ruvedaz.dll\") failed, error %lu", GetLastError()) ||
        !bindExports(dll)) {
        printf("%ld passed, %ld failed\n", passed, failed);
        return 1;
    }
    /* The first call after loading is a known answer: it must need no call
     * before it. On 32-bit x86, a function that is not cdecl stops the run,
     * as calling it from C would corrupt the stack. */
#if defined(__i386__)
    if (!testCallingConvention()) {
        printf("%ld passed, %ld failed\n", passed, failed);
        return 1;
    }
#endif
    testKnownAnswers();
    testStreamRoundTrips();
    testLongKeys();
    testCarriedPosition();
    testBkEveryKeyLength();
    testSeed();
    testContract();
    testThreads();
    // Unloading has to come last: the bound function pointers are no longer valid afterwards.
    check(FreeLibrary(dll) != 0, "FreeLibrary failed");
    printf("%ld passed, %ld failed\n", passed, failed);
    // Uses the global count, so failures that did not stop the run, such as an unwanted export,
    // still make the program exit with 1.
    return failed == 0 ? 0 : 1;
}
