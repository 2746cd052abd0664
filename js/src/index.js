// SPDX-License-Identifier: MIT
// ruvedaz: the keyed stream transform, the time-seeded key, the check value
// of member text and the self-keyed Bk blob, byte for byte as the C library
// computes them: the library itself runs here, compiled to WebAssembly.
//
// Inputs are Uint8Arrays (a Node Buffer is one), read as they are; text
// arguments also take strings, as UTF-8. Results are new Uint8Arrays of their own, never views into the module's memory, so
// that nothing a caller holds changes when that memory grows. Wrong sizes
// and values throw RuvedazError with the Python package's messages; wrong
// types throw TypeError.
//
// The format hides data from casual view and protects nothing against an
// attacker: a Bk blob carries its own key.

// The library's lengths are signed 32-bit.
const MAX_LEN = 2147483647;

/** A wrong size or value given to ruvedaz; the message says which. */
export class RuvedazError extends Error {
  constructor(message) {
    super(message);
    this.name = 'RuvedazError';
  }
}
export { RuvedazError as Error };

// ---- the module -------------------------------------------------------------

// The smallest module with one SIMD128 instruction: an engine that validates
// it runs the SIMD build.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253,
  15, 253, 98, 11,
]);

/** 'simd' or 'scalar': the module this engine runs. */
export const moduleKind = WebAssembly.validate(SIMD_PROBE) ? 'simd' : 'scalar';

// The seconds the next newKey() reads, or null for the current time.
let clockOverride = null;

// What a scan reports as it goes, while scan() runs: each finding (its
// JSON object and decoded bytes) and the bytes done. Set by scan() alone.
let scanFound = null;
let scanProgress = null;

const imports = {
  ruvedaz: {
    now: () => (clockOverride !== null ? clockOverride : Math.floor(Date.now() / 1000)),
    found: (json, jsonLen, text, textLen) => scanFound(json, jsonLen, text, textLen),
    progress: (done, total, pass) => scanProgress?.(done, total, pass),
  },
};

