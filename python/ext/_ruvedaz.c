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

#define NOGIL_MIN ((Py_ssize_t)64 * 1024)
#define MAX_LEN ((Py_ssize_t)INT32_MAX)
/* Room completion writes after the last colon: the longest "%d", "}", 0. */
#define CHK_ROOM ((Py_ssize_t)RUVEDAZ_CHK_ROOM)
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

static PyObject *RuvedazError;

/* ------------------------------------------------------------------------ */
/* Arguments */

/* What a METH_FASTCALL | METH_KEYWORDS function takes: its name and argument
 * names for errors, how many arguments must and may be given, and how many
 * of the first ones are read as buffers (the first writable when out_first). */
typedef struct {
    const char *fname;
    const char *const *names;
    Py_ssize_t required;
    Py_ssize_t total;
    Py_ssize_t buffers;
    int out_first;
} Signature;

/* Keyword arguments. Positional calls never get here: get_call takes them
 * straight from the array. */
static int parse_args(const Signature *sig, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames, PyObject **out) {
    const char *const fname = sig->fname;
    const char *const *names = sig->names;
    const Py_ssize_t total = sig->total;
    if (nargs > total) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd arguments (%zd given)", fname, total,
                     nargs);
        return -1;
    }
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
        if (out[i] != NULL) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname,
                         names[i]);
            return -1;
        }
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
    if (PyBytes_CheckExact(obj)) {
        view->buf = PyBytes_AS_STRING(obj);
        view->len = PyBytes_GET_SIZE(obj);
        view->obj = NULL;
        return 0;
    }
    view->obj = NULL;
    if (PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object, not str (encode it first)",
                     name);
        return -1;
    }
    if (PyObject_GetBuffer(obj, view, PyBUF_SIMPLE) == 0) return 0;
    view->obj = NULL;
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

static inline void release_buffers(Py_buffer *views, Py_ssize_t n) {
    while (n > 0) PyBuffer_Release(&views[--n]);
}

/* Unpacks the arguments into a[0..total), NULL for those not given, and takes
 * views[0..buffers) of the first ones; on failure no view is left held. */
static FORCE_INLINE int get_call(const Signature *sig, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames, PyObject **a, Py_buffer *views) {
    if (kwnames == NULL && nargs >= sig->required && nargs <= sig->total) {
        for (Py_ssize_t i = 0; i < sig->total; ++i) a[i] = i < nargs ? args[i] : NULL;
    } else if (parse_args(sig, args, nargs, kwnames, a) < 0) {
        return -1;
    }
    for (Py_ssize_t i = 0; i < sig->buffers; ++i) {
        const int rc = i == 0 && sig->out_first ? get_output(a[0], &views[0])
                                                : get_input(a[i], &views[i], sig->names[i]);
        if (rc < 0) {
            release_buffers(views, i);
            return -1;
        }
    }
    return 0;
}

static int check_length(Py_ssize_t n, const char *name) {
    if (n > MAX_LEN) {
        PyErr_Format(RuvedazError, "%s must be at most 2147483647 bytes, got %zd", name, n);
        return -1;
    }
    return 0;
}

static int check_stream_key(const Py_buffer *key) {
    if (key->len == 0) {
        PyErr_SetString(RuvedazError, "key must be at least 1 byte, got 0");
        return -1;
    }
    return check_length(key->len, "key");
}

static int check_bk_key(const Py_buffer *key) {
    if (key->len < 2 || key->len > 16 || key->len % 2 != 0) {
        PyErr_Format(RuvedazError, "key must be 2 to 16 bytes of even length, got %zd", key->len);
        return -1;
    }
    return 0;
}

/* The output of an _into call: large enough, and either the input itself or
 * apart from it (the library supports no other overlap). */
static int check_out_room(const Py_buffer *out, const Py_buffer *in) {
    if (out->len < in->len) {
        PyErr_Format(RuvedazError, "out must have room for %zd bytes, got %zd", in->len, out->len);
        return -1;
    }
    const uintptr_t o = (uintptr_t)out->buf, i = (uintptr_t)in->buf;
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
    if (!PyIndex_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %.200s", name, Py_TYPE(obj)->tp_name);
        return NULL;
    }
    PyObject *index = PyNumber_Index(obj);
    if (index == NULL) return NULL;
    *overflow = 0;
    *v = PyLong_AsLongLongAndOverflow(index, overflow);
    if (*v == -1 && PyErr_Occurred()) Py_CLEAR(index);
    return index;
}

