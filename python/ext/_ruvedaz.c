/* SPDX-License-Identifier: MIT */
/*
 * ruvedaz._ruvedaz - the six functions of ruvedaz.h for Python.
 *
 * Inputs are read in place through the buffer protocol; results are new bytes
 * objects written in place, or the caller's own writable buffers. Everything
 * the C functions leave to the caller (sizes, key lengths, positions, the
 * form of member text) is checked here first, so a library call that fails
 * anyway is reported as SystemError. The GIL is released around library calls
 * on inputs of NOGIL_MIN bytes and more.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <stdint.h>
#include <string.h>

#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"

/* Exposes the library's stream transform, key derivation, check value and Bk blob to Python as
   module functions and as the stateful types Encoder and Decoder. A call with inputs goes through
   get_call, which unpacks arguments and takes buffer views, then through the check_ and get_
   helpers, and only then reaches the library by way of encode_run, decode_run, complete_text or a
   direct call. Failures travel up as -1 or NULL with a Python exception set, and the views are
   released before the call returns. Encoder and Decoder share StreamObject, whose lock must be
   held while a chunk is run and its position moves on. */
#define NOGIL_MIN ((Py_ssize_t)64 * 1024)
/* The library takes lengths as int32_t. check_length compares with this limit before a length is
   cast, so the cast loses nothing. */
#define MAX_LEN ((Py_ssize_t)INT32_MAX)
/* Room completion writes after the last colon: the longest "%d", "}", 0. */
#define CHK_ROOM ((Py_ssize_t)RUVEDAZ_CHK_ROOM)
/* The cast keeps sums such as blob.len - HEADER signed and matches the %zd in the error messages
   that print it. */
#define HEADER ((Py_ssize_t)RUVEDAZ_BK_HEADER_LEN)

/* Argument unpacking runs on every call; left out of line, as compilers may
 * leave it, it shows in the cost of short calls. */
#if defined(_MSC_VER)
#define FORCE_INLINE __forceinline
#elif defined(__GNUC__)
#define FORCE_INLINE inline __attribute__((always_inline))
#else
#define FORCE_INLINE inline
#endif

/* Created on the first module init as a subclass of ValueError. The static keeps a reference of
   its own, so a later init finds it set and uses it again. */
static PyObject *RuvedazError;

/* ------------------------------------------------------------------------ */
/* Arguments */

/* What a METH_FASTCALL | METH_KEYWORDS function takes: its name and argument
 * names for errors, how many arguments must and may be given, how many of the
 * first ones are read as buffers (the first writable when out_first), and how
 * many of the last ones may be given by keyword only. */
typedef struct {
    const char *fname;
    const char *const *names;
    /* The required arguments are the first ones in names, so parse_args looks for missing ones in
       out[0..required) alone. */
    Py_ssize_t required;
    Py_ssize_t total;
    /* Must not be more than required: get_call takes these views without testing a[i] for NULL. */
    Py_ssize_t buffers;
    int out_first;
    /* For decode the numbers are required 2, total 4, keyword_only 1: data and key must be given,
       position may follow by place or name, and offset by name, so at most 3 arguments are
       positional. */
    Py_ssize_t keyword_only;
} Signature;

/* Keyword arguments. Positional calls never get here: get_call takes them
 * straight from the array. */
static int parse_args(const Signature *sig, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames, PyObject **out) {
    const char *const fname = sig->fname;
    const char *const *names = sig->names;
    const Py_ssize_t total = sig->total;
    const Py_ssize_t positional = total - sig->keyword_only;
    /* Tested before the copy below, so a surplus argument is reported rather than dropped by the
       loop that stops at total. */
    if (nargs > positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd %s (%zd given)", fname, positional,
                     sig->keyword_only > 0 ? "positional arguments" : "arguments", nargs);
        return -1;
    }
    /* Every slot gets a value here. NULL marks an argument not given yet, which the checks for
       duplicates and for missing arguments depend on. The pointers are borrowed from the caller. */
    for (Py_ssize_t i = 0; i < total; ++i) out[i] = i < nargs ? args[i] : NULL;
    const Py_ssize_t nkw = kwnames != NULL ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, j);
        Py_ssize_t i = 0;
        while (i < total && PyUnicode_CompareWithASCIIString(name, names[i]) != 0) ++i;
        if (i == total) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname,
                         name);
            return -1;
        }
        /* The slot may have been filled by place: decode(d, k, 0, position=1) has put 0 in slot 2
           already, so the keyword is refused instead of replacing it. */
        if (out[i] != NULL) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname,
                         names[i]);
            return -1;
        }
        /* Keyword values follow the positional ones in args, in the order of kwnames. For
           encode(d, key=k), nargs is 1 and j is 0, so the key is args[1]. */
        out[i] = args[nargs + j];
    }
    for (Py_ssize_t i = 0; i < sig->required; ++i) {
        if (out[i] == NULL) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", fname, names[i]);
            return -1;
        }
    }
    return 0;
}

/* A read-only view of any C-contiguous bytes-like object. Exact bytes need no
 * buffer export: view->obj stays NULL, which PyBuffer_Release ignores. A
 * non-contiguous memoryview fails with the BufferError of the buffer
 * protocol, as in the standard library, rather than being copied. */
static int get_input(PyObject *obj, Py_buffer *view, const char *name) {
    /* The pointer is borrowed: bytes do not change, and the caller's arguments keep the object
       alive during the call. Only buf, len and obj are set on this path, so code that uses these
       views must not read their other fields. */
    if (PyBytes_CheckExact(obj)) {
        view->buf = PyBytes_AS_STRING(obj);
        view->len = PyBytes_GET_SIZE(obj);
        view->obj = NULL;
        return 0;
    }
    view->obj = NULL;
    /* str is picked out before the buffer protocol is tried, so that the message can tell the
       caller to encode it. */
    if (PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object, not str (encode it first)",
                     name);
        return -1;
    }
    if (PyObject_GetBuffer(obj, view, PyBUF_SIMPLE) == 0) return 0;
    view->obj = NULL;
    /* Only a TypeError is reworded to name the argument. Another exception, such as the
       BufferError of a non-contiguous view, goes to the caller as it is. */
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object, not %.200s", name,
                     Py_TYPE(obj)->tp_name);
    }
    return -1;
}

/* A writable view. A read-only buffer is a TypeError, as for readinto(); a
 * non-contiguous one keeps its BufferError. */
static int get_output(PyObject *obj, Py_buffer *view) {
    view->obj = NULL;
    if (PyObject_GetBuffer(obj, view, PyBUF_WRITABLE) == 0) return 0;
    view->obj = NULL;
    /* A BufferError can mean read-only or non-contiguous, so the same object is asked for a plain
       read-only view. If that works, as for a bytes object, only write access was missing and the
       TypeError below is raised. If it fails too, the exception from the second request stays set. */
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
        Py_buffer probe;
        PyErr_Clear();
        if (PyObject_GetBuffer(obj, &probe, PyBUF_SIMPLE) != 0) return -1;
        PyBuffer_Release(&probe);
    } else if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
    } else {
        return -1;
    }
    PyErr_Format(PyExc_TypeError, "out must be a writable bytes-like object, not %.200s",
                 Py_TYPE(obj)->tp_name);
    return -1;
}

/* n is the number of views held, which need not be the size of the array. Views taken from exact
   bytes have a NULL obj, so releasing them does nothing. */
static inline void release_buffers(Py_buffer *views, Py_ssize_t n) {
    while (n > 0) PyBuffer_Release(&views[--n]);
}

/* Unpacks the arguments into a[0..total), NULL for those not given, and takes
 * views[0..buffers) of the first ones; on failure no view is left held. */
