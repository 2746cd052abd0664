// SPDX-License-Identifier: MIT
// The package's interface: round trips, chunked calls against one call,
// key positions and message offsets, the Into forms, results that survive
// the module's memory growing, and the version.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { packageDir, rz, sourceDir, text } from './support.mjs';

function noise(n, seed = 1) {
  const a = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    a[i] = x >>> 24;
  }
  return a;
}

const same = (a, b, msg) => assert.ok(Buffer.from(a).equals(Buffer.from(b)), msg);

// Message lengths around the kernels' limits, and keys from 1 byte on.
const LENGTHS = [0, 1, 2, 15, 16, 17, 63, 64, 65, 511, 512, 513, 4099, 70000];
const KEYS = [1, 2, 3, 12, 16, 17, 100, 5000].map((n) => noise(n, n + 7));

test('decode undoes encode, and a whole message decodes at position 0', () => {
  for (const n of LENGTHS)
    for (const key of KEYS) {
      const plain = noise(n, n);
      const wire = rz.encode(plain, key);
      assert.equal(wire.length, n);
      same(rz.decode(wire, key), plain, `n=${n} key=${key.length}`);
      same(rz.decode(wire, key, 0), plain);
      if (n > 0 && key.length > 1) assert.ok(!Buffer.from(wire).equals(Buffer.from(plain)));
    }
});

// Splits n bytes into chunks of the sizes that cycle from sizes.
function chunks(n, sizes) {
  const cuts = [];
  for (let at = 0, i = 0; at < n; i++) {
    const size = Math.min(sizes[i % sizes.length], n - at);
    cuts.push([at, at + size]);
    at += size;
  }
  return cuts;
}

test('Encoder and Decoder over any chunking equal one call', () => {
  const plain = noise(5000, 3);
  for (const key of KEYS) {
    const whole = rz.encode(plain, key);
    for (const sizes of [[1], [5, 0, 7], [16, 64, 3], [511, 1], [4999], [5000]]) {
      const enc = new rz.Encoder(key);
      const dec = new rz.Decoder(key);
      const wire = new Uint8Array(plain.length);
      const back = new Uint8Array(plain.length);
      for (const [a, b] of chunks(plain.length, sizes)) {
        wire.set(enc.encode(plain.subarray(a, b)), a);
        assert.equal(dec.decodeInto(back.subarray(a), whole.subarray(a, b)), b - a);
      }
      same(wire, whole, `key=${key.length} sizes=${sizes}`);
      same(back, plain, `key=${key.length} sizes=${sizes}`);
      assert.equal(enc.position, plain.length % key.length);
      assert.equal(dec.position, enc.position);
    }
  }
});

test('a key position, or a message offset taken modulo the key length', () => {
  const key = noise(12, 9);
  const plain = noise(100, 4);
  const whole = rz.encode(plain, key);
  for (const at of [0, 1, 11, 12, 13, 50, 99]) {
    const rest = whole.subarray(at);
    const expected = plain.subarray(at);
    same(rz.decode(rest, key, { offset: at }), expected, `offset ${at}`);
    same(rz.decode(rest, key, { offset: BigInt(at) + 12n * 2n ** 70n }), expected);
    same(rz.decode(rest, key, at % 12), expected, `position ${at % 12}`);
    same(rz.decode(rest, key, { position: at % 12 }), expected);
    // An Encoder started there writes the rest of the message.
    same(new rz.Encoder(key, { offset: at }).encode(expected), rest);
    const out = new Uint8Array(rest.length);
    rz.decodeInto(out, rest, key, { offset: at });
    same(out, expected);
  }
  same(rz.decode(whole, key, { offset: null }), plain);
});

test('position, reset and copy', () => {
  const key = noise(7, 2);
  const plain = noise(30, 5);
  const whole = rz.encode(plain, key);
  const dec = new rz.Decoder(key);
  dec.decode(whole.subarray(0, 10));
  const fork = dec.copy();
  same(fork.decode(whole.subarray(10)), plain.subarray(10));
  assert.equal(dec.position, 3); // the copy went on alone
  dec.position = 10 % 7;
  same(dec.decode(whole.subarray(10)), plain.subarray(10));
  dec.reset();
  assert.equal(dec.position, 0);
  dec.reset({ offset: 15 });
  assert.equal(dec.position, 1);
  const enc = new rz.Encoder(key);
  enc.encode(plain.subarray(0, 4));
  const ec = enc.copy();
  assert.ok(ec instanceof rz.Encoder);
  same(ec.encode(plain.subarray(4)), whole.subarray(4));
  enc.reset(4);
  same(enc.encode(plain.subarray(4)), whole.subarray(4));
  // Its text names the key's length, never its bytes.
  assert.equal(String(dec), 'Decoder: 7-byte key, position 1');
});

test('the key is copied: changing it later changes nothing', () => {
  const key = noise(12, 8);
  const plain = noise(40, 1);
  const expected = rz.encode(plain, key);
  const enc = new rz.Encoder(key);
  key.fill(0);
  same(enc.encode(plain), expected);
});

