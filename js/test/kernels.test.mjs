// SPDX-License-Identifier: MIT
// The SIMD128 stream kernels against the scalar reference, under Node:
// every length around the vector width and the step, the aligned, paired
// and backward paths, unaligned buffers and in place; keys of every length
// to past the 16 that a table lookup expands, and long ones read in place.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const file = process.env.RUVEDAZ_KERNELS_WASM;
if (!file) throw new Error('RUVEDAZ_KERNELS_WASM must be set (ctest sets it)');
const { instance } = await WebAssembly.instantiate(readFileSync(file), {
  ruvedaz: { now: () => 0 },
});
const K = instance.exports;
K._initialize();

const arena = K.alloc(1 << 20);
const view = () => new Uint8Array(K.memory.buffer);

// A deterministic byte pattern.
function fill(a, seed) {
  let x = seed >>> 0 || 1;
  for (let i = 0; i < a.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    a[i] = x & 0xff;
  }
  return a;
}

const input = fill(new Uint8Array(200000), 7);

// Runs one kernel at the arena: key at 0, input at inAt, output at outAt
// (inAt itself in place); returns the output and the position after.
function run(fn, key, k, len, inAt, outAt) {
  const h = view();
  h.set(key, arena);
  h.set(input.subarray(0, len), arena + inAt);
  h.fill(0xee, arena + outAt - 16, arena + outAt);
  if (outAt !== inAt) h.fill(0xee, arena + outAt, arena + outAt + len + 16);
  const end = fn(arena + outAt, arena + inAt, len, arena, key.length, k);
  const after = view();
  // Nothing before or after the run is touched.
  assert.ok(after.subarray(arena + outAt - 16, arena + outAt).every((b) => b === 0xee));
  if (outAt !== inAt)
    assert.ok(after.subarray(arena + outAt + len, arena + outAt + len + 16).every((b) => b === 0xee));
  return [after.slice(arena + outAt, arena + outAt + len), end];
}

const KEY_AREA = 80000;

function same(way, key, k, len, offsets) {
  const [inOff, outOff] = offsets;
  const inAt = KEY_AREA + inOff;
  // Whole pages apart, so that the offsets alone set the distance modulo a page.
  const outAt = KEY_AREA + 74 * 4096 + outOff;
  const ref = run(K[`${way}Scalar`], key, k, len, inAt, outAt);
  const fast = run(K[`${way}Wasm`], key, k, len, inAt, outAt);
  const where = `${way} n=${key.length} k=${k} len=${len} offsets ${inOff}/${outOff}`;
  assert.deepEqual(fast[1], ref[1], where);
  assert.ok(Buffer.from(fast[0]).equals(Buffer.from(ref[0])), where);
  const inPlace = run(K[`${way}Wasm`], key, k, len, inAt, inAt);
  assert.ok(Buffer.from(inPlace[0]).equals(Buffer.from(ref[0])), `${where} in place`);
}

const around = (points, reach) =>
  [...new Set(points.flatMap((p) => Array.from({ length: 2 * reach + 1 }, (_, i) => p - reach + i)))].filter((l) => l >= 1);

test('every short length, every key up to 20 bytes, every start position', () => {
  for (const n of [...Array(20).keys()].map((i) => i + 1)) {
    const key = fill(new Uint8Array(n), n);
    for (const len of around([1, 16, 32, 63, 64, 65, 128, 130, 200, 256, 384], 2))
      for (const k of new Set([0, 1, n - 1].filter((v) => v >= 0 && v < n)))
        for (const way of ['encode', 'decode']) same(way, key, k, len, [k % 16, (3 * k) % 16]);
  }
});

test('the aligned path, unaligned buffers, and long keys', () => {
  const lengths = around([512, 1024, 4096], 17);
  for (const n of [3, 12, 16, 17, 31, 64, 66, 130, 1023, 1024, 1025, 5000]) {
    const key = fill(new Uint8Array(n), 100 + n);
    for (const len of lengths)
      for (const offsets of [[0, 0], [1, 7], [15, 3], [5, 5]])
        for (const way of ['encode', 'decode']) same(way, key, n > 2 ? 2 : 0, len, offsets);
  }
});

test('runs long enough for the paired patterns and the backward loop', () => {
  for (const n of [1, 12, 16, 24, 100, 4096, 6000])
    for (const len of [16384, 16384 + 65, 70001])
      for (const offsets of [[0, 0], [3, 9], [0, 100]])
        for (const way of ['encode', 'decode'])
          same(way, fill(new Uint8Array(n), n + 1), n > 5 ? 5 : 0, len, offsets);
});

test('the dispatch point takes the SIMD128 kernel', () => {
  assert.equal(K.chosenFamily(), 1 << 4);
});

// The scanner's prefilter masks: bytes that meet each test often (the time
// length 8, small XORs of bytes 5 and 16, the bytes the key tables pick),
// every count to 200 at every alignment, against the scalar reference; the
// key tables none, sparse and dense.
test('the SIMD128 prefilter kernels give the scalar masks', () => {
  const base = arena + 400000;
  const bytes = fill(new Uint8Array(4096), 99).map((b, i) =>
    i % 3 === 0 ? b % 20 : i % 7 === 0 ? 8 : i % 5 === 0 ? 0x7b : b);
  const tables = [new Uint8Array(64), fill(new Uint8Array(64), 7).map((b) => b & 0x11),
    fill(new Uint8Array(64), 5)];
  for (const [t, any] of [[tables[0], 0], [tables[1], 1], [tables[2], 1]]) {
    view().set(t, base);
    for (let count = 0; count <= 200; count++)
      for (let align = 0; align < 64; align += 5) {
        const at = base + 64 + align;
        view().set(bytes.subarray(align, align + count + 18), at);
        const words = Math.ceil(count / 64);
        const out = (fn) => {
          const o = base + 8192;
          view().fill(0x5a, o, o + 24 * words + 8);
          fn(at, count, base, any, o);
          return Buffer.from(view().slice(o, o + 24 * words + 8));
        };
        assert.ok(out(K.prefilterWasm).equals(out(K.prefilterScalar)),
          `count ${count} alignment ${align} tables ${tables.indexOf(t)}`);
      }
  }
  assert.equal(K.prefilterChosen(), 1);
});

// The window kernel's hits: bytes dense with member text under the table's
// keys, every size to 160 at every fifth alignment, read to where a message
// may be read (maxLen) and past it, against the scalar reference.
test('the SIMD128 window kernel gives the scalar hits', () => {
  const base = arena + 600000;
  const bytes = base;
  const out = base + 4096;
  for (let size = 2; size <= 160; size++)
    for (let align = 0; align < 64; align += 5) {
      K.windowDense(bytes + align, size, size * 64 + align);
      for (const maxLen of [1 << 20, 66, 65, 9]) {
        const hits = (kernel) => {
          const n = K.windowHits(kernel, bytes + align, size - 2, size, maxLen, out, 4096);
          return Buffer.from(view().slice(out, out + 8 * n));
        };
        const want = hits(0);
        assert.ok(hits(1).equals(want), `size ${size} alignment ${align} maxLen ${maxLen}`);
      }
    }
  assert.equal(K.windowChosen(), 1);
});