/* A key position: an integer from 0 to keylen - 1. */
static int get_position(PyObject *obj, Py_ssize_t keylen, int32_t *pos) {
    long long v;
    int overflow;
    PyObject *index = get_index(obj, "position", &v, &overflow);
    if (index == NULL) return -1;
    const int ok = overflow == 0 && v >= 0 && v < (long long)keylen;
    if (!ok)
        PyErr_Format(RuvedazError, "position must be 0 to %zd for a %zd-byte key, got %S",
                     keylen - 1, keylen, index);
    Py_DECREF(index);
    if (!ok) return -1;
    *pos = (int32_t)v;
    return 0;
}

static int get_int32(PyObject *obj, const char *name, int32_t *value) {
    long long v;
    int overflow;
    PyObject *index = get_index(obj, name, &v, &overflow);
    if (index == NULL) return -1;
    const int ok = overflow == 0 && v >= INT32_MIN && v <= INT32_MAX;
    if (!ok) PyErr_Format(RuvedazError, "%s must be a signed 32-bit integer, got %S", name, index);
    Py_DECREF(index);
    if (!ok) return -1;
    *value = (int32_t)v;
    return 0;
}

static PyObject *library_failed(const char *function) {
    PyErr_Format(PyExc_SystemError, "%s failed on arguments that were checked", function);
    return NULL;
}

/* The GIL is let go only for inputs large enough to repay it. */
static inline PyThreadState *nogil_begin(Py_ssize_t n) {
    return n >= NOGIL_MIN ? PyEval_SaveThread() : NULL;
}

static inline void nogil_end(PyThreadState *save) {
    if (save != NULL) PyEval_RestoreThread(save);
}

/* ------------------------------------------------------------------------ */
/* Stream transform */

/* The exported encoder starts every call at key position 0; key is the key
 * already rotated to the position wanted. */