static FORCE_INLINE int get_call(const Signature *sig, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames, PyObject **a, Py_buffer *views) {
    /* The usual positional call skips parse_args. A positional call with too few or too many
       arguments does not pass this test and goes there too, since that is where the error messages
       are made. */
    if (kwnames == NULL && nargs >= sig->required && nargs <= sig->total - sig->keyword_only) {
        for (Py_ssize_t i = 0; i < sig->total; ++i) a[i] = i < nargs ? args[i] : NULL;
    } else if (parse_args(sig, args, nargs, kwnames, a) < 0) {
        return -1;
    }
    for (Py_ssize_t i = 0; i < sig->buffers; ++i) {
        /* Only argument 0 can be an output. The views keep the argument order, so callers find out
           in views[0] and the inputs after it. */
        const int rc = i == 0 && sig->out_first ? get_output(a[0], &views[0])
                                                : get_input(a[i], &views[i], sig->names[i]);
        if (rc < 0) {
            /* View i was not obtained, so just the i views before it are released. With three
               buffers and a failure on the third, i is 2 and views 1 and 0 are let go. */
            release_buffers(views, i);
            return -1;
        }
    }
    return 0;
}

/* Has to run before any (int32_t) cast of the same length. A length of exactly 2147483647 passes. */
static int check_length(Py_ssize_t n, const char *name) {
    if (n > MAX_LEN) {
        PyErr_Format(RuvedazError, "%s must be at most 2147483647 bytes, got %zd", name, n);
        return -1;
    }
    return 0;
}

/* Has to run before get_start: an empty key has no valid position, and get_offset reduces the
   offset modulo the key length. */
static int check_stream_key(const Py_buffer *key) {
    if (key->len == 0) {
        PyErr_SetString(RuvedazError, "key must be at least 1 byte, got 0");
        return -1;
    }
    return check_length(key->len, "key");
}

static int check_bk_key(const Py_buffer *key) {
    /* The upper bound is tested before the cast. Without it a key of 2^32 + 2 bytes would be cut
       to 2 by the cast and pass as valid. */
    if (key->len > 16 || !ruvedaz_bkKeyLengthValid((int32_t)key->len)) {
        PyErr_Format(RuvedazError, "key must be 2 to 16 bytes of even length, got %zd", key->len);
        return -1;
    }
    return 0;
}

/* The output of an _into call: large enough, and either the input itself or
 * apart from it (the library supports no other overlap). */
static int check_out_room(const Py_buffer *out, const Py_buffer *in) {
    /* Only in->len bytes are needed. A larger out is accepted, and what lies beyond that length
       takes no part in the overlap test either. */
    if (out->len < in->len) {
        PyErr_Format(RuvedazError, "out must have room for %zd bytes, got %zd", in->len, out->len);
        return -1;
    }
    /* The addresses are compared as integers because C does not define < between pointers into
       different objects. */
    const uintptr_t o = (uintptr_t)out->buf, i = (uintptr_t)in->buf;
    /* Two ranges of in->len bytes overlap when each starts before the other ends. With 8 bytes,
       out at 100 and input at 104 overlap (100 < 112 and 104 < 108), while out at 92 and input at
       100 only touch and pass. Equal starts mean in-place work, and an empty input overlaps
       nothing. */
    if (in->len > 0 && o != i && o < i + (uintptr_t)in->len && i < o + (uintptr_t)in->len) {
        PyErr_SetString(RuvedazError, "out overlaps the input; pass the input itself for in-place "
                                      "work, or a separate buffer");
        return -1;
    }
    return 0;
}

/* The integer obj stands for, as a new reference (for error messages), with
 * its value in *v, or *overflow set when it leaves long long. */
static PyObject *get_index(PyObject *obj, const char *name, long long *v, int *overflow) {
    /* Floats and numeric strings are refused here instead of being converted. Objects with
       __index__ are taken, and so is bool, which is a kind of int. */
    if (!PyIndex_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %.200s", name, Py_TYPE(obj)->tp_name);
        return NULL;
    }
    PyObject *index = PyNumber_Index(obj);
    if (index == NULL) return NULL;
    *overflow = 0;
    *v = PyLong_AsLongLongAndOverflow(index, overflow);
    /* -1 is both a real value and the error mark, so the exception decides. An integer too large
       for long long also gives -1 but raises nothing: *overflow is then 1 or -1, and callers must
       test it before they use *v. Py_CLEAR makes the return below NULL. */
    if (*v == -1 && PyErr_Occurred()) Py_CLEAR(index);
    return index;
}

/* A key position: an integer from 0 to keylen - 1. */
static int get_position(PyObject *obj, Py_ssize_t keylen, int32_t *pos) {
    long long v;
    int overflow;
    PyObject *index = get_index(obj, "position", &v, &overflow);
    if (index == NULL) return -1;
    /* overflow is tested first because v is then just -1. For a 12-byte key, 11 is the last
       position that passes. */
    const int ok = overflow == 0 && ruvedaz_positionValid(v, (int32_t)keylen);
    if (!ok)
        PyErr_Format(RuvedazError, "position must be 0 to %zd for a %zd-byte key, got %S",
                     keylen - 1, keylen, index);
    /* Released only after the message is made, since %S prints the integer itself; that way a
       value outside long long is still shown in full. */
    Py_DECREF(index);
    if (!ok) return -1;
    *pos = (int32_t)v;
    return 0;
}

/* A message offset: any integer from 0 on, which names the key position
 * offset mod keylen. */
static int get_offset(PyObject *obj, Py_ssize_t keylen, int32_t *pos) {
    long long v;
    int overflow;
    PyObject *index = get_index(obj, "offset", &v, &overflow);
    if (index == NULL) return -1;
    int rc = 0;
    /* A negative overflow means a value below the range of long long, where v no longer tells the
       sign. A positive overflow goes on to the last branch. */
    if (overflow < 0 || (overflow == 0 && v < 0)) {
        PyErr_Format(RuvedazError, "offset must be 0 or more, got %S", index);
        rc = -1;
    } else if (overflow == 0) {
        *pos = ruvedaz_positionOfOffset((uint64_t)v, (int32_t)keylen);
    } else {
        /* Beyond 64 bits: Python reduces it. */
        PyObject *n = PyLong_FromSsize_t(keylen);
        /* With a positive divisor Python's remainder lies in 0 to keylen - 1, so it fits the
           int32_t below. An offset of 2^64 with a 12-byte key gives position 4. */
        PyObject *r = n != NULL ? PyNumber_Remainder(index, n) : NULL;
        rc = r != NULL ? 0 : -1;
        if (r != NULL) *pos = (int32_t)PyLong_AsLong(r);
        /* n or r is NULL when a step above failed; the exception from that step is the one the
           caller sees. */
        Py_XDECREF(r);
        Py_XDECREF(n);
    }
    Py_DECREF(index);
    return rc;
}

/* Where a stream call starts: from position= or offset=, one of them at
 * most (None counts as not given for offset), at position 0 without either.
 * keylen is a checked stream key length. */
static int get_start(PyObject *position, PyObject *offset, Py_ssize_t keylen, int32_t *pos) {
    /* Only offset treats None as absent. position=None stays an argument and is refused by
       get_index with a TypeError. */
    if (offset == Py_None) offset = NULL;
    *pos = 0;
    if (position != NULL && offset != NULL) {
        PyErr_SetString(PyExc_TypeError, "give position or offset, not both");
        return -1;
    }
    if (offset != NULL) return get_offset(offset, keylen, pos);
    if (position != NULL) return get_position(position, keylen, pos);
    return 0;
}

static int get_int32(PyObject *obj, const char *name, int32_t *value) {
    long long v;
    int overflow;
    PyObject *index = get_index(obj, name, &v, &overflow);
    if (index == NULL) return -1;
    /* The range is checked before the cast so that a value is refused, not wrapped: 2147483648 is
       an error and does not turn into -2147483648. */
    const int ok = overflow == 0 && v >= INT32_MIN && v <= INT32_MAX;
    if (!ok) PyErr_Format(RuvedazError, "%s must be a signed 32-bit integer, got %S", name, index);
    Py_DECREF(index);
    if (!ok) return -1;
    *value = (int32_t)v;
    return 0;
}

/* Raises an exception, so it has to be called with the GIL held, which means after nogil_end. The
   NULL it returns may be ignored where the caller reports failure in its own way. */
static PyObject *library_failed(const char *function) {
    PyErr_Format(PyExc_SystemError, "%s failed on arguments that were checked", function);
    return NULL;
}

/* The GIL is let go only for inputs large enough to repay it. */
static inline PyThreadState *nogil_begin(Py_ssize_t n) {
    /* NULL means the GIL was kept, and nogil_end then restores nothing. With 65535 bytes it is
       kept, with 65536 it is released. Between the two calls no Python object may be created or
       changed and no exception raised. */
    return n >= NOGIL_MIN ? PyEval_SaveThread() : NULL;
}

