// SPDX-License-Identifier: MIT
// The six functions through the package against the C library's known
// answers, and a seed made for a date after 2038.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { KNOWN, rz, str } from './support.mjs';

const A = KNOWN.arrays;

test('stream transform', () => {
  assert.deepEqual(rz.encode(A.kStreamPlain, A.kStreamKey), A.kStreamCipher);
  assert.deepEqual(rz.decode(A.kStreamCipher, A.kStreamKey), A.kStreamPlain);
});

test('key of each seed', () => {
  assert.ok(KNOWN.keys.length >= 10);
  for (const v of KNOWN.keys) {
    assert.deepEqual(rz.deriveKey(v.seed), v.key, v.name);
    // A new key for the same instant gives the same seed and key.
    const made = rz.newKey(new Date(v.unixTime * 1000));
    assert.deepEqual(made.seed, v.seed, v.name);
    assert.deepEqual(made.key, v.key, v.name);
  }
});

test('check value and completion', () => {
  assert.ok(KNOWN.chk.length >= 8);
  for (const v of KNOWN.chk) {
    assert.equal(rz.checkValue(v.text), v.value, v.name);
    const done = rz.complete(v.text);
    assert.equal(done.length, v.newLen, v.name);
    assert.equal(str(done.subarray(v.text.length)), v.completion, v.name);
    assert.equal(rz.verify(done), true, v.name);
    assert.equal(rz.verify(v.text, v.value), true, v.name);
  }
});

test('Bk blob', () => {
  const worked = KNOWN.chk[0].text;
  assert.deepEqual(rz.encodeBk(worked, A.kBkKey), A.kBkBlob);
  assert.deepEqual(rz.decodeBk(A.kBkBlob, { verify: true }), rz.complete(worked));
});

// The seed's fields from the date itself, as the format lays them out.
function seedOf(date) {
  const start = Date.UTC(date.getUTCFullYear(), 0, 1);
  const yday = Math.floor((date.getTime() - start) / 86400000);
  return Uint8Array.from([
    0, 8, (date.getUTCFullYear() - 1900) & 0xff, yday & 0xff, date.getUTCDay(), date.getUTCMonth(),
    date.getUTCDate(), date.getUTCHours(), date.getUTCMinutes(), date.getUTCSeconds(),
  ]);
}

test('seeds for dates after 2038, from the imported clock', () => {
  for (const iso of ['2038-01-19T03:14:08Z', '2040-02-29T12:34:56Z', '2106-02-07T06:28:16Z', '2262-04-11T23:47:16Z']) {
    const at = new Date(iso);
    const { key, seed } = rz.newKey(at);
    assert.deepEqual(seed, seedOf(at), iso);
    assert.deepEqual(rz.deriveKey(seed), key, iso);
  }
  // Without a date the clock is the current time.
  const before = Math.floor(Date.now() / 1000);
  const { seed } = rz.newKey();
  const after = Math.floor(Date.now() / 1000);
  const now = [before, after].map((s) => seedOf(new Date(s * 1000)));
  assert.ok(now.some((s) => s.every((b, i) => b === seed[i])));
});

test('long member text: completion, the blob and verification at every size', () => {
  for (let size = 1024; size <= 1 << 20; size *= 4) {
    const body = new TextDecoder().decode(new Uint8Array(size).map((_, i) => 97 + (i % 26)));
    const text = new TextEncoder().encode(`{"a":"${body}","c":`);
    const done = rz.complete(text);
    assert.equal(str(done.subarray(0, text.length)), str(text), `${size}`);
    assert.equal(rz.checkValue(text), rz.statedCheckValue(done), `${size}`);
    assert.equal(rz.verify(done), true, `${size}`);
    const key = Uint8Array.of(1, 2, 3, 4);
    assert.deepEqual(rz.decodeBk(rz.encodeBk(text, key), { verify: true }), done, `${size}`);
  }
});