static int encode_run(uint8_t *out, const uint8_t *in, Py_ssize_t n, const uint8_t *key,
                      int32_t keylen) {
    if (n == 0) return 0;
    int32_t outLen = 0;
    PyThreadState *save = nogil_begin(n);
    const uint8_t *r = QX_encodeSendData(out, in, (int32_t)n, &outLen, key, keylen);
    nogil_end(save);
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
    const uint8_t *r1 = out, *r2 = out;
    PyThreadState *save = nogil_begin(n);
    if (room_for_zero) {
        r1 = QX_decodeRecvData(out, in, (int32_t)n, &outLen, key, keylen, pos);
    } else {
        const uint8_t lastIn = in[n - 1];
        uint8_t lastOut[2];
        if (n > 1) r1 = QX_decodeRecvData(out, in, (int32_t)(n - 1), &outLen, key, keylen, pos);
        if (r1 != NULL) {
            r2 = QX_decodeRecvData(lastOut, &lastIn, 1, &outLen, key, keylen, pos);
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
    static const Signature sig = {"encode", names, 2, 2, 2, 0};
    PyObject *a[2];
    Py_buffer b[2];
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return NULL;
    const Py_buffer *data = &b[0], *key = &b[1];
    PyObject *res = NULL;
    if (check_length(data->len, "data") == 0 && check_stream_key(key) == 0) {
        res = PyBytes_FromStringAndSize(NULL, data->len);
        if (res != NULL && encode_run((uint8_t *)PyBytes_AS_STRING(res), data->buf, data->len,
                                      key->buf, (int32_t)key->len) < 0)
            Py_CLEAR(res);
    }
    release_buffers(b, 2);
    return res;
}

static PyObject *py_encode_into(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    static const char *const names[] = {"out", "data", "key"};
    static const Signature sig = {"encode_into", names, 3, 3, 3, 1};
    PyObject *a[3];
    Py_buffer b[3];
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return NULL;
    const Py_buffer *out = &b[0], *data = &b[1], *key = &b[2];
    PyObject *res = NULL;
    if (check_length(data->len, "data") == 0 && check_stream_key(key) == 0 &&
        check_out_room(out, data) == 0 &&
        encode_run(out->buf, data->buf, data->len, key->buf, (int32_t)key->len) == 0)
        res = PyLong_FromSsize_t(data->len);
    release_buffers(b, 3);
    return res;
}

static PyObject *py_decode(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    static const char *const names[] = {"data", "key", "position"};
    static const Signature sig = {"decode", names, 2, 3, 2, 0};
    PyObject *a[3];
    Py_buffer b[2];
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return NULL;
    const Py_buffer *data = &b[0], *key = &b[1];
    PyObject *res = NULL;
    int32_t pos = 0;
    if (check_length(data->len, "data") == 0 && check_stream_key(key) == 0 &&
        (a[2] == NULL || get_position(a[2], key->len, &pos) == 0)) {
        res = PyBytes_FromStringAndSize(NULL, data->len);
        if (res != NULL && decode_run((uint8_t *)PyBytes_AS_STRING(res), data->buf, data->len,
                                      key->buf, (int32_t)key->len, &pos, 1) < 0)
            Py_CLEAR(res);
    }
    release_buffers(b, 2);
    return res;
}

/* ------------------------------------------------------------------------ */
/* Encoder and Decoder */

/* One lock per object: a call that releases the GIL keeps it, so that calls
 * on one object from several threads take their turns and the position
 * advances by every chunk exactly once. */
static void lock_acquire(PyThread_type_lock lock) {
    if (!PyThread_acquire_lock(lock, NOWAIT_LOCK)) {
        PyThreadState *save = PyEval_SaveThread();
        PyThread_acquire_lock(lock, WAIT_LOCK);
        PyEval_RestoreThread(save);
    }
}

typedef struct {
    PyObject ob_base;
    /* An Encoder holds the key twice over: key + k is the key rotated left
     * by k, which the encoder wants for a chunk that starts at position k. */
    uint8_t *key;
    int32_t keylen;
    int32_t position;
    PyThread_type_lock lock;
} StreamObject;

static void Stream_dealloc(StreamObject *self) {
    PyMem_Free(self->key);
    if (self->lock != NULL) PyThread_free_lock(self->lock);
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free((PyObject *)self);
    Py_DECREF(type); /* instances of heap types hold their type */
}

/* A new object holding `copies` copies of a checked stream key. */
static PyObject *Stream_create(PyTypeObject *type, const Py_buffer *key, Py_ssize_t copies,
                               int32_t position) {
    if (key->len > PY_SSIZE_T_MAX / copies) return PyErr_NoMemory();
    StreamObject *self = (StreamObject *)type->tp_alloc(type, 0);
    if (self == NULL) return NULL;
    self->key = PyMem_Malloc((size_t)key->len * (size_t)copies);
    self->lock = PyThread_allocate_lock();
    if (self->key == NULL || self->lock == NULL) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    for (Py_ssize_t i = 0; i < copies; ++i)
        memcpy(self->key + i * key->len, key->buf, (size_t)key->len);
    self->keylen = (int32_t)key->len;
    self->position = position;
    return (PyObject *)self;
}

static PyObject *Stream_reset(StreamObject *self, PyObject *unused) {
    (void)unused;
    lock_acquire(self->lock);
    self->position = 0;
    PyThread_release_lock(self->lock);
    Py_RETURN_NONE;
}

static PyObject *Stream_get_position(StreamObject *self, void *closure) {
    (void)closure;
    lock_acquire(self->lock);
    const int32_t pos = self->position;
    PyThread_release_lock(self->lock);
    return PyLong_FromLong(pos);
}

static PyObject *Encoder_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static char *kwlist[] = {"key", NULL};
    PyObject *keyobj;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:Encoder", kwlist, &keyobj)) return NULL;
    Py_buffer key;
    if (get_input(keyobj, &key, "key") < 0) return NULL;
    PyObject *self = check_stream_key(&key) == 0 ? Stream_create(type, &key, 2, 0) : NULL;
    PyBuffer_Release(&key);
    return self;
}

/* The chunk argument of Encoder.encode and Decoder.decode, and a bytes object
 * of its size for the result; chunk is released when that fails. */
static PyObject *chunk_result(const char *fname, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames, Py_buffer *chunk) {
    static const char *const names[] = {"chunk"};
    const Signature sig = {fname, names, 1, 1, 1, 0};
    PyObject *a[1];
    if (get_call(&sig, args, nargs, kwnames, a, chunk) < 0) return NULL;
    PyObject *res =
        check_length(chunk->len, "chunk") == 0 ? PyBytes_FromStringAndSize(NULL, chunk->len) : NULL;
    if (res == NULL) PyBuffer_Release(chunk);
    return res;
}

static PyObject *Encoder_encode(StreamObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    Py_buffer chunk;
    PyObject *res = chunk_result("encode", args, nargs, kwnames, &chunk);
    if (res == NULL) return NULL;
    lock_acquire(self->lock);
    const int32_t k = self->position;
    if (encode_run((uint8_t *)PyBytes_AS_STRING(res), chunk.buf, chunk.len, self->key + k,
                   self->keylen) == 0)
        self->position = (int32_t)(((int64_t)k + chunk.len) % self->keylen);
    else
        Py_CLEAR(res);
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&chunk);
    return res;
}