static inline void nogil_end(PyThreadState *save) {
    if (save != NULL) PyEval_RestoreThread(save);
}

/* ------------------------------------------------------------------------ */
/* Stream transform */

/* The library's encoder starts every call at key position 0; from position
 * k it is given the key window that the format header describes, written to
 * window (keylen bytes) in the same stretch without the GIL. */
static int encode_run(uint8_t *out, const uint8_t *in, Py_ssize_t n, const uint8_t *key,
                      int32_t keylen, int32_t k, uint8_t *window) {
    /* An empty chunk succeeds without a library call. The pointers may then be anything, including
       the shared empty bytes object, which must not be written. */
    if (n == 0) return 0;
    int32_t outLen = 0;
    PyThreadState *save = nogil_begin(n);
    /* window may be NULL only when k is 0, which is how the module functions call this. From here
       on key and keylen describe the window, so the library's start at position 0 falls on
       position k of the caller's key. */
    if (k != 0) {
        keylen = ruvedaz_encoderKeyWindow(key, keylen, k, (uint64_t)n, window);
        key = window;
    }
    const uint8_t *r = QX_encodeSendData(out, in, (int32_t)n, &outLen, key, keylen);
    nogil_end(save);
    /* Tested only after nogil_end, since raising an exception needs the GIL. */
    if (r == NULL) {
        library_failed("QX_encodeSendData");
        return -1;
    }
    return 0;
}

/* The decoder writes a 0 byte after the data. A new bytes object always has
 * room for it (room_for_zero); a caller's buffer may not, so the last byte
 * goes through a 2-byte scratch. That byte is read before the first call:
 * in place, the first call's 0 byte lands on it. */
static int decode_run(uint8_t *out, const uint8_t *in, Py_ssize_t n, const uint8_t *key,
                      int32_t keylen, int32_t *pos, int room_for_zero) {
    if (n == 0) return 0;
    int32_t outLen = 0;
    /* Both start out non-NULL, so a library call that is not made counts as a success in the test
       at the end. */
    const uint8_t *r1 = out, *r2 = out;
    PyThreadState *save = nogil_begin(n);
    if (room_for_zero) {
        r1 = QX_decodeRecvData(out, in, (int32_t)n, &outLen, key, keylen, pos);
    } else {
        const uint8_t lastIn = in[n - 1];
        uint8_t lastOut[2];
        /* With n = 5 this decodes 4 bytes to out[0..3] and its 0 byte falls on out[4], which the
           last byte then replaces. With n = 1 it is skipped. Both calls go through the same pos,
           so the second goes on where the first stopped. */
        if (n > 1) r1 = QX_decodeRecvData(out, in, (int32_t)(n - 1), &outLen, key, keylen, pos);
        if (r1 != NULL) {
            r2 = QX_decodeRecvData(lastOut, &lastIn, 1, &outLen, key, keylen, pos);
            /* Only the decoded byte is copied. The 0 byte of the second call stays in lastOut[1],
               so nothing is written at out[n] or after it. */
            out[n - 1] = lastOut[0];
        }
    }
    nogil_end(save);
    if (r1 == NULL || r2 == NULL) {
        library_failed("QX_decodeRecvData");
        return -1;
    }
    return 0;
}

static PyObject *py_encode(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    static const char *const names[] = {"data", "key"};
    static const Signature sig = {"encode", names, 2, 2, 2, 0, 0};
    PyObject *a[2];
    Py_buffer b[2];
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return NULL;
    const Py_buffer *data = &b[0], *key = &b[1];
    PyObject *res = NULL;
    /* The order matters: both lengths are checked before they are cast in the call below. The
       first check that fails has set the exception, and res stays NULL. */
    if (check_length(data->len, "data") == 0 && check_stream_key(key) == 0) {
        /* With NULL as source the bytes are uninitialised. They may be written here because no
           other code has the object yet. */
        res = PyBytes_FromStringAndSize(NULL, data->len);
        if (res != NULL && encode_run((uint8_t *)PyBytes_AS_STRING(res), data->buf, data->len,
                                      key->buf, (int32_t)key->len, 0, NULL) < 0)
            Py_CLEAR(res);
    }
    /* The views are held until the run is over. While a buffer is exported a bytearray cannot be
       resized, so the pointers stay valid even when other threads run. */
    release_buffers(b, 2);
    return res;
}

static PyObject *py_encode_into(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    static const char *const names[] = {"out", "data", "key"};
    static const Signature sig = {"encode_into", names, 3, 3, 3, 1, 0};
    PyObject *a[3];
    Py_buffer b[3];
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return NULL;
    const Py_buffer *out = &b[0], *data = &b[1], *key = &b[2];
    PyObject *res = NULL;
    /* check_out_room comes before encode_run, so an output that is too small or overlaps in the
       wrong way is refused with nothing written to it. */
    if (check_length(data->len, "data") == 0 && check_stream_key(key) == 0 &&
        check_out_room(out, data) == 0 &&
        encode_run(out->buf, data->buf, data->len, key->buf, (int32_t)key->len, 0, NULL) == 0)
        res = PyLong_FromSsize_t(data->len);
    release_buffers(b, 3);
    return res;
}

static PyObject *py_decode(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    static const char *const names[] = {"data", "key", "position", "offset"};
    static const Signature sig = {"decode", names, 2, 4, 2, 0, 1};
    PyObject *a[4];
    Py_buffer b[2];
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return NULL;
    const Py_buffer *data = &b[0], *key = &b[1];
    PyObject *res = NULL;
    int32_t pos = 0;
    if (check_length(data->len, "data") == 0 && check_stream_key(key) == 0 &&
        get_start(a[2], a[3], key->len, &pos) == 0) {
        res = PyBytes_FromStringAndSize(NULL, data->len);
        /* The 1 says there is room for the decoder's 0 byte: a bytes object has one byte more than
           its length. pos is moved on by the run, but a module-level decode drops the new value. */
        if (res != NULL && decode_run((uint8_t *)PyBytes_AS_STRING(res), data->buf, data->len,
                                      key->buf, (int32_t)key->len, &pos, 1) < 0)
            Py_CLEAR(res);
    }
    release_buffers(b, 2);
    return res;
}

static PyObject *py_decode_into(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    static const char *const names[] = {"out", "data", "key", "position", "offset"};
    static const Signature sig = {"decode_into", names, 3, 5, 3, 1, 1};
    PyObject *a[5];
    Py_buffer b[3];
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return NULL;
    const Py_buffer *out = &b[0], *data = &b[1], *key = &b[2];
    PyObject *res = NULL;
    int32_t pos = 0;
    /* The start position and the room in out are both checked before the run, so a bad argument
       leaves out as it was. The 0 passed to decode_run is needed because out may be exactly
       data->len bytes long. */
    if (check_length(data->len, "data") == 0 && check_stream_key(key) == 0 &&
        get_start(a[3], a[4], key->len, &pos) == 0 && check_out_room(out, data) == 0 &&
        decode_run(out->buf, data->buf, data->len, key->buf, (int32_t)key->len, &pos, 0) == 0)
        res = PyLong_FromSsize_t(data->len);
    release_buffers(b, 3);
    return res;
}

/* ------------------------------------------------------------------------ */
/* Encoder and Decoder */

/* One lock per object: a call that releases the GIL keeps it, so that calls
 * on one object from several threads take their turns and the position
 * advances by every chunk exactly once. */
static void lock_acquire(PyThread_type_lock lock) {
    /* A free lock is taken without giving up the GIL. When it is busy, the GIL is released before
       waiting: the holder may be in a library call and needs the GIL back to finish and release
       the lock, so waiting with the GIL held would block both threads. */
    if (!PyThread_acquire_lock(lock, NOWAIT_LOCK)) {
        PyThreadState *save = PyEval_SaveThread();
        PyThread_acquire_lock(lock, WAIT_LOCK);
        PyEval_RestoreThread(save);
    }
}

