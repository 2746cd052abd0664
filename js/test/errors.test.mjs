// SPDX-License-Identifier: MIT
// Every error: wrong sizes and values throw RuvedazError with the Python
// package's messages, wrong types TypeError; nothing is written on error.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { rz, text } from './support.mjs';

const KEY = text('0123456789ab');
const WORKED = text('{"a":"1","c":');
const GOOD_BLOB = rz.encodeBk(WORKED, KEY);

function blobWithKeyLength(n) {
  const blob = GOOD_BLOB.slice();
  blob[16] = (n & 0xff) ^ blob[5];
  return blob;
}

// out and data, views of one buffer that overlap without being the same
// bytes: out after the input, or before it.
const overlapping = (outAt = 1, dataAt = 0) => {
  const buf = new Uint8Array(64);
  return [buf.subarray(outAt, outAt + 32), buf.subarray(dataAt, dataAt + 32)];
};

const VALUE_ERRORS = [
  // stream keys
  ['encode', () => rz.encode(text('x'), new Uint8Array()), 'key must be at least 1 byte, got 0'],
  ['decode', () => rz.decode(text('x'), new Uint8Array()), 'key must be at least 1 byte, got 0'],
  ['Encoder', () => new rz.Encoder(new Uint8Array()), 'key must be at least 1 byte, got 0'],
  ['Decoder', () => new rz.Decoder(new Uint8Array()), 'key must be at least 1 byte, got 0'],
  ['encodeInto', () => rz.encodeInto(new Uint8Array(1), text('x'), new Uint8Array()), 'key must be at least 1 byte'],
  // positions
  ['decode high', () => rz.decode(text('x'), text('abc'), 3), 'position must be 0 to 2 for a 3-byte key, got 3'],
  ['decode negative', () => rz.decode(text('x'), text('abc'), { position: -1 }), 'position must be 0 to 2 for a 3-byte key, got -1'],
  ['decode huge', () => rz.decode(text('x'), text('abc'), 2n ** 70n), 'got 1180591620717411303424'],
  ['Decoder', () => new rz.Decoder(text('abc'), 3), 'position must be 0 to 2 for a 3-byte key, got 3'],
  ['Encoder', () => new rz.Encoder(text('abc'), { position: -5 }), 'got -5'],
  ['decodeInto', () => rz.decodeInto(new Uint8Array(1), text('x'), text('abc'), 3), 'got 3'],
  ['reset', () => new rz.Encoder(text('abc')).reset(7), 'position must be 0 to 2'],
  ['position =', () => (new rz.Decoder(text('abc')).position = 3), 'position must be 0 to 2 for a 3-byte key, got 3'],
  // offsets: any integer from 0
  ['decode offset', () => rz.decode(text('x'), text('abc'), { offset: -1 }), 'offset must be 0 or more, got -1'],
  ['Encoder offset', () => new rz.Encoder(text('abc'), { offset: -(2n ** 70n) }), 'offset must be 0 or more, got -1180591620717411303424'],
  ['reset offset', () => new rz.Decoder(text('abc')).reset({ offset: -3 }), 'offset must be 0 or more, got -3'],
  // seeds and dates
  ['deriveKey short', () => rz.deriveKey(new Uint8Array(9)), 'seed must be 10 bytes, got 9'],
  ['deriveKey long', () => rz.deriveKey(new Uint8Array(15)), 'seed must be 10 bytes, got 15'],
  ['newKey invalid date', () => rz.newKey(new Date('x')), 'at must be a valid date'],
  ['newKey beyond 32-bit years', () => rz.newKey(1e20), 'at must be a date whose UTC year fits 32 bits'],
  // outputs
  ['encodeInto room', () => rz.encodeInto(new Uint8Array(2), text('abc'), KEY), 'out must have room for 3 bytes, got 2'],
  ['decodeInto room', () => rz.decodeInto(new Uint8Array(3), text('abcd'), KEY), 'out must have room for 4 bytes, got 3'],
  ['Encoder.encodeInto room', () => new rz.Encoder(KEY).encodeInto(new Uint8Array(1), text('ab')), 'out must have room for 2 bytes, got 1'],
  ['Decoder.decodeInto room', () => new rz.Decoder(KEY).decodeInto(new Uint8Array(3), text('abcd')), 'out must have room for 4 bytes, got 3'],
  ['encodeInto overlap', () => rz.encodeInto(...overlapping(), KEY), 'out overlaps the input; pass the input itself for in-place work, or a separate buffer'],
  ['decodeInto overlap', () => new rz.Decoder(KEY).decodeInto(...overlapping()), 'out overlaps the input'],
  ['encodeInto overlap before', () => rz.encodeInto(...overlapping(0, 1), KEY), 'out overlaps the input'],
  ['decodeInto overlap before', () => rz.decodeInto(...overlapping(0, 31), KEY), 'out overlaps the input'],
  ['Encoder.encodeInto overlap before', () => new rz.Encoder(KEY).encodeInto(...overlapping(3, 20)), 'out overlaps the input'],
  // member text
  ['checkValue colon', () => rz.checkValue(text('{"c"12}')), 'text has no check member: it has no colon'],
  ['complete empty', () => rz.complete(new Uint8Array()), 'text has no check member: it has no colon'],
  ['verify colon', () => rz.verify(text('{"c"}'), 5), 'it has no colon'],
  ['encodeBk colon', () => rz.encodeBk(text('{}'), KEY), 'it has no colon'],
  ['checkValue quotes', () => rz.checkValue(text('{c:')), 'text has no check member: no double-quoted name before its last colon'],
  ['complete one quote', () => rz.complete(text('{c":')), 'no double-quoted name'],
  ['complete apostrophes', () => rz.complete(text("{'c':")), 'no double-quoted name'],
  ['verify quotes', () => rz.verify(text('{c:5}')), 'no double-quoted name'],
  ['verify form', () => rz.verify(text('{"a":"1","c":x}')), "text has no check value after its last colon: expected an optional '-', decimal digits without leading zeros and '}'"],
  ['verify leading zero', () => rz.verify(text('{"a":"1","c":012755}')), 'no check value after its last colon'],
  ['stated colon', () => rz.statedCheckValue(text('{"c"5}')), 'text has no check value: it has no colon'],
  ['stated range', () => rz.statedCheckValue(text('{"c":2147483648}')), 'the check value after the last colon does not fit in 32 bits'],
  ['verify expected', () => rz.verify(text('{"a":"1","c":1}'), 2 ** 31), 'expected must be a signed 32-bit integer, got 2147483648'],
  ['verify expected low', () => rz.verify(text('{"a":"1","c":1}'), -(2 ** 31) - 1), 'expected must be a signed 32-bit integer, got -2147483649'],
  // Bk keys and blobs
  ['encodeBk 5', () => rz.encodeBk(WORKED, text('12345')), 'key must be 2 to 16 bytes of even length, got 5'],
  ['encodeBk 0', () => rz.encodeBk(WORKED, new Uint8Array()), 'got 0'],
  ['encodeBk 18', () => rz.encodeBk(WORKED, new Uint8Array(18)), 'got 18'],
  ['decodeBk short', () => rz.decodeBk(GOOD_BLOB.subarray(0, 16)), 'blob must be at least 17 bytes, got 16'],
  ['decodeBk empty', () => rz.decodeBk(new Uint8Array()), 'got 0'],
  ['decodeBk odd', () => rz.decodeBk(blobWithKeyLength(5)), 'blob header gives a key length of 5; a blob key is 2 to 16 bytes of even length'],
  ['decodeBk 18', () => rz.decodeBk(blobWithKeyLength(18)), 'key length of 18'],
  ['decodeBk negative', () => rz.decodeBk(blobWithKeyLength(0x82)), 'key length of -126'],
  // scan options
  ['scan empty key', () => rz.scan(text('x'), { keys: [new Uint8Array()] }), 'a key must be at least 1 byte, got 0'],
  ['scan seed', () => rz.scan(text('x'), { seeds: [new Uint8Array(9)] }), 'a seed must be 10 bytes, got 9'],
  ['scan maxLength', () => rz.scan(text('x'), { maxLength: 63 }), 'maxLength must be 64 to 1073741824, got 63'],
  ['scan old name', () => rz.scan(text('x'), { maxFindingLen: 2 ** 31 }), 'maxFindingLen must be 64 to 1073741824, got 2147483648'],
  ['scan since', () => rz.scan(text('x'), { since: '2026-13-01' }), "since: a UTC time is YYYY-MM-DD[THH:MM[:SS]] or seconds since 1970, got '2026-13-01'"],
  ['scan seedsUntil', () => rz.scan(text('x'), { seedsUntil: 'tomorrow' }), "seedsUntil: a UTC time is"],
  ['scan invalid date', () => rz.scan(text('x'), { since: new Date('x') }), 'since must be a valid date'],
  ['scan window', () => rz.scan(text('x'), { since: '2026-01-02', seedsUntil: Date.UTC(2026, 0, 1) }), 'since (1767312000) is later than seedsUntil (1767225600)'],
  ['fromHex digit', () => rz.fromHex('00g1'), '"g" at offset 2 is not a hex digit'],
  ['fromHex odd', () => rz.fromHex('abc'), 'odd number of hex digits (3)'],
  ['scan minTextLen', () => rz.scan(text('x'), { maxFindingLen: 100, minTextLen: 101 }), 'minTextLen must be 32 to 100, got 101'],
  ['scan threshold', () => rz.scan(text('x'), { textThreshold: 2 }), 'textThreshold must be 0 to 1, got 2'],
  ['scan format', () => rz.scan(text('x'), { format: 'pcap' }), "format must be 'auto', 'raw' or 'capture', got pcap"],
];