PyDoc_STRVAR(Encoder_doc,
             "Encoder(key)\n"
             "--\n\n"
             "Encodes one message in chunks of any size.\n\n"
             "Each call of encode() carries the key position on from the last one, so\n"
             "that the outputs over any chunking, joined, equal encode(whole, key).\n"
             "key is any bytes-like object of at least 1 byte; it is copied.");
PyDoc_STRVAR(Encoder_encode_doc, "encode($self, /, chunk)\n"
                                 "--\n\n"
                                 "Encode the next chunk of the message and return its bytes.");
PyDoc_STRVAR(Encoder_reset_doc, "reset($self, /)\n"
                                "--\n\n"
                                "Go back to key position 0, the start of a new message.");
PyDoc_STRVAR(Encoder_position_doc,
             "Key position of the next byte: its offset in the message modulo the key length.");

static PyMethodDef Encoder_methods[] = {
    {"encode", (PyCFunction)(void (*)(void))Encoder_encode, METH_FASTCALL | METH_KEYWORDS,
     Encoder_encode_doc},
    {"reset", (PyCFunction)Stream_reset, METH_NOARGS, Encoder_reset_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef Encoder_getset[] = {
    {"position", (getter)Stream_get_position, NULL, Encoder_position_doc, NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyType_Slot Encoder_slots[] = {
    {Py_tp_dealloc, (void *)Stream_dealloc}, {Py_tp_doc, (void *)Encoder_doc},
    {Py_tp_methods, Encoder_methods},        {Py_tp_getset, Encoder_getset},
    {Py_tp_new, (void *)Encoder_new},        {0, NULL},
};

static PyType_Spec Encoder_spec = {"ruvedaz.Encoder", sizeof(StreamObject), 0, Py_TPFLAGS_DEFAULT,
                                   Encoder_slots};

static PyObject *Decoder_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static char *kwlist[] = {"key", "position", NULL};
    PyObject *keyobj, *posobj = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|O:Decoder", kwlist, &keyobj, &posobj))
        return NULL;
    Py_buffer key;
    if (get_input(keyobj, &key, "key") < 0) return NULL;
    PyObject *self = NULL;
    int32_t pos = 0;
    if (check_stream_key(&key) == 0 && (posobj == NULL || get_position(posobj, key.len, &pos) == 0))
        self = Stream_create(type, &key, 1, pos);
    PyBuffer_Release(&key);
    return self;
}

static PyObject *Decoder_decode(StreamObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    Py_buffer chunk;
    PyObject *res = chunk_result("decode", args, nargs, kwnames, &chunk);
    if (res == NULL) return NULL;
    lock_acquire(self->lock);
    if (decode_run((uint8_t *)PyBytes_AS_STRING(res), chunk.buf, chunk.len, self->key, self->keylen,
                   &self->position, 1) < 0)
        Py_CLEAR(res);
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&chunk);
    return res;
}

static PyObject *Decoder_decode_into(StreamObject *self, PyObject *const *args, Py_ssize_t nargs,
                                     PyObject *kwnames) {
    static const char *const names[] = {"out", "chunk"};
    static const Signature sig = {"decode_into", names, 2, 2, 2, 1};
    PyObject *a[2];
    Py_buffer b[2];
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return NULL;
    const Py_buffer *out = &b[0], *chunk = &b[1];
    PyObject *res = NULL;
    if (check_length(chunk->len, "chunk") == 0 && check_out_room(out, chunk) == 0) {
        lock_acquire(self->lock);
        const int rc = decode_run(out->buf, chunk->buf, chunk->len, self->key, self->keylen,
                                  &self->position, 0);
        PyThread_release_lock(self->lock);
        if (rc == 0) res = PyLong_FromSsize_t(chunk->len);
    }
    release_buffers(b, 2);
    return res;
}

static int Decoder_set_position(StreamObject *self, PyObject *value, void *closure) {
    (void)closure;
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

PyDoc_STRVAR(Decoder_doc,
             "Decoder(key, position=0)\n"
             "--\n\n"
             "Decodes one message in chunks of any size.\n\n"
             "Each call carries the key position on from the last one, so that the\n"
             "outputs over any chunking, joined, equal decode(whole, key, position).\n"
             "key is any bytes-like object of at least 1 byte; it is copied. position\n"
             "is the key position of the first byte, 0 to len(key) - 1.");
PyDoc_STRVAR(Decoder_decode_doc, "decode($self, /, chunk)\n"
                                 "--\n\n"
                                 "Decode the next chunk of the message and return its bytes.");
PyDoc_STRVAR(Decoder_decode_into_doc,
             "decode_into($self, /, out, chunk)\n"
             "--\n\n"
             "Decode the next chunk into the writable buffer out and return len(chunk).\n\n"
             "out needs len(chunk) bytes (no room for a terminating 0 byte); bytes\n"
             "after them are not touched. out may be chunk itself, for in-place work,\n"
             "but must not overlap it otherwise.");
PyDoc_STRVAR(Decoder_reset_doc, "reset($self, /)\n"
                                "--\n\n"
                                "Go back to key position 0, the start of a new message.");
PyDoc_STRVAR(Decoder_position_doc, "Key position of the next byte, 0 to len(key) - 1; may be set.");

static PyMethodDef Decoder_methods[] = {
    {"decode", (PyCFunction)(void (*)(void))Decoder_decode, METH_FASTCALL | METH_KEYWORDS,
     Decoder_decode_doc},
    {"decode_into", (PyCFunction)(void (*)(void))Decoder_decode_into, METH_FASTCALL | METH_KEYWORDS,
     Decoder_decode_into_doc},
    {"reset", (PyCFunction)Stream_reset, METH_NOARGS, Decoder_reset_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef Decoder_getset[] = {
    {"position", (getter)Stream_get_position, (setter)Decoder_set_position, Decoder_position_doc,
     NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyType_Slot Decoder_slots[] = {
    {Py_tp_dealloc, (void *)Stream_dealloc}, {Py_tp_doc, (void *)Decoder_doc},
    {Py_tp_methods, Decoder_methods},        {Py_tp_getset, Decoder_getset},
    {Py_tp_new, (void *)Decoder_new},        {0, NULL},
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
    if (QX_getKey(key, seed, NULL) != RUVEDAZ_KEY_LEN) {
        PyErr_SetString(PyExc_OSError, "cannot read the current UTC time");
        return NULL;
    }
    return Py_BuildValue("(y#y#)", (const char *)key, (Py_ssize_t)RUVEDAZ_KEY_LEN,
                         (const char *)seed, (Py_ssize_t)RUVEDAZ_SEED_LEN);
}

static PyObject *py_derive_key(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    static const char *const names[] = {"seed"};
    static const Signature sig = {"derive_key", names, 1, 1, 1, 0};
    PyObject *a[1];
    Py_buffer seed;
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, &seed) < 0) return NULL;
    PyObject *res = NULL;
    uint8_t key[RUVEDAZ_KEY_BUF_LEN] = {0};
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

/* Index just after the last colon, or -1. */
static Py_ssize_t value_position(const uint8_t *t, Py_ssize_t n) {
    for (Py_ssize_t i = n; i > 0; --i)
        if (t[i - 1] == ':') return i;
    return -1;
}

/* The library finds the check member as the last colon and the two double
 * quotes met going back from the value position (from the last byte when the
 * text ends with its colon). Told apart here so that a mismatch is False and
 * a text without a check member an Error. Sets *pos to the value position. */
static int check_member(const uint8_t *t, Py_ssize_t n, Py_ssize_t *pos) {
    const Py_ssize_t p = value_position(t, n);
    if (p < 0) {
        PyErr_SetString(RuvedazError, "text has no check member: it has no colon");
        return -1;
    }
    int quotes = 0;
    for (Py_ssize_t i = p < n ? p : n - 1; i >= 0 && quotes < 2; --i)
        if (t[i] == '"') ++quotes;
    if (quotes < 2) {
        PyErr_SetString(RuvedazError,
                        "text has no check member: no double-quoted name before its last colon");
        return -1;
    }
    *pos = p;
    return 0;
}

/* The number after the last colon in the form completion writes it: an
 * optional '-', decimal digits without leading zeros, within 32 bits, then
 * "}" and nothing but spaces, tabs, line ends or 0 bytes. */
static int stated_value(const uint8_t *t, Py_ssize_t n, Py_ssize_t pos, int32_t *value) {
    Py_ssize_t i = pos;
    const int negative = i < n && t[i] == '-';
    if (negative) ++i;
    const Py_ssize_t digits = i;
    int64_t magnitude = 0;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (t[i] - '0');
        if (magnitude > ((int64_t)1 << 31)) break;
    }
    const Py_ssize_t count = i - digits;
    int formed = count > 0 && !(count > 1 && t[digits] == '0') && !(negative && magnitude == 0) &&
                 i < n && t[i] == '}';
    for (Py_ssize_t j = i + 1; formed && j < n; ++j)
        formed = t[j] == ' ' || t[j] == '\t' || t[j] == '\r' || t[j] == '\n' || t[j] == 0;
    if (count > 0 && magnitude > (negative ? ((int64_t)1 << 31) : (int64_t)INT32_MAX)) {
        PyErr_SetString(RuvedazError, "the check value after the last colon does not fit in 32 "
                                      "bits");
        return -1;
    }
    if (!formed) {
        PyErr_SetString(RuvedazError,
                        "text has no check value after its last colon: expected an optional '-', "
                        "decimal digits without leading zeros and '}'");
        return -1;
    }
    *value = (int32_t)(negative ? -magnitude : magnitude);
    return 0;
}

/* Completes text through QX_encodeBkData on a copy (completion writes in
 * place). Only the bytes up to the value position and the one there matter:
 * the copy holds them and 13 bytes of room, 0 where the text ends. The
 * completed text and, when blob_out is given, the blob (header bytes not
 * written by the library set to 0) are new bytes objects. */
static PyObject *complete_text(const Py_buffer *text, const uint8_t *key, int32_t keylen,
                               PyObject **blob_out) {
    const uint8_t *t = text->buf;
    const Py_ssize_t n = text->len;
    Py_ssize_t pos;
    if (check_length(n, "text") < 0 || check_member(t, n, &pos) < 0) return NULL;
    /* The blob, at most HEADER + pos + CHK_ROOM - 1 bytes, must fit. */
    const Py_ssize_t maxPos = MAX_LEN - HEADER - CHK_ROOM + 1;
    if (pos > maxPos) {
        PyErr_Format(RuvedazError,
                     "text must have its last colon within the first %zd bytes, got it at %zd",
                     maxPos, pos - 1);
        return NULL;
    }
    const Py_ssize_t used = n < pos + 1 ? n : pos + 1;
    const Py_ssize_t blobMax = HEADER + pos + CHK_ROOM - 1;
    PyObject *done = PyBytes_FromStringAndSize(NULL, pos + CHK_ROOM);
    if (done == NULL) return NULL;
    PyObject *blob = NULL;
    uint8_t scratch[512];
    uint8_t *b = scratch;
    if (blob_out != NULL) {
        blob = PyBytes_FromStringAndSize(NULL, blobMax);
        if (blob == NULL) goto fail;
        b = (uint8_t *)PyBytes_AS_STRING(blob);
    } else if (blobMax > (Py_ssize_t)sizeof scratch) {
        b = PyMem_Malloc((size_t)blobMax);
        if (b == NULL) {
            PyErr_NoMemory();
            goto fail;
        }
    }
    uint8_t *w = (uint8_t *)PyBytes_AS_STRING(done);
    int32_t blobLen;
    PyThreadState *save = nogil_begin(n);
    memcpy(w, t, (size_t)used);
    memset(w + used, 0, (size_t)(pos + CHK_ROOM - used));
    memset(b, 0, (size_t)HEADER);
    blobLen = QX_encodeBkData(w, (int32_t)used, key, keylen, b);
    nogil_end(save);
    if (b != scratch && blob == NULL) PyMem_Free(b);
    if (blobLen < HEADER || blobLen > blobMax) {
        library_failed("QX_encodeBkData");
        goto fail;
    }
    if (_PyBytes_Resize(&done, blobLen - HEADER) < 0) goto fail;
    if (blob != NULL) {
        if (_PyBytes_Resize(&blob, blobLen) < 0) goto fail;
        *blob_out = blob;
    }
    return done;
fail:
    Py_XDECREF(done);
    Py_XDECREF(blob);
    return NULL;
}

/* Any 2-byte key: completion does not depend on it, and the body it encodes
 * is thrown away. */
static const uint8_t kThrowAwayKey[2] = {0, 0};

/* complete() and check_value(): the argument text, completed. */
static PyObject *complete_arg(const char *fname, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    static const char *const names[] = {"text"};
    const Signature sig = {fname, names, 1, 1, 1, 0};
    PyObject *a[1];
    Py_buffer text;
    if (get_call(&sig, args, nargs, kwnames, a, &text) < 0) return NULL;
    PyObject *res = complete_text(&text, kThrowAwayKey, 2, NULL);
    PyBuffer_Release(&text);
    return res;
}

static PyObject *py_complete(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    (void)module;
    return complete_arg("complete", args, nargs, kwnames);
}

static PyObject *py_check_value(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    (void)module;
    PyObject *done = complete_arg("check_value", args, nargs, kwnames);
    if (done == NULL) return NULL;
    const uint8_t *c = (const uint8_t *)PyBytes_AS_STRING(done);
    const Py_ssize_t len = PyBytes_GET_SIZE(done);
    int32_t value;
    const int rc = stated_value(c, len, value_position(c, len), &value);
    Py_DECREF(done);
    return rc == 0 ? PyLong_FromLong(value) : NULL;
}

static PyObject *py_verify(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    static const char *const names[] = {"text", "expected"};
    static const Signature sig = {"verify", names, 1, 2, 1, 0};
    PyObject *a[2];
    Py_buffer text;
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, &text) < 0) return NULL;
    PyObject *res = NULL;
    Py_ssize_t pos;
    int32_t expected;
    if (check_length(text.len, "text") == 0 && check_member(text.buf, text.len, &pos) == 0 &&
        (a[1] == NULL || a[1] == Py_None ? stated_value(text.buf, text.len, pos, &expected)
                                         : get_int32(a[1], "expected", &expected)) == 0) {
        PyThreadState *save = nogil_begin(text.len);
        const int32_t rc = QX_checkChkValue(text.buf, (int32_t)text.len, expected);
        nogil_end(save);
        res = PyBool_FromLong(rc == 0);
    }
    PyBuffer_Release(&text);
    return res;
}

static PyObject *py_encode_bk(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    static const char *const names[] = {"text", "key"};
    static const Signature sig = {"encode_bk", names, 2, 2, 2, 0};
    PyObject *a[2];
    Py_buffer b[2];
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, b) < 0) return NULL;
    const Py_buffer *text = &b[0], *key = &b[1];
    PyObject *blob = NULL;
    if (check_bk_key(key) == 0) {
        PyObject *done = complete_text(text, key->buf, (int32_t)key->len, &blob);
        Py_XDECREF(done);
    }
    release_buffers(b, 2);
    return blob;
}

static PyObject *py_decode_bk(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    static const char *const names[] = {"blob"};
    static const Signature sig = {"decode_bk", names, 1, 1, 1, 0};
    PyObject *a[1];
    Py_buffer blob;
    (void)module;
    if (get_call(&sig, args, nargs, kwnames, a, &blob) < 0) return NULL;
    PyObject *res = NULL;
    const uint8_t *b = blob.buf;
    if (blob.len < HEADER) {
        PyErr_Format(RuvedazError, "blob must be at least %zd bytes, got %zd", HEADER, blob.len);
        goto done;
    }
    if (check_length(blob.len, "blob") < 0) goto done;
    /* Bytes 16 and 5 as signed bytes, XORed: what the library reads. */
    const int keylen = (int)(int8_t)b[16] ^ (int)(int8_t)b[5];
    if (keylen < 2 || keylen > 16 || keylen % 2 != 0) {
        PyErr_Format(RuvedazError,
                     "blob header gives a key length of %d; a blob key is 2 to 16 bytes of "
                     "even length",
                     keylen);
        goto done;
    }
    /* The library writes a 0 byte after the text: a new bytes object has it;
     * the shared empty one must not be written, so that case gets a scratch. */
    uint8_t empty[1];
    res = PyBytes_FromStringAndSize(NULL, blob.len - HEADER);
    if (res == NULL) goto done;
    uint8_t *out = blob.len > HEADER ? (uint8_t *)PyBytes_AS_STRING(res) : empty;
    PyThreadState *save = nogil_begin(blob.len);
    const uint8_t *r = QX_decodeBkData(b, out, (int32_t)blob.len);
    nogil_end(save);
    if (r == NULL) {
        Py_CLEAR(res);
        library_failed("QX_decodeBkData");
    }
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
             "Encode one message: return len(data) bytes, from key position 0.\n\n"
             "key is any bytes-like object of at least 1 byte. Every call is a message\n"
             "of its own; use Encoder to encode one message in chunks.");
PyDoc_STRVAR(encode_into_doc,
             "encode_into($module, /, out, data, key)\n"
             "--\n\n"
             "Encode one message into the writable buffer out; return len(data).\n\n"
             "out needs len(data) bytes; bytes after them are not touched. out may be\n"
             "data itself, for in-place work, but must not overlap it otherwise.");
PyDoc_STRVAR(decode_doc, "decode($module, /, data, key, position=0)\n"
                         "--\n\n"
                         "Decode data from the given key position and return len(data) bytes.\n\n"
                         "A whole message starts at position 0; use Decoder to decode one message\n"
                         "in chunks.");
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
             "decode_bk($module, /, blob)\n"
             "--\n\n"
             "Return the completed member text a Bk blob carries, len(blob) - 17 bytes.\n\n"
             "The check value is not verified: call verify() on the result for that.");

static PyMethodDef module_methods[] = {
    {"new_key", py_new_key, METH_NOARGS, new_key_doc},
    {"derive_key", (PyCFunction)(void (*)(void))py_derive_key, METH_FASTCALL | METH_KEYWORDS,
     derive_key_doc},
    {"encode", (PyCFunction)(void (*)(void))py_encode, METH_FASTCALL | METH_KEYWORDS, encode_doc},
    {"encode_into", (PyCFunction)(void (*)(void))py_encode_into, METH_FASTCALL | METH_KEYWORDS,
     encode_into_doc},
    {"decode", (PyCFunction)(void (*)(void))py_decode, METH_FASTCALL | METH_KEYWORDS, decode_doc},
    {"check_value", (PyCFunction)(void (*)(void))py_check_value, METH_FASTCALL | METH_KEYWORDS,
     check_value_doc},
    {"complete", (PyCFunction)(void (*)(void))py_complete, METH_FASTCALL | METH_KEYWORDS,
     complete_doc},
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
    Py_DECREF(m);
    return NULL;
}