typedef struct {
    PyObject ob_base;
    /* Owned by the object and never changed after Stream_create, so it can be read without the
       lock. It is one block that also holds the window of an Encoder. */
    uint8_t *key;
    /* An Encoder's room for the key window of a chunk that starts past key
     * position 0 (keylen bytes after the key); NULL in a Decoder. */
    uint8_t *window;
    /* Fixed at creation, which is why reset and the position setter may check their arguments
       against it before they take the lock. */
    int32_t keylen;
    /* Key position of the next byte, 0 to keylen - 1. It is read and written under lock, since a
       run on another thread may be going on without the GIL. */
    int32_t position;
    /* Not reentrant: code that holds it must not call anything that could take it again for the
       same object. */
    PyThread_type_lock lock;
} StreamObject;

static void Stream_dealloc(StreamObject *self) {
    /* Frees the window as well, which lies in the same block. Key and lock may be NULL when
       Stream_create failed half-way; PyMem_Free accepts NULL, and the lock is tested first. */
    PyMem_Free(self->key);
    if (self->lock != NULL) PyThread_free_lock(self->lock);
    /* Read before tp_free, after which self is gone. */
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free((PyObject *)self);
    Py_DECREF(type); /* instances of heap types hold their type */
}

/* A new object holding a copy of a checked stream key, and room for its
 * window when with_window. */
static PyObject *Stream_create(PyTypeObject *type, const uint8_t *key, int32_t keylen,
                               int with_window, int32_t position) {
    /* A 12-byte key takes 24 bytes in an Encoder and 12 in a Decoder. The sum is done in size_t
       because twice the longest key does not fit an int32_t. */
    const size_t size = (size_t)keylen * (with_window ? 2 : 1);
    /* tp_alloc fills the object with zeros. Stream_dealloc depends on that when the Py_DECREF
       below drops an object that got only one of its key and lock. */
    StreamObject *self = (StreamObject *)type->tp_alloc(type, 0);
    if (self == NULL) return NULL;
    self->key = PyMem_Malloc(size);
    self->lock = PyThread_allocate_lock();
    if (self->key == NULL || self->lock == NULL) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    memcpy(self->key, key, (size_t)keylen);
    self->window = with_window ? self->key + keylen : NULL;
    self->keylen = keylen;
    self->position = position;
    return (PyObject *)self;
}

/* Encoder(key, position=0, *, offset=None) and Decoder(...). */
static PyObject *Stream_new(PyTypeObject *type, PyObject *args, PyObject *kwds, int with_window) {
    static char *kwlist[] = {"key", "position", "offset", NULL};
    PyObject *keyobj, *posobj = NULL, *offobj = NULL;
    /* Arguments after | are optional and those after $ go by keyword only. The name after the
       colon is the one Python puts in its error messages. */
    const char *format = with_window ? "O|O$O:Encoder" : "O|O$O:Decoder";
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, kwlist, &keyobj, &posobj, &offobj))
        return NULL;
    Py_buffer key;
    if (get_input(keyobj, &key, "key") < 0) return NULL;
    PyObject *self = NULL;
    int32_t pos = 0;
    /* The key is checked first, because get_start needs a length that is not 0 and fits the cast. */
    if (check_stream_key(&key) == 0 && get_start(posobj, offobj, key.len, &pos) == 0)
        self = Stream_create(type, key.buf, (int32_t)key.len, with_window, pos);
    /* Can be released at once, since Stream_create has copied the key. Later changes to a caller's
       bytearray do not reach the object. */
    PyBuffer_Release(&key);
    return self;
}

static PyObject *Encoder_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    return Stream_new(type, args, kwds, 1);
}

static PyObject *Decoder_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    return Stream_new(type, args, kwds, 0);
}

static PyObject *Stream_reset(StreamObject *self, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    static const char *const names[] = {"position", "offset"};
    static const Signature sig = {"reset", names, 0, 2, 0, 0, 1};
    PyObject *a[2];
    int32_t pos;
    /* The arguments are converted before the lock is taken: __index__ can run Python code that
       uses this same object, and the lock would then block its own thread. A bad argument leaves
       the position as it was. The views are NULL because this signature has no buffers. */
    if (get_call(&sig, args, nargs, kwnames, a, NULL) < 0 ||
        get_start(a[0], a[1], self->keylen, &pos) < 0)
        return NULL;
    lock_acquire(self->lock);
    self->position = pos;
    PyThread_release_lock(self->lock);
    Py_RETURN_NONE;
}

static PyObject *Stream_copy(StreamObject *self, PyObject *unused) {
    (void)unused;
    /* Held while the position is read, so the copy starts at a chunk boundary and not in the
       middle of a run on another thread. */
    lock_acquire(self->lock);
    /* window != NULL tells an Encoder from a Decoder, so the copy gets a window of its own when
       the original has one. */
    PyObject *copy =
        Stream_create(Py_TYPE(self), self->key, self->keylen, self->window != NULL, self->position);
    PyThread_release_lock(self->lock);
    return copy;
}

/* The type, the key's length and the position; never the key. */
static PyObject *Stream_repr(StreamObject *self) {
    lock_acquire(self->lock);
    const int32_t pos = self->position;
    PyThread_release_lock(self->lock);
    return PyUnicode_FromFormat("<%s: %d-byte key, position %d>", Py_TYPE(self)->tp_name,
                                (int)self->keylen, (int)pos);
}

static PyObject *Stream_get_position(StreamObject *self, void *closure) {
    (void)closure;
    /* Waits for a chunk that is being run on another thread, so the position returned is the one
       after it. */
    lock_acquire(self->lock);
    const int32_t pos = self->position;
    PyThread_release_lock(self->lock);
    return PyLong_FromLong(pos);
}

static int Stream_set_position(StreamObject *self, PyObject *value, void *closure) {
    (void)closure;
    /* Python calls the setter with NULL for del obj.position. */
    if (value == NULL) {
        PyErr_SetString(PyExc_AttributeError, "position cannot be deleted");
        return -1;
    }
    int32_t pos;
    if (get_position(value, self->keylen, &pos) < 0) return -1;
    lock_acquire(self->lock);
    self->position = pos;
    PyThread_release_lock(self->lock);
    return 0;
}

/* The chunk argument of Encoder.encode and Decoder.decode, and a bytes object
 * of its size for the result; chunk is released when that fails. */
static PyObject *chunk_result(const char *fname, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames, Py_buffer *chunk) {
    static const char *const names[] = {"chunk"};
    /* Not static as in the module functions: fname is a parameter, and a static initialiser in C
       has to be constant. */
    const Signature sig = {fname, names, 1, 1, 1, 0, 0};
    PyObject *a[1];
    if (get_call(&sig, args, nargs, kwnames, a, chunk) < 0) return NULL;
    PyObject *res =
        check_length(chunk->len, "chunk") == 0 ? PyBytes_FromStringAndSize(NULL, chunk->len) : NULL;
    /* On failure nothing is left for the caller to release. On success the caller owns both the
       result and the chunk view. */
    if (res == NULL) PyBuffer_Release(chunk);
    return res;
}

/* The next chunk of an Encoder's message, under its lock. */
static int Encoder_run(StreamObject *self, uint8_t *out, const Py_buffer *chunk) {
    lock_acquire(self->lock);
    /* The position is read and moved on under one hold of the lock, so two threads cannot encode
       from the same position. The window is shared by the chunks of this object and is protected
       by the same lock. */
    const int rc = encode_run(out, chunk->buf, chunk->len, self->key, self->keylen, self->position,
                              self->window);
    /* Unlike decode_run, encode_run does not move the position, so it is done here, and only after
       a success. With a 12-byte key at position 10, a chunk of 5 bytes leads to position 3. */
    if (rc == 0)
        self->position = ruvedaz_positionAfter(self->position, (uint64_t)chunk->len, self->keylen);
    PyThread_release_lock(self->lock);
    return rc;
}

static PyObject *Encoder_encode(StreamObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    Py_buffer chunk;
    PyObject *res = chunk_result("encode", args, nargs, kwnames, &chunk);
    if (res == NULL) return NULL;
    /* A result that was only partly written is dropped here, so the caller gets the exception and
       never the bytes. */
    if (Encoder_run(self, (uint8_t *)PyBytes_AS_STRING(res), &chunk) < 0) Py_CLEAR(res);
    PyBuffer_Release(&chunk);
    return res;
}