test('value errors', () => {
  for (const [name, call, message] of VALUE_ERRORS) {
    assert.throws(call, (e) => {
      assert.ok(e instanceof rz.RuvedazError, `${name}: ${e}`);
      assert.ok(e instanceof rz.Error && e instanceof Error, name);
      assert.ok(e.message.includes(message), `${name}: "${e.message}" lacks "${message}"`);
      return true;
    }, name);
  }
});

test('a blob whose text does not match its stated check value', () => {
  // The completed text with its digits changed: the blob still opens, and
  // with verify it is refused, as `ruvedaz bk-decode` refuses it.
  const blob = rz.encodeBk(WORKED, KEY);
  const done = rz.decodeBk(blob);
  const forged = rz.encode(text(new TextDecoder().decode(done).replace('12755', '12756')), KEY);
  const tampered = new Uint8Array([...blob.subarray(0, 17), ...forged]);
  assert.deepEqual(rz.decodeBk(tampered).length, done.length);
  assert.throws(() => rz.decodeBk(tampered, { verify: true }), {
    name: 'RuvedazError',
    message: 'check value mismatch: the text says 12756, its bytes give 12755',
  });
});

// Each byte argument of each function, given a string and a plain array;
// text arguments take a string as UTF-8 and refuse only the array.
const BYTE_ARGUMENTS = [
  ['encode data', (v) => rz.encode(v, KEY), 'data', 'text'],
  ['encode key', (v) => rz.encode(text('abc'), v), 'key'],
  ['decode data', (v) => rz.decode(v, KEY), 'data'],
  ['encodeInto out', (v) => rz.encodeInto(v, text('abc'), KEY), 'out'],
  ['encodeInto data', (v) => rz.encodeInto(new Uint8Array(3), v, KEY), 'data'],
  ['decodeInto key', (v) => rz.decodeInto(new Uint8Array(3), text('abc'), v), 'key'],
  ['Encoder', (v) => new rz.Encoder(v), 'key'],
  ['Encoder.encode', (v) => new rz.Encoder(KEY).encode(v), 'chunk', 'text'],
  ['Decoder.decode', (v) => new rz.Decoder(KEY).decode(v), 'chunk'],
  ['Decoder.decodeInto out', (v) => new rz.Decoder(KEY).decodeInto(v, text('abc')), 'out'],
  ['Decoder.decodeInto chunk', (v) => new rz.Decoder(KEY).decodeInto(new Uint8Array(3), v), 'chunk'],
  ['deriveKey', (v) => rz.deriveKey(v), 'seed'],
  ['checkValue', (v) => rz.checkValue(v), 'text', 'text'],
  ['complete', (v) => rz.complete(v), 'text', 'text'],
  ['verify', (v) => rz.verify(v), 'text', 'text'],
  ['statedCheckValue', (v) => rz.statedCheckValue(v), 'text', 'text'],
  ['encodeBk text', (v) => rz.encodeBk(v, KEY), 'text', 'text'],
  ['encodeBk key', (v) => rz.encodeBk(WORKED, v), 'key'],
  ['decodeBk', (v) => rz.decodeBk(v), 'blob'],
  ['scan', (v) => rz.scan(v), 'data'],
  ['scan keys', (v) => rz.scan(text('x'), { keys: [v] }), 'keys[]'],
  ['toHex', (v) => rz.toHex(v), 'data'],
];