async function moduleBytes(url) {
  // In Node the module is one of the package's own files; a browser or a
  // bundler serves it beside this file.
  if (url.protocol === 'file:' && typeof process !== 'undefined' && process.versions?.node) {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new globalThis.Error(`cannot load ${url}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

// The self-contained inspector page carries both modules inline and hands
// them over through this global before it loads the package from a Blob
// URL: nothing is fetched then.
const inlineModule = globalThis.ruvedazInlineModules?.[moduleKind];
const wasmBytes =
  inlineModule ??
  (await moduleBytes(
    moduleKind === 'simd'
      ? new URL('./ruvedaz-simd.wasm', import.meta.url)
      : new URL('./ruvedaz.wasm', import.meta.url),
  ));
const loaded = await WebAssembly.instantiate(wasmBytes, imports);
// One scratch block, grown as calls need it (see scratch()).
let scratchPtr = 0;
let scratchSize = 0;
// The compiled module, from which a fresh instance starts after a trap.
const compiled = loaded.module;
let W = null;
let memory = null;
let heap = null;

function begin(instance) {
  W = instance.exports;
  // A reactor: its constructors run once, before the first call.
  W._initialize();
  memory = W.memory;
  heap = new Uint8Array(memory.buffer);
  scratchPtr = 0;
  scratchSize = 0;
}

// A trap (an allocation that failed inside the module, above all) leaves the
// instance's memory and caches as they were at that moment: it is dropped,
// and calls go on in a fresh instance. Where the engine will not start one
// synchronously (a browser's main thread may refuse), calls fail until the
// asynchronous start has finished.
let restarting = null;
function restart() {
  W = null;
  try {
    begin(new WebAssembly.Instance(compiled, imports));
  } catch {
    restarting = WebAssembly.instantiate(compiled, imports).then((instance) => {
      begin(instance);
      restarting = null;
    });
  }
}

// fn, with a trap in the module turned into a fresh instance and a
// RuvedazError.
function guarded(fn) {
  return function (...args) {
    if (W === null)
      throw new RuvedazError('the WebAssembly module is being started again after a failure; try again shortly');
    try {
      return fn.apply(this, args);
    } catch (e) {
      if (!(e instanceof WebAssembly.RuntimeError)) throw e;
      restart();
      throw new RuvedazError(
        `the WebAssembly module failed (${e.message}), most likely out of memory; it was started again`,
      );
    }
  };
}

begin(loaded.instance);

export const KEY_LENGTH = W.keyLength();
export const SEED_LENGTH = W.seedLength();
export const BK_HEADER_LENGTH = W.bkHeaderLength();
// The key buffer the library writes: the key, further digits and a 0 byte.
const KEY_BUF = W.keyBufferLength();
// Room completion writes after the last colon: the longest "%d", "}", 0.
const CHK_ROOM = W.chkRoom();

// The memory's bytes as they are now: growth detaches the old buffer, and
// only these module-side views ever see it.
function mem() {
  if (heap.byteLength === 0) heap = new Uint8Array(memory.buffer);
  return heap;
}

// The scratch block, grown as calls need it; every call lays out its
// buffers in it from the start.
function scratch(size) {
  if (size > scratchSize) {
    if (scratchPtr !== 0) W.free(scratchPtr);
    scratchSize = Math.max(size, 2 * scratchSize, 4096);
    scratchPtr = W.alloc(scratchSize);
    if (scratchPtr === 0) {
      scratchSize = 0;
      throw new RangeError(`out of memory for ${size} bytes`);
    }
  }
  return scratchPtr;
}

/** The library's version, "MAJOR.MINOR.PATCH". */
export const version = (() => {
  const p = W.version();
  const h = mem();
  let end = p;
  while (h[end] !== 0) end++;
  return new TextDecoder().decode(h.subarray(p, end));
})();

// ---- arguments ----------------------------------------------------------------

function typeName(v) {
  if (v === null) return 'null';
  if (typeof v === 'object') return v.constructor?.name ?? 'object';
  return typeof v;
}

function bytes(v, name) {
  if (v instanceof Uint8Array) return v;
  if (typeof v === 'string') {
    const hint = name === 'key' || name === 'seed' || name.endsWith('[]') ? 'fromHex() reads hex' : 'encode it first';
    throw new TypeError(`${name} must be a Uint8Array, not string (${hint})`);
  }
  throw new TypeError(`${name} must be a Uint8Array, not ${typeName(v)}`);
}

const utf8 = new TextEncoder();

// A text argument: bytes, or a string taken as UTF-8.
function textBytes(v, name) {
  return typeof v === 'string' ? utf8.encode(v) : bytes(v, name);
}

function output(v) {
  if (v instanceof Uint8Array) return v;
  throw new TypeError(`out must be a Uint8Array, not ${typeName(v)}`);
}

function checkLength(n, name) {
  if (n > MAX_LEN) throw new RuvedazError(`${name} must be at most 2147483647 bytes, got ${n}`);
}

function streamKey(key) {
  bytes(key, 'key');
  if (key.length === 0) throw new RuvedazError('key must be at least 1 byte, got 0');
  checkLength(key.length, 'key');
  return key;
}

function integer(v, name) {
  if (typeof v === 'bigint') return v;
  if (typeof v === 'number' && Number.isInteger(v)) return BigInt(v);
  throw new TypeError(`${name} must be an integer, not ${typeName(v)}`);
}

// A key position: an integer from 0 to n - 1.
function position(v, n) {
  const p = integer(v, 'position');
  if (p < 0n || p >= BigInt(n))
    throw new RuvedazError(`position must be 0 to ${n - 1} for a ${n}-byte key, got ${p}`);
  return Number(p);
}

// A message offset: any integer from 0 on, naming the key position offset
// mod n.
function offset(v, n) {
  const o = integer(v, 'offset');
  if (o < 0n) throw new RuvedazError(`offset must be 0 or more, got ${o}`);
  if (o < 1n << 64n) return W.positionOfOffset(o, n);
  return Number(o % BigInt(n));
}

// Where a stream call starts: a number is a key position; an object may give
// position or offset, one at most; 0 without either.
function start(where, n) {
  if (where === undefined || where === null) return 0;
  if (typeof where === 'number' || typeof where === 'bigint') return position(where, n);
  if (typeof where !== 'object')
    throw new TypeError(`the start must be a position or { position, offset }, not ${typeName(where)}`);
  const hasPosition = where.position !== undefined && where.position !== null;
  const hasOffset = where.offset !== undefined && where.offset !== null;
  if (hasPosition && hasOffset) throw new TypeError('give position or offset, not both');
  if (hasOffset) return offset(where.offset, n);
  if (hasPosition) return position(where.position, n);
  return 0;
}

// out for an Into call: room for len bytes, and the input itself or apart
// from it (the library supports no other overlap).
function checkOut(out, data) {
  output(out);
  if (out.length < data.length)
    throw new RuvedazError(`out must have room for ${data.length} bytes, got ${out.length}`);
  if (data.length > 0 && out.buffer === data.buffer) {
    const o = out.byteOffset;
    const i = data.byteOffset;
    if (o !== i && o < i + data.length && i < o + data.length)
      throw new RuvedazError(
        'out overlaps the input; pass the input itself for in-place work, or a separate buffer',
      );
  }
}

function libraryFailed(fn) {
  return new globalThis.Error(`${fn} failed on arguments that were checked`);
}

// ---- stream transform -----------------------------------------------------------

// Long runs go through the module a piece at a time: each piece is copied
// in, transformed and copied out while it stays in the cache, instead of
// three passes over the whole run.
const PIECE = 1 << 16;
// Up to this many bytes a loop copies faster than set() and subarray().
const SHORT = 32;

function copyIn(h, src, at) {
  const n = src.length;
  if (n <= SHORT) for (let i = 0; i < n; i++) h[at + i] = src[i];
  else h.set(src, at);
}

function copyOut(h, from, n, dst, at) {
  if (n <= SHORT) for (let i = 0; i < n; i++) dst[at + i] = h[from + i];
  else dst.set(h.subarray(from, from + n), at);
}

// Runs the transform over data (checked) into target (data.length bytes),
// or with target null into a new array, which it returns, from key
// position k; the position after is left in `positionAfter` when wanted.
// A new array is made by slice(), in one piece: it is not zeroed first.
let positionAfter = 0;
function transform(encode, data, key, k, target, wantPosition) {
  const len = data.length;
  const n = key.length;
  if (len === 0) {
    positionAfter = k;
    return target ?? new Uint8Array(0);
  }
  const span = target === null || len < PIECE ? len : PIECE;
  // Layout: the key, the encoder's key window, one piece (and the decoder's
  // 0 byte after it).
  const base = scratch(2 * n + span + 1);
  const buf = base + 2 * n;
  const h = mem();
  copyIn(h, key, base);
  for (let at = 0; at < len; at += span) {
    const m = len - at < span ? len - at : span;
    copyIn(h, m === len ? data : data.subarray(at, at + m), buf);
    if (encode) {
      if (W.encode(buf, buf, m, base, n, k, base + n) !== 0) throw libraryFailed('QX_encodeSendData');
      if (wantPosition || at + m < len) k = W.positionAfter(k, m, n);
    } else {
      k = W.decode(buf, buf, m, base, n, k);
      if (k < 0) throw libraryFailed('QX_decodeRecvData');
    }
    if (target === null) {
      positionAfter = k;
      return h.slice(buf, buf + len);
    }
    copyOut(h, buf, m, target, at);
  }
  positionAfter = k;
  return target;
}

function encodeImpl(data, key) {
  data = textBytes(data, 'data');
  checkLength(data.length, 'data');
  streamKey(key);
  return transform(true, data, key, 0, null, false);
}

function encodeIntoImpl(out, data, key) {
  bytes(data, 'data');
  checkLength(data.length, 'data');
  streamKey(key);
  checkOut(out, data);
  transform(true, data, key, 0, out, false);
  return data.length;
}

function decodeImpl(data, key, where) {
  bytes(data, 'data');
  checkLength(data.length, 'data');
  streamKey(key);
  const k = start(where, key.length);
  return transform(false, data, key, k, null, false);
}

function decodeIntoImpl(out, data, key, where) {
  bytes(data, 'data');
  checkLength(data.length, 'data');
  streamKey(key);
  const k = start(where, key.length);
  checkOut(out, data);
  transform(false, data, key, k, out, false);
  return data.length;
}

class Stream {
  #key;
  #position;
  #encode;

  constructor(encodeWay, key, where) {
    streamKey(key);
    const k = start(where, key.length);
    this.#key = key.slice();
    this.#position = k;
    this.#encode = encodeWay;
  }

  /** Key position of the next byte, 0 to key.length - 1. */
  get position() {
    return this.#position;
  }
  set position(value) {
    this.#position = position(value, this.#key.length);
  }

  /** Starts a new message, at key position 0 or where told. */
  reset(where) {
    this.#position = start(where, this.#key.length);
  }

  _run(chunk, target) {
    bytes(chunk, 'chunk');
    checkLength(chunk.length, 'chunk');
    const out = transform(this.#encode, chunk, this.#key, this.#position, target, true);
    this.#position = positionAfter;
    return out;
  }

  _runInto(out, chunk) {
    bytes(chunk, 'chunk');
    checkLength(chunk.length, 'chunk');
    checkOut(out, chunk);
    this._run(chunk, out);
    return chunk.length;
  }

  _copy(Kind) {
    const c = new Kind(this.#key);
    c.position = this.#position;
    return c;
  }

  /** The type, the key's length and the position; never the key. */
  toString() {
    return `${this.constructor.name}: ${this.#key.length}-byte key, position ${this.#position}`;
  }
}

/** Encodes one message in chunks of any size. */
export class Encoder extends Stream {
  constructor(key, where) {
    super(true, key, where);
  }
  /** Encodes the next chunk of the message (a string as UTF-8). */
  encode(chunk) {
    return this._run(textBytes(chunk, 'chunk'), null);
  }
  /** Encodes the next chunk into out; returns chunk.length. */
  encodeInto(out, chunk) {
    return this._runInto(out, chunk);
  }
  /** A separate Encoder with the same key and key position. */
  copy() {
    return this._copy(Encoder);
  }
}

/** Decodes one message in chunks of any size. */
export class Decoder extends Stream {
  constructor(key, where) {
    super(false, key, where);
  }
  /** Decodes the next chunk of the message. */
  decode(chunk) {
    return this._run(chunk, null);
  }
  /** Decodes the next chunk into out; returns chunk.length. */
  decodeInto(out, chunk) {
    return this._runInto(out, chunk);
  }
  /** A separate Decoder with the same key and key position. */
  copy() {
    return this._copy(Decoder);
  }
}

// ---- time-seeded key --------------------------------------------------------------

function newKeyImpl(at) {
  let seconds = null;
  if (at !== undefined) {
    const ms = at instanceof Date ? at.getTime() : at;
    if (typeof ms !== 'number') throw new TypeError(`at must be a Date or a number, not ${typeName(at)}`);
    if (!Number.isFinite(ms)) throw new RuvedazError('at must be a valid date');
    seconds = Math.floor(ms / 1000);
  }
  const base = scratch(KEY_BUF + SEED_LENGTH);
  mem().fill(0, base, base + KEY_BUF + SEED_LENGTH);
  clockOverride = seconds;
  let n;
  try {
    n = W.QX_getKey(base, base + KEY_BUF, 0);
  } finally {
    clockOverride = null;
  }
  if (n !== KEY_LENGTH) {
    if (seconds !== null) throw new RuvedazError('at must be a date whose UTC year fits 32 bits');
    throw new globalThis.Error('cannot read the current UTC time');
  }
  const h = mem();
  return {
    key: h.slice(base, base + KEY_LENGTH),
    seed: h.slice(base + KEY_BUF, base + KEY_BUF + SEED_LENGTH),
  };
}

function deriveKeyImpl(seed) {
  bytes(seed, 'seed');
  if (seed.length !== SEED_LENGTH)
    throw new RuvedazError(`seed must be ${SEED_LENGTH} bytes, got ${seed.length}`);
  const base = scratch(KEY_BUF + SEED_LENGTH);
  mem().set(seed, base + KEY_BUF);
  if (W.QX_getKey(base, 0, base + KEY_BUF) !== KEY_LENGTH) throw libraryFailed('QX_getKey');
  return mem().slice(base, base + KEY_LENGTH);
}

// ---- check value and Bk blob ---------------------------------------------------

// text copied into the scratch block, which has room for extra bytes after it.
function textIn(text, name, extra) {
  bytes(text, name);
  checkLength(text.length, name);
  const base = scratch(text.length + extra);
  mem().set(text, base);
  return base;
}

// The value position of text's check member (text at p), or an error.
function checkMember(p, len) {
  const r = W.checkMember(p, len);
  if (r >= 0) return r;
  if (r === -1) throw new RuvedazError('text has no check member: it has no colon');
  throw new RuvedazError('text has no check member: no double-quoted name before its last colon');
}

// The number after the last colon of text at p, as completion writes it.
function statedAt(p, len, valueAt) {
  switch (W.statedValue(p, len, valueAt)) {
    case 0:
      return new DataView(memory.buffer).getInt32(valueAt, true);
    case 1:
      throw new RuvedazError('text has no check value: it has no colon');
    case 3:
      throw new RuvedazError('the check value after the last colon does not fit in 32 bits');
    default:
      throw new RuvedazError(
        "text has no check value after its last colon: expected an optional '-', decimal digits without leading zeros and '}'",
      );
  }
}

const COMPLETED_TEXT = 0;
const COMPLETED_BLOB = 1;
const COMPLETED_VALUE = 2;

// Completes text through the library's Bk encoder on a copy; returns the
// completed text, the blob, or the check value.
function completeText(text, key, what) {
  const n = text.length;
  const keyLen = key.length;
  const pos = checkMember(textIn(text, 'text', 0), n);
  if (!W.completionFits(pos)) {
    throw new RuvedazError(
      `text must have its last colon within the first ${W.maxValuePos()} bytes, got it at ${pos - 1}`,
    );
  }
  const room = pos + CHK_ROOM;
  const blobMax = BK_HEADER_LENGTH + room - 1;
  // Layout: text, key, then the work area (copy and blob). A larger block
  // need not keep what the smaller one held: the text goes in again.
  const base = scratch(n + keyLen + room + blobMax);
  const keyAt = base + n;
  const work = keyAt + keyLen;
  const h = mem();
  h.set(text, base);
  h.set(key, keyAt);
  const blobLen = W.completeText(base, n, pos, keyAt, keyLen, work);
  if (blobLen < BK_HEADER_LENGTH || blobLen > blobMax) throw libraryFailed('QX_encodeBkData');
  const textLen = blobLen - BK_HEADER_LENGTH;
  if (what === COMPLETED_BLOB) return mem().slice(work + room, work + room + blobLen);
  if (what === COMPLETED_TEXT) return mem().slice(work, work + textLen);
  return statedAt(work, textLen, work + room);
}

const THROW_AWAY_KEY = new Uint8Array(2);

function checkValueImpl(text) {
  return completeText(textBytes(text, 'text'), THROW_AWAY_KEY, COMPLETED_VALUE);
}

function completeImpl(text) {
  return completeText(textBytes(text, 'text'), THROW_AWAY_KEY, COMPLETED_TEXT);
}

function statedCheckValueImpl(text) {
  text = textBytes(text, 'text');
  const p = textIn(text, 'text', 8);
  return statedAt(p, text.length, valueSlot(p, text.length));
}

// An aligned word for a stated value in the 8 bytes after len bytes at p.
function valueSlot(p, len) {
  return (p + len + 3) & ~3;
}

function int32(v, name) {
  const i = integer(v, name);
  if (i < -2147483648n || i > 2147483647n)
    throw new RuvedazError(`${name} must be a signed 32-bit integer, got ${i}`);
  return Number(i);
}

// Whether text at p has check value expected (or, undefined, the one it states).
function verifyAt(p, len, expected, valueAt) {
  checkMember(p, len);
  const want = expected === undefined || expected === null ? statedAt(p, len, valueAt) : int32(expected, 'expected');
  return [W.QX_checkChkValue(p, len, want) === 0, want];
}

function verifyImpl(text, expected) {
  text = textBytes(text, 'text');
  const p = textIn(text, 'text', 8);
  return verifyAt(p, text.length, expected, valueSlot(p, text.length))[0];
}

function bkKey(key) {
  bytes(key, 'key');
  if (key.length > 16 || !W.bkKeyLengthValid(key.length))
    throw new RuvedazError(`key must be 2 to 16 bytes of even length, got ${key.length}`);
}

function encodeBkImpl(text, key) {
  text = textBytes(text, 'text');
  bkKey(key);
  return completeText(text, key, COMPLETED_BLOB);
}

function decodeBkImpl(blob, options) {
  bytes(blob, 'blob');
  const check = options?.verify === true;
  if (blob.length < BK_HEADER_LENGTH)
    throw new RuvedazError(`blob must be at least ${BK_HEADER_LENGTH} bytes, got ${blob.length}`);
  checkLength(blob.length, 'blob');
  const len = blob.length;
  // Layout: the blob, the output (len - 16 bytes: the text and a 0 byte),
  // a word for a stated value.
  const base = scratch(2 * len + 8);
  const out = base + len;
  mem().set(blob, base);
  const keyLen = W.bkKeyLength(base);
  if (!W.bkKeyLengthValid(keyLen))
    throw new RuvedazError(
      `blob header gives a key length of ${keyLen}; a blob key is 2 to 16 bytes of even length`,
    );
  if (W.QX_decodeBkData(base, out, len) === 0) throw libraryFailed('QX_decodeBkData');
  const textLen = len - BK_HEADER_LENGTH;
  const text = mem().slice(out, out + textLen);
  if (check) {
    const valueAt = valueSlot(out, textLen + 1);
    const [ok, stated] = verifyAt(out, textLen, undefined, valueAt);
    if (!ok) {
      const actual = checkValueImpl(text);
      throw new RuvedazError(`check value mismatch: the text says ${stated}, its bytes give ${actual}`);
    }
  }
  return text;
}

// ---- hex and the scanner ------------------------------------------------------

const HEX_DIGITS = '0123456789abcdef';

/** Bytes as lower-case hex, as the tool and the scanner's JSON write keys. */
export function toHex(data) {
  bytes(data, 'data');
  let s = '';
  for (let i = 0; i < data.length; i++) s += HEX_DIGITS[data[i] >> 4] + HEX_DIGITS[data[i] & 15];
  return s;
}

/** The bytes that hex digits (either case, nothing else between them) give. */
export function fromHex(hex) {
  if (typeof hex !== 'string') throw new TypeError(`hex must be a string, not ${typeName(hex)}`);
  const bad = hex.search(/[^0-9a-fA-F]/);
  if (bad >= 0)
    throw new RuvedazError(`${JSON.stringify(hex[bad])} at offset ${bad} is not a hex digit`);
  if (hex.length % 2 !== 0) throw new RuvedazError(`odd number of hex digits (${hex.length})`);
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.substr(2 * i, 2), 16);
  return out;
}

// An instant of the seed window in seconds: a Date, milliseconds since
// 1970, or a string in the tool's syntax (parsed by the scanner itself).
function seconds(v, name) {
  if (v === undefined || v === null) return null;
  if (v instanceof Date) {
    if (!Number.isFinite(v.getTime())) throw new RuvedazError(`${name} must be a valid date`);
    return Math.floor(v.getTime() / 1000);
  }
  if (typeof v === 'number' && Number.isFinite(v)) return Math.floor(v / 1000);
  if (typeof v === 'string') {
    const text = utf8.encode(v);
    const base = scratch(text.length + 16);
    mem().set(text, base);
    const at = (base + text.length + 7) & ~7;
    if (W.parseInstant(base, text.length, at) !== 1)
      throw new RuvedazError(`${name}: a UTC time is YYYY-MM-DD[THH:MM[:SS]] or seconds since 1970, got '${v}'`);
    return new DataView(memory.buffer).getFloat64(at, true);
  }
  throw new TypeError(`${name} must be a Date, milliseconds or a UTC time string, not ${typeName(v)}`);
}

function whole(v, name, lo, hi, dflt) {
  if (v === undefined || v === null) return dflt;
  if (typeof v !== 'number' || !Number.isInteger(v))
    throw new TypeError(`${name} must be an integer, not ${typeName(v)}`);
  if (v < lo || v > hi) throw new RuvedazError(`${name} must be ${lo} to ${hi}, got ${v}`);
  return v;
}

// scan()'s options: the camelCase forms of the Python package's names, and
// those the package had before them.
const SCAN_OPTIONS = [
  'keys', 'seeds', 'since', 'until', 'keyWindow', 'unverifiedBlobs', 'maxLength', 'textThreshold',
  'decoded', 'minTextLen', 'maxSeedKeys', 'format', 'onFinding', 'onProgress',
];
const OLD_OPTION_NAMES = { seedsFrom: 'since', seedsUntil: 'until', maxFindingLen: 'maxLength' };

function scanOptions(options) {
  if (typeof options !== 'object' || options === null)
    throw new TypeError(`options must be an object, not ${typeName(options)}`);
  const o = {};
  const givenAs = {};
  for (const name of Object.keys(options)) {
    const option = OLD_OPTION_NAMES[name] ?? name;
    if (!SCAN_OPTIONS.includes(option))
      throw new TypeError(`scan() has no option '${name}'; its options are ${SCAN_OPTIONS.join(', ')}`);
    if (options[name] === undefined) continue;
    if (option in o) throw new TypeError(`'${givenAs[option]}' and '${name}' are the same option; give one`);
    o[option] = options[name];
    givenAs[option] = name;
  }
  // Messages name an option as the caller wrote it.
  return [o, (option) => givenAs[option] ?? option];
}

/**
 * One finding of scan(). Its fields are those of the Python package's
 * findings in camelCase, null where Python has None; JSON.stringify()
 * writes the members of the tool's --json line (the key in hex).
 */
export class Finding {
  #json;

  constructor(json, text) {
    this.#json = json;
    this.kind = json.kind;
    this.offset = json.offset;
    this.length = json.length;
    this.key = fromHex(json.key);
    this.keySource = json.key_source;
    this.keySourceOffset = json.key_source_offset;
    this.verified = json.verified;
    this.time = json.time;
    this.timeLast = json.time_last;
    this.timeCount = json.time_count;
    this.score = json.score;
    this.text = text;
    this.flow = json.flow;
    this.frame = json.frame;
  }

  /** The members of the tool's --json line for this finding, "file" aside. */
  toJSON() {
    return { ...this.#json };
  }
}

function scanImpl(data, options = {}) {
  bytes(data, 'data');
  checkLength(data.length, 'data');
  const [o, named] = scanOptions(options);
  const keys = (o.keys ?? []).map((k) => {
    bytes(k, 'keys[]');
    if (k.length === 0) throw new RuvedazError('a key must be at least 1 byte, got 0');
    return k;
  });
  const seeds = (o.seeds ?? []).map((s) => {
    bytes(s, 'seeds[]');
    if (s.length !== SEED_LENGTH)
      throw new RuvedazError(`a seed must be ${SEED_LENGTH} bytes, got ${s.length}`);
    return s;
  });
  const from = seconds(o.since, named('since'));
  const until = seconds(o.until, named('until'));
  // As the tool refuses it: a window that holds no second finds no seed.
  if (from !== null && until !== null && from > until)
    throw new RuvedazError(`${named('since')} (${from}) is later than ${named('until')} (${until})`);
  // keyWindow: [start, end] as since takes them; false or 'none' for none;
  // unset, a capture's own time.
  let windowMode = 0;
  let windowFrom = 0;
  let windowUntil = 0;
  if (o.keyWindow === false || o.keyWindow === 'none') {
    windowMode = 1;
  } else if (o.keyWindow !== undefined && o.keyWindow !== null) {
    if (!Array.isArray(o.keyWindow) || o.keyWindow.length !== 2)
      throw new TypeError(`keyWindow must be [start, end], false or 'none', not ${typeName(o.keyWindow)}`);
    windowFrom = seconds(o.keyWindow[0], 'keyWindow[0]');
    windowUntil = seconds(o.keyWindow[1], 'keyWindow[1]');
    if (windowFrom === null || windowUntil === null)
      throw new TypeError('keyWindow needs a start and an end');
    // The scanner's own rule and words.
    const p = W.keyWindowProblem(windowFrom, windowUntil);
    const problem = new TextDecoder().decode(mem().subarray(p, p + W.resultLength()));
    if (problem !== '') throw new RuvedazError(`keyWindow: ${problem}`);
    windowMode = 2;
  }
  const maxLength = whole(o.maxLength, named('maxLength'), 64, 2 ** 30, 2 ** 20);
  const minTextLen = whole(o.minTextLen, 'minTextLen', 32, maxLength, 32);
  const maxSeedKeys = whole(o.maxSeedKeys, 'maxSeedKeys', 1, 2 ** 20, 32);
  const threshold = o.textThreshold ?? 0.6;
  if (typeof threshold !== 'number' || !(threshold >= 0 && threshold <= 1))
    throw new RuvedazError(`textThreshold must be 0 to 1, got ${threshold}`);
  const format = o.format ?? 'auto';
  if (!['auto', 'raw', 'capture'].includes(format))
    throw new RuvedazError(`format must be 'auto', 'raw' or 'capture', got ${String(format)}`);
  const flags = (o.unverifiedBlobs ? 1 : 0) | (o.decoded === false ? 0 : 2);
  const onFinding = callback(o.onFinding, 'onFinding');
  const onProgress = callback(o.onProgress, 'onProgress');

  const keyBytes = keys.reduce((a, k) => a + k.length, 0);
  // Layout: data, keys, key lengths (aligned), seeds.
  const lensAt = (data.length + keyBytes + 3) & ~3;
  const seedsAt = lensAt + 4 * keys.length;
  const base = scratch(seedsAt + SEED_LENGTH * seeds.length + 4);
  const h = mem();
  h.set(data, base);
  let at = base + data.length;
  for (const k of keys) {
    h.set(k, at);
    at += k.length;
  }
  const lens = new Uint32Array(memory.buffer, base + lensAt, keys.length);
  keys.forEach((k, i) => (lens[i] = k.length));
  seeds.forEach((s, i) => h.set(s, base + seedsAt + SEED_LENGTH * i));
  const capture =
    format === 'capture' || (format === 'auto' && W.looksLikeCapture(base, data.length) === 1);
  // A callback that throws must not unwind through the module, which would
  // leave the scanner's memory behind: the first error is thrown once the
  // scan has returned, and no callback is called after it.
  const findings = [];
  let failure = null;
  const report = (fn) => {
    if (failure) return;
    try {
      fn();
    } catch (e) {
      failure = { e };
    }
  };
  const decoder = new TextDecoder();
  scanFound = (json, jsonLen, text, textLen) => {
    const m = mem();
    const f = new Finding(JSON.parse(decoder.decode(m.subarray(json, json + jsonLen))), m.slice(text, text + textLen));
    findings.push(f);
    if (onFinding) report(() => onFinding(f));
  };
  scanProgress = onProgress && ((done, total, pass) => report(() => onProgress({ done, total, pass })));
  let p;
  try {
    p = W.scan(
      base, data.length, capture ? 1 : 0, base + data.length, base + lensAt, keys.length,
      base + seedsAt, seeds.length, from !== null ? 1 : 0, from ?? 0, until !== null ? 1 : 0,
      until ?? 0, flags, maxLength, minTextLen, threshold, maxSeedKeys, windowMode, windowFrom,
      windowUntil,
    );
  } finally {
    scanFound = null;
    scanProgress = null;
  }
  if (failure) throw failure.e;
  const r = JSON.parse(decoder.decode(mem().subarray(p, p + W.resultLength())));
  return {
    capture,
    frames: r.frames,
    error: r.error,
    notes: r.notes,
    findings,
    frameTimes: r.frame_times.map(([frame, micros]) => [frame, micros / 1000]),
    keyWindow: r.key_window && r.key_window.map((s) => s * 1000),
  };
}

function callback(v, name) {
  if (v === undefined || v === null) return null;
  if (typeof v !== 'function') throw new TypeError(`${name} must be a function, not ${typeName(v)}`);
  return v;
}

// ---- the exports, each with a trap turned into a fresh instance ---------------

/** Encodes one whole message, from key position 0; a string is encoded as UTF-8. */
export const encode = guarded(encodeImpl);
/** Encodes one whole message into out; returns data.length. */
export const encodeInto = guarded(encodeIntoImpl);
/** Decodes data from a key position or message offset (0 without either). */
export const decode = guarded(decodeImpl);
/** Decodes data into out, starting as decode() does; returns data.length. */
export const decodeInto = guarded(decodeIntoImpl);
/** A new key and its seed, from the current UTC time or the instant given. */
export const newKey = guarded(newKeyImpl);
/** The 12-byte key of a received 10-byte seed; no clock is read. */
export const deriveKey = guarded(deriveKeyImpl);
/** The check value completion would write after the last colon of member text. */
export const checkValue = guarded(checkValueImpl);
/** Member text completed: everything after its last colon replaced by the check value and '}'. */
export const complete = guarded(completeImpl);
/** The number after the last colon of completed member text; nothing is verified. */
export const statedCheckValue = guarded(statedCheckValueImpl);
/** Whether the check value of member text is expected, or the value it states. */
export const verify = guarded(verifyImpl);
/** The Bk blob of member text under key (2 to 16 bytes, even), the text completed first. */
export const encodeBk = guarded(encodeBkImpl);
/** The completed member text a Bk blob carries; with verify, a mismatch throws. */
export const decodeBk = guarded(decodeBkImpl);
/** Finds seeds, Bk blobs and messages in bytes or in a pcap/pcapng capture. */
export const scan = guarded(scanImpl);
Stream.prototype._run = guarded(Stream.prototype._run);