/* The out and chunk arguments of encode_into and decode_into, checked. */
static int chunk_into(const char *fname, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      Py_buffer *b) {
    static const char *const names[] = {"out", "chunk"};
    const Signature sig = {fname, names, 2, 2, 2, 1, 0};
    PyObject *a[2];
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return -1;
    /* Done without the lock, since nothing here depends on the object. On success both views stay
       held, and the caller has to release them after its run. */
    if (check_length(b[1].len, "chunk") < 0 || check_out_room(&b[0], &b[1]) < 0) {
        release_buffers(b, 2);
        return -1;
    }
    return 0;
}

static PyObject *Encoder_encode_into(StreamObject *self, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames) {
    Py_buffer b[2];
    if (chunk_into("encode_into", args, nargs, kwnames, b) < 0) return NULL;
    PyObject *res = Encoder_run(self, b[0].buf, &b[1]) == 0 ? PyLong_FromSsize_t(b[1].len) : NULL;
    release_buffers(b, 2);
    return res;
}

static PyObject *Decoder_decode(StreamObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    Py_buffer chunk;
    PyObject *res = chunk_result("decode", args, nargs, kwnames, &chunk);
    if (res == NULL) return NULL;
    lock_acquire(self->lock);
    /* decode_run moves self->position through the pointer, so there is no step after it as in
       Encoder_run. The lock must cover the whole call for that reason. */
    if (decode_run((uint8_t *)PyBytes_AS_STRING(res), chunk.buf, chunk.len, self->key, self->keylen,
                   &self->position, 1) < 0)
        Py_CLEAR(res);
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&chunk);
    return res;
}

static PyObject *Decoder_decode_into(StreamObject *self, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames) {
    Py_buffer b[2];
    if (chunk_into("decode_into", args, nargs, kwnames, b) < 0) return NULL;
    lock_acquire(self->lock);
    /* The last argument is 0 because out may end right after the data: the final byte then goes
       through the scratch in decode_run. */
    const int rc =
        decode_run(b[0].buf, b[1].buf, b[1].len, self->key, self->keylen, &self->position, 0);
    PyThread_release_lock(self->lock);
    PyObject *res = rc == 0 ? PyLong_FromSsize_t(b[1].len) : NULL;
    release_buffers(b, 2);
    return res;
}

/* The arguments must be string literals, since they are joined to the text around them at compile
   time. Python takes the first line, up to the "--" line, as the signature and shows the rest as
   the documentation. */
#define STREAM_INTRO(Name, verb, whole)                                                            \
    Name "(key, position=0, *, offset=None)\n"                                                     \
         "--\n\n" verb " one message in chunks of any size.\n\n"                                   \
         "Each call carries the key position on from the last one, so that the\n"                  \
         "outputs over any chunking, joined, equal " whole ".\n"                                   \
         "key is any bytes-like object of at least 1 byte; it is copied. The first\n"              \
         "byte is at key position `position` (0 to len(key) - 1), or at message\n"                 \
         "offset `offset` (any int from 0, taken modulo len(key)); give one at most.\n"            \
         "A new object starts a new message at key position 0 unless told otherwise."

/* States to the user the rule that check_out_room enforces; the two have to be changed together.
   name must be a string literal. */
#define INTO_RULE(name)                                                                            \
    "out needs len(" name ") bytes and no more; bytes after them are not touched.\n"               \
    "out may start at the same address as " name ", for in-place work; otherwise\n"                \
    "its first len(" name ") bytes must not share any byte with " name "."

PyDoc_STRVAR(Encoder_doc, STREAM_INTRO("Encoder", "Encodes",
                                       "encode(whole, key) when the first "
                                       "byte is at position 0"));
/* $self marks the bound argument, which Python leaves out of the signature it shows, and / ends
   the positional-only part. The text functions of the module use $module in the same way. */
PyDoc_STRVAR(Encoder_encode_doc,
             "encode($self, /, chunk)\n"
             "--\n\n"
             "Encode the next chunk of the message and return its bytes.\n\n"
             "It continues the message: the key position moves on by len(chunk).");
PyDoc_STRVAR(
    Encoder_encode_into_doc,
    "encode_into($self, /, out, chunk)\n"
    "--\n\n"
    "Encode the next chunk of the message into out and return len(chunk).\n\n"
    "It continues the message: the key position moves on by len(chunk).\n" INTO_RULE("chunk"));
PyDoc_STRVAR(Decoder_doc, STREAM_INTRO("Decoder", "Decodes", "decode(whole, key, position)"));
PyDoc_STRVAR(Decoder_decode_doc,
             "decode($self, /, chunk)\n"
             "--\n\n"
             "Decode the next chunk of the message and return its bytes.\n\n"
             "It continues the message: the key position moves on by len(chunk).");
PyDoc_STRVAR(Decoder_decode_into_doc,
             "decode_into($self, /, out, chunk)\n"
             "--\n\n"
             "Decode the next chunk into the writable buffer out and return len(chunk).\n\n"
             "It continues the message: the key position moves on by len(chunk).\n" INTO_RULE(
                 "chunk") "\nNo 0 byte is written after the data.");
PyDoc_STRVAR(Stream_reset_doc, "reset($self, /, position=0, *, offset=None)\n"
                               "--\n\n"
                               "Start a new message: at key position 0, or at the key position\n"
                               "or message offset given, as in the constructor.");
PyDoc_STRVAR(Stream_copy_doc, "copy($self, /)\n"
                              "--\n\n"
                              "Return a separate object with the same key and key position.");
PyDoc_STRVAR(Stream_position_doc,
             "Key position of the next byte, 0 to len(key) - 1: its offset in the message\n"
             "modulo the key length. May be set to go on from another place.");

/* The cast through void (*)(void) keeps compilers from warning about function types that do not
   match. The flags must agree with the real parameters: METH_FASTCALL | METH_KEYWORDS for an
   argument array with names, METH_NOARGS for self and one unused pointer. */
static PyMethodDef Encoder_methods[] = {
    {"encode", (PyCFunction)(void (*)(void))Encoder_encode, METH_FASTCALL | METH_KEYWORDS,
     Encoder_encode_doc},
    {"encode_into", (PyCFunction)(void (*)(void))Encoder_encode_into, METH_FASTCALL | METH_KEYWORDS,
     Encoder_encode_into_doc},
    {"reset", (PyCFunction)(void (*)(void))Stream_reset, METH_FASTCALL | METH_KEYWORDS,
     Stream_reset_doc},
    {"copy", (PyCFunction)Stream_copy, METH_NOARGS, Stream_copy_doc},
    {NULL, NULL, 0, NULL},
};

/* reset and copy are the same functions as in Encoder_methods, which works because both types use
   StreamObject. */