test('type errors', () => {
  for (const [name, call, arg, takesText] of BYTE_ARGUMENTS) {
    if (!takesText) {
      const hint = arg === 'out' ? '' : ['key', 'seed', 'keys[]'].includes(arg) ? ' (fromHex() reads hex)' : ' (encode it first)';
      assert.throws(() => call('abc'), { name: 'TypeError', message: `${arg} must be a Uint8Array, not string${hint}` }, name);
    }
    assert.throws(() => call([1, 2, 3]), { name: 'TypeError', message: `${arg} must be a Uint8Array, not Array` }, name);
  }
  assert.throws(() => rz.decode(text('x'), KEY, 1.5), { name: 'TypeError', message: 'position must be an integer, not number' });
  assert.throws(() => rz.decode(text('x'), KEY, { offset: '2' }), { name: 'TypeError', message: 'offset must be an integer, not string' });
  assert.throws(() => rz.decode(text('x'), KEY, { position: 1, offset: 1 }), { name: 'TypeError', message: 'give position or offset, not both' });
  assert.throws(() => rz.newKey('2040-01-01'), TypeError);
  // Options: a misspelt name, and one option under its old and new name.
  assert.throws(() => rz.scan(text('x'), { maxLenght: 100 }), {
    name: 'TypeError',
    message: "scan() has no option 'maxLenght'; its options are keys, seeds, since, until, keyWindow, unverifiedBlobs, maxLength, textThreshold, decoded, minTextLen, maxSeedKeys, format, onFinding, onProgress",
  });
  assert.throws(() => rz.scan(text('x'), { since: 0, seedsFrom: 0 }), { name: 'TypeError', message: "'since' and 'seedsFrom' are the same option; give one" });
  assert.throws(() => rz.scan(text('x'), { until: [] }), { name: 'TypeError', message: 'until must be a Date, milliseconds or a UTC time string, not Array' });
  assert.throws(() => rz.fromHex(new Uint8Array(2)), { name: 'TypeError', message: 'hex must be a string, not Uint8Array' });
  assert.throws(() => rz.verify(text('{"c":1}'), '1'), TypeError);
});

test('nothing is written on error', () => {
  const out = new Uint8Array(8).fill(0x5a);
  const calls = [
    () => rz.encodeInto(out, text('abcdefghi'), KEY),
    () => rz.decodeInto(out, text('abc'), KEY, 12),
    () => rz.decodeInto(out, text('abc'), new Uint8Array()),
    () => new rz.Decoder(KEY).decodeInto(out.subarray(0, 2), text('abc')),
  ];
  for (const call of calls) {
    assert.throws(call, rz.RuvedazError);
    assert.ok(out.every((b) => b === 0x5a));
  }
  // A failed call leaves an Encoder's position where it was.
  const enc = new rz.Encoder(KEY, 5);
  assert.throws(() => enc.encodeInto(new Uint8Array(1), text('ab')), rz.RuvedazError);
  assert.equal(enc.position, 5);
});