test('Into forms: exactly data.length bytes, in place, into a larger array', () => {
  const key = noise(12, 6);
  for (const n of [1, 16, 100, 1000]) {
    const plain = noise(n, n);
    const wire = rz.encode(plain, key);
    const out = new Uint8Array(n + 9).fill(0xaa);
    assert.equal(rz.encodeInto(out, plain, key), n);
    same(out.subarray(0, n), wire);
    assert.ok(out.subarray(n).every((b) => b === 0xaa), 'bytes after the data untouched');
    // In place: out is the input itself, or another view of the same bytes.
    const buf = plain.slice();
    rz.encodeInto(buf, buf, key);
    same(buf, wire);
    rz.decodeInto(new Uint8Array(buf.buffer), buf, key);
    same(buf, plain);
    const dec = new rz.Decoder(key);
    const back = wire.slice();
    dec.decodeInto(back, back);
    same(back, plain);
    // A Buffer and a view into a larger ArrayBuffer are Uint8Arrays too.
    same(rz.decode(Buffer.from(wire), key), plain);
    const big = new Uint8Array(n + 20);
    big.set(wire, 20);
    same(rz.decode(big.subarray(20), key), plain);
  }
});

test('Into forms over many 64 KiB pieces carry the key position across them', () => {
  // A length that no piece boundary meets at key position 0: 65536 mod 12 is 4.
  const plain = noise(5 * 65536 + 7, 11);
  const out = new Uint8Array(plain.length);
  for (const key of [noise(12, 5), noise(7, 6)]) {
    const wire = rz.encode(plain, key);
    assert.equal(rz.encodeInto(out, plain, key), plain.length);
    same(out, wire, `encodeInto, ${key.length}-byte key`);
    rz.decodeInto(out, wire, key);
    same(out, plain, `decodeInto, ${key.length}-byte key`);
    const enc = new rz.Encoder(key);
    const streamed = new Uint8Array(plain.length);
    enc.encodeInto(streamed.subarray(0, 70001), plain.subarray(0, 70001));
    enc.encodeInto(streamed.subarray(70001), plain.subarray(70001));
    same(streamed, wire, `Encoder.encodeInto, ${key.length}-byte key`);
    same(rz.decode(wire.subarray(65536 * 3 + 5), key, { offset: 65536 * 3 + 5 }), plain.subarray(65536 * 3 + 5));
  }
});

test('results are arrays of their own: memory growth invalidates none', () => {
  const key = noise(12, 1);
  const small = rz.encode(noise(64, 2), key);
  const copy = small.slice();
  const { key: k, seed } = rz.newKey();
  const kc = k.slice();
  // Much more than the module holds now, so that its memory grows.
  const huge = noise(48 << 20, 3);
  same(rz.decode(rz.encode(huge, key), key), huge);
  assert.equal(small.buffer.byteLength, 64);
  same(small, copy);
  same(k, kc);
  assert.equal(seed.length, rz.SEED_LENGTH);
  assert.notEqual(small.buffer, k.buffer);
});

test('check value, completion and verification', () => {
  const worked = text('{"a":"1","c":');
  const done = rz.complete(worked);
  assert.equal(new TextDecoder().decode(done), '{"a":"1","c":12755}');
  // Completion replaces whatever follows the last colon.
  same(rz.complete(text('{"a":"1","c":999}\n')), done);
  assert.equal(rz.statedCheckValue(done), 12755);
  assert.equal(rz.verify(done), true);
  assert.equal(rz.verify(done, 12755), true);
  assert.equal(rz.verify(done, 12756n), false);
  assert.equal(rz.verify(text('{"a":"2","c":12755}')), false);
  // A blob round trip under every key length, and equal inputs give equal blobs.
  for (let n = 2; n <= 16; n += 2) {
    const key = noise(n, n);
    const blob = rz.encodeBk(worked, key);
    assert.equal(blob.length, rz.BK_HEADER_LENGTH + done.length);
    same(rz.encodeBk(worked, key), blob);
    same(rz.decodeBk(blob, { verify: true }), done);
  }
});

test('text arguments take strings as UTF-8', () => {
  const member = '{"name":"Zoë","note":"naïve ☃","c":';
  const utf8 = text(member);
  assert.ok(utf8.length > member.length);
  const key = text('0123456789ab');
  same(rz.encode(member, key), rz.encode(utf8, key));
  same(new rz.Encoder(key).encode(member), rz.encode(utf8, key));
  assert.equal(rz.checkValue(member), rz.checkValue(utf8));
  same(rz.complete(member), rz.complete(utf8));
  const done = new TextDecoder().decode(rz.complete(utf8));
  assert.equal(rz.verify(done), true);
  assert.equal(rz.statedCheckValue(done), rz.checkValue(utf8));
  same(rz.encodeBk(member, key.subarray(0, 4)), rz.encodeBk(utf8, key.subarray(0, 4)));
});

test('toHex and fromHex', () => {
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  const hex = rz.toHex(all);
  assert.equal(hex.slice(0, 8), '00010203');
  assert.equal(hex.slice(-4), 'feff');
  same(rz.fromHex(hex), all);
  same(rz.fromHex(hex.toUpperCase()), all);
  assert.equal(rz.fromHex('').length, 0);
  same(rz.deriveKey(rz.fromHex('0008a0080100090c1e05')), rz.deriveKey(Uint8Array.of(0, 8, 0xa0, 8, 1, 0, 9, 12, 0x1e, 5)));
});

test('constants and version', () => {
  assert.equal(rz.KEY_LENGTH, 12);
  assert.equal(rz.SEED_LENGTH, 10);
  assert.equal(rz.BK_HEADER_LENGTH, 17);
  const header = readFileSync(join(sourceDir, 'include/ruvedaz.h'), 'utf8');
  const part = (name) => header.match(new RegExp(`#define RUVEDAZ_VERSION_${name} (\\d+)`))[1];
  const expected = `${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`;
  assert.equal(rz.version, expected);
  assert.equal(JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8')).version, expected);
  assert.ok(['simd', 'scalar'].includes(rz.moduleKind));
});