static PyMethodDef Decoder_methods[] = {
    {"decode", (PyCFunction)(void (*)(void))Decoder_decode, METH_FASTCALL | METH_KEYWORDS,
     Decoder_decode_doc},
    {"decode_into", (PyCFunction)(void (*)(void))Decoder_decode_into, METH_FASTCALL | METH_KEYWORDS,
     Decoder_decode_into_doc},
    {"reset", (PyCFunction)(void (*)(void))Stream_reset, METH_FASTCALL | METH_KEYWORDS,
     Stream_reset_doc},
    {"copy", (PyCFunction)Stream_copy, METH_NOARGS, Stream_copy_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef Stream_getset[] = {
    {"position", (getter)Stream_get_position, (setter)Stream_set_position, Stream_position_doc,
     NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

/* There is a tp_new but no tp_init, so an object is complete when it is returned and calling
   __init__ again cannot replace its key. The entry with slot 0 ends the list. */
static PyType_Slot Encoder_slots[] = {
    {Py_tp_dealloc, (void *)Stream_dealloc},
    {Py_tp_doc, (void *)Encoder_doc},
    {Py_tp_methods, Encoder_methods},
    {Py_tp_getset, Stream_getset},
    {Py_tp_new, (void *)Encoder_new},
    {Py_tp_repr, (void *)Stream_repr},
    {0, NULL},
};

/* Without Py_TPFLAGS_BASETYPE the type cannot be subclassed from Python, so sizeof(StreamObject)
   is the full size of each instance. */
static PyType_Spec Encoder_spec = {"ruvedaz.Encoder", sizeof(StreamObject), 0, Py_TPFLAGS_DEFAULT,
                                   Encoder_slots};

/* Differs from Encoder_slots in the documentation, the methods and the constructor, which asks for
   no window. */
static PyType_Slot Decoder_slots[] = {
    {Py_tp_dealloc, (void *)Stream_dealloc},
    {Py_tp_doc, (void *)Decoder_doc},
    {Py_tp_methods, Decoder_methods},
    {Py_tp_getset, Stream_getset},
    {Py_tp_new, (void *)Decoder_new},
    {Py_tp_repr, (void *)Stream_repr},
    {0, NULL},
};

static PyType_Spec Decoder_spec = {"ruvedaz.Decoder", sizeof(StreamObject), 0, Py_TPFLAGS_DEFAULT,
                                   Decoder_slots};

/* ------------------------------------------------------------------------ */
/* Time-seeded key */

static PyObject *py_new_key(PyObject *module, PyObject *unused) {
    uint8_t key[RUVEDAZ_KEY_BUF_LEN] = {0};
    uint8_t seed[RUVEDAZ_SEED_LEN] = {0};
    (void)module;
    (void)unused;
    /* With NULL as the last argument the library makes a seed from the clock and writes it to
       seed. The arguments are fixed here, so a failure is reported as OSError for the clock and
       not through library_failed. */
    if (QX_getKey(key, seed, NULL) != RUVEDAZ_KEY_LEN) {
        PyErr_SetString(PyExc_OSError, "cannot read the current UTC time");
        return NULL;
    }
    /* y# makes bytes objects of the given lengths, so 0 bytes inside the key or seed do not cut
       them short. The lengths must be Py_ssize_t because PY_SSIZE_T_CLEAN is defined. */
    return Py_BuildValue("(y#y#)", (const char *)key, (Py_ssize_t)RUVEDAZ_KEY_LEN,
                         (const char *)seed, (Py_ssize_t)RUVEDAZ_SEED_LEN);
}

static PyObject *py_derive_key(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    static const char *const names[] = {"seed"};
    static const Signature sig = {"derive_key", names, 1, 1, 1, 0, 0};
    PyObject *a[1];
    Py_buffer seed;
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, &seed) < 0) return NULL;
    PyObject *res = NULL;
    uint8_t key[RUVEDAZ_KEY_BUF_LEN] = {0};
    /* The length must match exactly, because QX_getKey gets only a pointer to the seed and cannot
       check it. */
    if (seed.len != RUVEDAZ_SEED_LEN)
        PyErr_Format(RuvedazError, "seed must be %d bytes, got %zd", RUVEDAZ_SEED_LEN, seed.len);
    else if (QX_getKey(key, NULL, seed.buf) != RUVEDAZ_KEY_LEN)
        library_failed("QX_getKey");
    else
        res = PyBytes_FromStringAndSize((const char *)key, RUVEDAZ_KEY_LEN);
    PyBuffer_Release(&seed);
    return res;
}

/* ------------------------------------------------------------------------ */
/* Check value and Bk blob */

/* Whether text has a check member as the library finds it, told apart here
 * so that a mismatch is False and a text without a check member an Error.
 * Sets *pos to the value position. text->len is checked. */
static int check_member(const Py_buffer *text, int32_t *pos) {
    /* The value position is the index just after the last colon. For the text {"a":1,"c":5} the
       last colon is at index 10, so *pos is 11. */
    switch (ruvedaz_findCheckMember(text->buf, (int32_t)text->len, pos)) {
    case RUVEDAZ_MEMBER_OK: return 0;
    case RUVEDAZ_MEMBER_NO_COLON:
        PyErr_SetString(RuvedazError, "text has no check member: it has no colon");
        return -1;
    default:
        PyErr_SetString(RuvedazError,
                        "text has no check member: no double-quoted name before its last colon");
        return -1;
    }
}

/* The number after the last colon, in the form completion writes it. */
static int stated_value(const uint8_t *t, Py_ssize_t n, int32_t *value) {
    /* The caller has checked that n fits the cast. Each way the number can be wrong gets its own
       message, and *value may be used only when 0 is returned. */
    switch (ruvedaz_statedCheckValue(t, (int32_t)n, value)) {
    case RUVEDAZ_STATED_OK: return 0;
    case RUVEDAZ_STATED_NO_COLON:
        PyErr_SetString(RuvedazError, "text has no check value: it has no colon");
        return -1;
    case RUVEDAZ_STATED_OUT_OF_RANGE:
        PyErr_SetString(RuvedazError,
                        "the check value after the last colon does not fit in 32 bits");
        return -1;
    default:
        PyErr_SetString(RuvedazError,
                        "text has no check value after its last colon: expected an optional '-', "
                        "decimal digits without leading zeros and '}'");
        return -1;
    }
}

/* What complete_text returns. */
enum { COMPLETED_TEXT, COMPLETED_BLOB, COMPLETED_VALUE };

/* Completes text through QX_encodeBkData on a copy (completion writes in
 * place). Only the bytes up to the value position and the one there matter:
 * the copy holds them and 13 bytes of room, 0 where the text ends. Returns
 * the completed text, the blob (header bytes not written by the library set
 * to 0, so equal inputs give equal blobs) or the check value. */
static PyObject *complete_text(const Py_buffer *text, const uint8_t *key, int32_t keylen,
                               int what) {
    const Py_ssize_t n = text->len;
    int32_t pos;
    /* The length check has to come first, since check_member casts the length to int32_t. */
    if (check_length(n, "text") < 0 || check_member(text, &pos) < 0) return NULL;
    /* The completed text plus the header must still have a length that fits int32_t. Only the
       place of the last colon counts, since what follows it is replaced. The message gives the
       colon's index, pos - 1. */
    if (!ruvedaz_bkCompletionFits(pos)) {
        const Py_ssize_t maxPos =
            MAX_LEN - RUVEDAZ_FORMAT_CHK_MAX_TAIL - RUVEDAZ_FORMAT_BK_HEADER_LEN;
        PyErr_Format(RuvedazError,
                     "text must have its last colon within the first %zd bytes, got it at %zd",
                     maxPos, (Py_ssize_t)pos - 1);
        return NULL;
    }
    /* For pos 11, a text of 11 bytes ends at its colon and used is 11; a text of 20 bytes gives
       12, the value's first byte included. */
    const Py_ssize_t used = n < (Py_ssize_t)pos + 1 ? n : (Py_ssize_t)pos + 1;
    const Py_ssize_t room = (Py_ssize_t)pos + CHK_ROOM;
    /* With pos 11, room is 24 and blobMax is 17 + 24 - 1 = 40. The 1 taken off is the closing 0
       byte of the completed text, which is not part of the blob. */
    const Py_ssize_t blobMax = HEADER + room - 1;
    /* One block: the text's copy, then the blob. */
    uint8_t scratch[1024];
    uint8_t *w = scratch;
    /* Both parts together take 2 * pos + 42 bytes, so texts with pos up to 491 fit the stack
       buffer exactly or with room left, and longer ones go to the heap. */
    if (room + blobMax > (Py_ssize_t)sizeof scratch) {
        w = PyMem_Malloc((size_t)(room + blobMax));
        if (w == NULL) return PyErr_NoMemory();
    }
    uint8_t *b = w + room;
    /* text->buf is read without the GIL, which works because the caller still holds the view. */
    PyThreadState *save = nogil_begin(n);
    memcpy(w, text->buf, (size_t)used);
    /* Clears the room after the copy, so the library finds 0 bytes where the text ends and not
       what the stack or heap held before. */
    memset(w + used, 0, (size_t)(room - used));
    memset(b, 0, (size_t)HEADER);
    const int32_t blobLen = QX_encodeBkData(w, (int32_t)used, key, keylen, b);
    nogil_end(save);
    PyObject *res = NULL;
    int32_t value;
    /* The length is checked before it is used as a size below. It counts the header and the
       completed text, so the text alone is blobLen - HEADER bytes. */
    if (blobLen < HEADER || blobLen > blobMax)
        library_failed("QX_encodeBkData");
    else if (what == COMPLETED_BLOB)
        res = PyBytes_FromStringAndSize((const char *)b, blobLen);
    else if (what == COMPLETED_TEXT)
        res = PyBytes_FromStringAndSize((const char *)w, blobLen - HEADER);
    else if (stated_value(w, blobLen - HEADER, &value) == 0)
        res = PyLong_FromLong(value);
    /* The results above are copies, so the block can go. The scratch array itself must not be
       passed to PyMem_Free. */
    if (w != scratch) PyMem_Free(w);
    return res;
}

/* Any 2-byte key: completion does not depend on it, and the body it encodes
 * is thrown away. */
static const uint8_t kThrowAwayKey[2] = {0, 0};

/* complete() and check_value(): the argument text, completed. */
static PyObject *complete_arg(const char *fname, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames, int what) {
    static const char *const names[] = {"text"};
    const Signature sig = {fname, names, 1, 1, 1, 0, 0};
    PyObject *a[1];
    Py_buffer text;
    if (get_call(&sig, args, nargs, kwnames, a, &text) < 0) return NULL;
    /* Both callers discard the blob, so the fixed key has no effect on what they return. */
    PyObject *res = complete_text(&text, kThrowAwayKey, 2, what);
    PyBuffer_Release(&text);
    return res;
}

static PyObject *py_complete(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    (void)module;
    return complete_arg("complete", args, nargs, kwnames, COMPLETED_TEXT);
}

static PyObject *py_check_value(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    (void)module;
    return complete_arg("check_value", args, nargs, kwnames, COMPLETED_VALUE);
}

static PyObject *py_stated_check_value(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) {
    static const char *const names[] = {"text"};
    static const Signature sig = {"stated_check_value", names, 1, 1, 1, 0, 0};
    PyObject *a[1];
    Py_buffer text;
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, &text) < 0) return NULL;
    PyObject *res = NULL;
    int32_t value;
    /* The length is checked before stated_value casts it. No check member is looked for here, so a
       text with a number after its last colon but no quoted name is accepted. */
    if (check_length(text.len, "text") == 0 && stated_value(text.buf, text.len, &value) == 0)
        res = PyLong_FromLong(value);
    PyBuffer_Release(&text);
    return res;
}

/* Whether text's check value is expected, or with expected NULL or None the
 * value the text states: 1 or 0, -1 on error. text->len is checked. */
static int verify_text(const Py_buffer *text, PyObject *expected, int32_t *stated) {
    int32_t pos;
    /* Comes before the comparison, so that a text without a check member gives an exception and
       not a plain False. */
    if (check_member(text, &pos) < 0) return -1;
    if (expected == NULL || expected == Py_None) {
        if (stated_value(text->buf, text->len, stated) < 0) return -1;
    } else if (get_int32(expected, "expected", stated) < 0) {
        return -1;
    }
    PyThreadState *save = nogil_begin(text->len);
    /* The member and the number were checked above, so a result other than 0 is taken as a
       mismatch. *stated keeps the value compared with, which check_opened_text prints. */
    const int32_t rc = QX_checkChkValue(text->buf, (int32_t)text->len, *stated);
    nogil_end(save);
    return rc == 0;
}

static PyObject *py_verify(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    static const char *const names[] = {"text", "expected"};
    static const Signature sig = {"verify", names, 1, 2, 1, 0, 0};
    PyObject *a[2];
    Py_buffer text;
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, &text) < 0) return NULL;
    PyObject *res = NULL;
    int32_t stated;
    /* Three results are possible: 1 and 0 become True and False, and -1 leaves res NULL with the
       exception that was set. */
    const int rc = check_length(text.len, "text") == 0 ? verify_text(&text, a[1], &stated) : -1;
    if (rc >= 0) res = PyBool_FromLong(rc);
    PyBuffer_Release(&text);
    return res;
}

static PyObject *py_encode_bk(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    static const char *const names[] = {"text", "key"};
    static const Signature sig = {"encode_bk", names, 2, 2, 2, 0, 0};
    PyObject *a[2];
    Py_buffer b[2];
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return NULL;
    const Py_buffer *text = &b[0], *key = &b[1];
    PyObject *blob = NULL;
    /* The key is checked before the text, so when both are wrong the error is about the key. */
    if (check_bk_key(key) == 0)
        blob = complete_text(text, key->buf, (int32_t)key->len, COMPLETED_BLOB);
    release_buffers(b, 2);
    return blob;
}

/* decode_bk(verify=True): the text must carry its own check value, as
 * `ruvedaz bk-decode` requires before it writes anything. */
static int check_opened_text(PyObject *opened) {
    /* A view filled in by hand over a bytes object the caller owns. Its obj is NULL and no buffer
       was exported, so it needs no release. */
    Py_buffer text = {0};
    text.buf = PyBytes_AS_STRING(opened);
    text.len = PyBytes_GET_SIZE(opened);
    int32_t stated;
    const int rc = verify_text(&text, NULL, &stated);
    /* verify_text returns 1 for a match, which is 0 here, and -1 for an error that is already set.
       Only a mismatch, 0, goes on to build a message. */
    if (rc != 0) return rc == 1 ? 0 : -1;
    /* Computed again just for the message. If this fails, its own exception is the one reported,
       and the result is -1 either way. */
    PyObject *actual = complete_text(&text, kThrowAwayKey, 2, COMPLETED_VALUE);
    if (actual != NULL) {
        PyErr_Format(RuvedazError, "check value mismatch: the text says %d, its bytes give %S",
                     (int)stated, actual);
        Py_DECREF(actual);
    }
    return -1;
}

static PyObject *py_decode_bk(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    static const char *const names[] = {"blob", "verify"};
    static const Signature sig = {"decode_bk", names, 1, 2, 1, 0, 1};
    PyObject *a[2];
    Py_buffer blob;
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, &blob) < 0) return NULL;
    PyObject *res = NULL;
    const uint8_t *b = blob.buf;
    /* Any object is taken by its truth value, and asking for it can fail with an exception. The
       blob view is held by now, so errors from here on leave through done. */
    const int verify = a[1] != NULL ? PyObject_IsTrue(a[1]) : 0;
    if (verify < 0) goto done;
    /* Has to come before ruvedaz_bkKeyLength, which reads the header and is given no length. */
    if (blob.len < HEADER) {
        PyErr_Format(RuvedazError, "blob must be at least %zd bytes, got %zd", HEADER, blob.len);
        goto done;
    }
    if (check_length(blob.len, "blob") < 0) goto done;
    const int32_t keylen = ruvedaz_bkKeyLength(b);
    if (!ruvedaz_bkKeyLengthValid(keylen)) {
        PyErr_Format(RuvedazError,
                     "blob header gives a key length of %d; a blob key is 2 to 16 bytes of "
                     "even length",
                     (int)keylen);
        goto done;
    }
    /* The library writes a 0 byte after the text: a new bytes object has it;
     * the shared empty one must not be written, so that case gets a scratch. */
    uint8_t empty[1];
    res = PyBytes_FromStringAndSize(NULL, blob.len - HEADER);
    if (res == NULL) goto done;
    /* A blob of exactly 17 bytes carries no text, so res is the shared empty object and the
       library writes to empty instead. A blob of 40 bytes gives 23 bytes of text. */
    uint8_t *out = blob.len > HEADER ? (uint8_t *)PyBytes_AS_STRING(res) : empty;
    PyThreadState *save = nogil_begin(blob.len);
    const uint8_t *r = QX_decodeBkData(b, out, (int32_t)blob.len);
    nogil_end(save);
    if (r == NULL) {
        Py_CLEAR(res);
        library_failed("QX_decodeBkData");
    } else if (verify && check_opened_text(res) < 0) {
        Py_CLEAR(res);
    }
/* Jumps to this point pass over the initialisers of keylen, out, save and r, so code after the
   label must not read them. res is NULL here unless the call succeeded. */
done:
    PyBuffer_Release(&blob);
    return res;
}

/* ------------------------------------------------------------------------ */
/* Module */

PyDoc_STRVAR(new_key_doc,
             "new_key()\n"
             "--\n\n"
             "Return (key, seed): a 12-byte key and the 10-byte KeySeed it comes from,\n"
             "made from the current UTC time. Byte 0 of the seed is 0, byte 1 is 8.\n"
             "Hand the seed to the peer, who calls derive_key(seed) for the same key.\n"
             "Raises OSError when the clock cannot be read.");
PyDoc_STRVAR(derive_key_doc, "derive_key($module, /, seed)\n"
                             "--\n\n"
                             "Return the 12-byte key of a received 10-byte KeySeed.\n\n"
                             "Only bytes 2 to 9 of the seed enter the key; no clock is read.");
PyDoc_STRVAR(encode_doc,
             "encode($module, /, data, key)\n"
             "--\n\n"
             "Encode one whole message: return len(data) bytes, from key position 0.\n\n"
             "key is any bytes-like object of at least 1 byte. Every call starts a new\n"
             "message; use Encoder to encode one message in chunks.");
PyDoc_STRVAR(encode_into_doc,
             "encode_into($module, /, out, data, key)\n"
             "--\n\n"
             "Encode one whole message into the writable buffer out; return len(data).\n\n"
             "Every call starts a new message at key position 0, so chunks of one\n"
             "message go through Encoder.encode_into instead.\n" INTO_RULE("data"));
PyDoc_STRVAR(decode_doc,
             "decode($module, /, data, key, position=0, *, offset=None)\n"
             "--\n\n"
             "Decode data and return len(data) bytes.\n\n"
             "The first byte is at key position `position` (0 to len(key) - 1), or at\n"
             "message offset `offset` (any int from 0, taken modulo len(key)); give one\n"
             "at most. Without either, data is a whole message. Use Decoder to decode\n"
             "one message in chunks.");
PyDoc_STRVAR(decode_into_doc,
             "decode_into($module, /, out, data, key, position=0, *, offset=None)\n"
             "--\n\n"
             "Decode data into the writable buffer out; return len(data).\n\n"
             "Starts where position or offset says, as decode() does.\n" INTO_RULE(
                 "data") "\nNo 0 byte is written after the data.");
PyDoc_STRVAR(check_value_doc,
             "check_value($module, /, text)\n"
             "--\n\n"
             "Return the check value completion would write after the last colon of\n"
             "member text: the signed 32-bit value of the bytes before the check\n"
             "member's double-quoted name.");
PyDoc_STRVAR(complete_doc,
             "complete($module, /, text)\n"
             "--\n\n"
             "Return member text completed: everything after its last colon replaced\n"
             "by the check value in decimal and '}'.");
PyDoc_STRVAR(verify_doc,
             "verify($module, /, text, expected=None)\n"
             "--\n\n"
             "Return True when the check value of member text equals expected.\n\n"
             "With expected None, the number after the last colon is taken, which\n"
             "must be written as completion writes it: an optional '-', decimal digits\n"
             "without leading zeros, then '}' (spaces, tabs, line ends or 0 bytes may\n"
             "follow). A mismatch is False; text without a check member, or without\n"
             "such a number when expected is None, raises Error.");
PyDoc_STRVAR(encode_bk_doc, "encode_bk($module, /, text, key)\n"
                            "--\n\n"
                            "Return the Bk blob of member text under key (2 to 16 bytes, even).\n\n"
                            "The text is completed first, as by complete(), and is not changed.\n"
                            "Header bytes len(key) to 15 are 0, so equal inputs give equal blobs.");
PyDoc_STRVAR(decode_bk_doc,
             "decode_bk($module, /, blob, *, verify=False)\n"
             "--\n\n"
             "Return the completed member text a Bk blob carries, len(blob) - 17 bytes.\n\n"
             "With verify true the text must state its own check value, as\n"
             "`ruvedaz bk-decode` requires: a mismatch raises Error (\"check value\n"
             "mismatch: the text says ..., its bytes give ...\"), as does text that\n"
             "verify() refuses. By default the text is returned unverified.");
PyDoc_STRVAR(stated_check_value_doc,
             "stated_check_value($module, /, text)\n"
             "--\n\n"
             "Return the number after the last colon of completed member text.\n\n"
             "It must be written as completion writes it: an optional '-', decimal\n"
             "digits without leading zeros, within 32 bits, then '}' (spaces, tabs,\n"
             "line ends or 0 bytes may follow); anything else raises Error. Nothing\n"
             "is verified: verify() compares it with the text's bytes.");

/* The names here should match the fname in each function's Signature, since the argument errors
   print that one. */
static PyMethodDef module_methods[] = {
    {"new_key", py_new_key, METH_NOARGS, new_key_doc},
    {"derive_key", (PyCFunction)(void (*)(void))py_derive_key, METH_FASTCALL | METH_KEYWORDS,
     derive_key_doc},
    {"encode", (PyCFunction)(void (*)(void))py_encode, METH_FASTCALL | METH_KEYWORDS, encode_doc},
    {"encode_into", (PyCFunction)(void (*)(void))py_encode_into, METH_FASTCALL | METH_KEYWORDS,
     encode_into_doc},
    {"decode", (PyCFunction)(void (*)(void))py_decode, METH_FASTCALL | METH_KEYWORDS, decode_doc},
    {"decode_into", (PyCFunction)(void (*)(void))py_decode_into, METH_FASTCALL | METH_KEYWORDS,
     decode_into_doc},
    {"check_value", (PyCFunction)(void (*)(void))py_check_value, METH_FASTCALL | METH_KEYWORDS,
     check_value_doc},
    {"complete", (PyCFunction)(void (*)(void))py_complete, METH_FASTCALL | METH_KEYWORDS,
     complete_doc},
    {"stated_check_value", (PyCFunction)(void (*)(void))py_stated_check_value,
     METH_FASTCALL | METH_KEYWORDS, stated_check_value_doc},
    {"verify", (PyCFunction)(void (*)(void))py_verify, METH_FASTCALL | METH_KEYWORDS, verify_doc},
    {"encode_bk", (PyCFunction)(void (*)(void))py_encode_bk, METH_FASTCALL | METH_KEYWORDS,
     encode_bk_doc},
    {"decode_bk", (PyCFunction)(void (*)(void))py_decode_bk, METH_FASTCALL | METH_KEYWORDS,
     decode_bk_doc},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(module_doc, "The ruvedaz library compiled in: stream transform, time-seeded key,\n"
                         "check value of member text and Bk blob.");
PyDoc_STRVAR(error_doc, "A wrong size or value given to ruvedaz; the message says which.");

/* The -1 tells Python that the module keeps its state in C statics, here RuvedazError, and has no
   block of its own per module object. */
static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "ruvedaz._ruvedaz",
    module_doc,
    -1,
    module_methods,
    NULL,
    NULL,
    NULL,
    NULL,
};

static int add_type(PyObject *m, const char *name, PyType_Spec *spec) {
    PyObject *type = PyType_FromSpec(spec);
    if (type == NULL) return -1;
    /* PyModule_AddObject takes over the reference only when it succeeds, so after a failure it
       must be dropped here. */
    if (PyModule_AddObject(m, name, type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

PyMODINIT_FUNC PyInit__ruvedaz(void) {
    PyObject *m = PyModule_Create(&module_def);
    if (m == NULL) return NULL;
    if (RuvedazError == NULL) {
        RuvedazError =
            PyErr_NewExceptionWithDoc("ruvedaz.Error", error_doc, PyExc_ValueError, NULL);
        if (RuvedazError == NULL) goto fail;
    }
    /* The module needs a reference of its own, which PyModule_AddObject takes over. Without this
       one the static would point to a freed object once the module dropped the name. */
    Py_INCREF(RuvedazError);
    if (PyModule_AddObject(m, "Error", RuvedazError) < 0) {
        Py_DECREF(RuvedazError);
        goto fail;
    }
    if (add_type(m, "Encoder", &Encoder_spec) < 0 || add_type(m, "Decoder", &Decoder_spec) < 0)
        goto fail;
    if (PyModule_AddIntConstant(m, "KEY_LENGTH", RUVEDAZ_KEY_LEN) < 0 ||
        PyModule_AddIntConstant(m, "SEED_LENGTH", RUVEDAZ_SEED_LEN) < 0 ||
        PyModule_AddIntConstant(m, "BK_HEADER_LENGTH", RUVEDAZ_BK_HEADER_LEN) < 0 ||
        PyModule_AddStringConstant(m, "__version__", RUVEDAZ_VERSION_STRING) < 0)
        goto fail;
    return m;
fail:
    /* Dropping the module also releases what was already added to it. RuvedazError keeps the
       reference held by the static, so another import can use it. */
    Py_DECREF(m);
    return NULL;
}
