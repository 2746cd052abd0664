// SPDX-License-Identifier: MIT
// The scanner through the package: raw bytes, and a TCP conversation in
// pcap and pcapng files of either byte order read by the package's own
// record reader; damaged captures; options.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  BLOB_KEY, BLOB_TEXT, CLIENT_FLOW, MESSAGE_TEXT, SEED_DATE, SERVER_FLOW, conversation, pcap, pcapng,
} from './captures.mjs';
import { rz, str, text } from './support.mjs';

const conv = conversation();
const expectedMessage = str(rz.complete(text(MESSAGE_TEXT)));
const expectedBlob = str(rz.complete(text(BLOB_TEXT)));

test('raw bytes: a seed, the message under its key, a blob', () => {
  const data = new Uint8Array([...text('noise '), ...conv.seed, ...conv.message, ...text('..'), ...conv.blob]);
  const r = rz.scan(data);
  assert.equal(r.capture, false);
  assert.deepEqual(
    r.findings.map((f) => [f.kind, f.offset, f.length, f.keySource, f.verified]),
    [
      ['seed', 6, 10, 'seed', false],
      ['message', 16, conv.message.length, 'seed', true],
      ['blob', 18 + conv.message.length, conv.blob.length, 'blob_header', true],
    ],
  );
  const [seed, message, blob] = r.findings;
  assert.equal(seed.time, SEED_DATE.toISOString().replace('.000', ''));
  assert.deepEqual(seed.key, conv.key);
  assert.equal(message.keySourceOffset, 6);
  assert.equal(str(message.text), expectedMessage);
  assert.deepEqual(blob.key, BLOB_KEY);
  assert.equal(str(blob.text), expectedBlob);
  // Without decoded text, and with the seed's window excluding it.
  assert.equal(rz.scan(data, { decoded: false }).findings[1].text.length, 0);
  // The seed window as a Date, milliseconds, the tool's syntax, or under
  // the old names.
  for (const window of [
    { until: new Date('2030-01-01T00:00:00Z') }, { until: Date.UTC(2030, 0, 1) }, { until: '2030-01-01' },
    { until: '2030-01-01T00:00Z' }, { seedsUntil: '1893456000' }, { since: '2041-03-04T05:06:08' },
    { seedsFrom: new Date('2041-03-04T05:06:08Z') }, { since: '2245986368' },
  ])
    assert.deepEqual(rz.scan(data, window).findings.map((f) => f.kind), ['blob'], JSON.stringify(window));
  assert.equal(rz.scan(data, { since: SEED_DATE, until: SEED_DATE }).findings.length, 3);
  // A known key finds the message without its seed.
  const known = rz.scan(conv.message, { keys: [conv.key] });
  assert.deepEqual(known.findings.map((f) => [f.kind, f.keySource, f.verified]), [['message', 'user', true]]);
  assert.deepEqual(rz.scan(conv.message, { seeds: [conv.seed] }).findings.map((f) => f.keySource), ['user']);
});

test('a key window finds the message without its seed, under the key of its second', () => {
  const hour = 3600 * 1000;
  const seedTime = SEED_DATE.toISOString().replace('.000', '');
  for (const keyWindow of [
    [new Date(SEED_DATE.getTime() - hour), new Date(SEED_DATE.getTime() + hour)],
    [SEED_DATE.getTime() - hour, SEED_DATE.getTime()],
    ['2041-03-04T05:00', '2041-03-04T06:00'],
  ]) {
    const found = rz.scan(conv.message, { keyWindow }).findings;
    assert.deepEqual(found.map((f) => [f.kind, f.keySource, f.verified]), [['message', 'time', true]]);
    assert.ok(found[0].time <= seedTime && seedTime <= found[0].timeLast && found[0].timeCount >= 1);
    assert.deepEqual(found[0].key, conv.key);
  }
  assert.equal(rz.scan(conv.message, { keyWindow: ['2041-03-05', '2041-03-06'] }).findings.length, 0);
  // The window tried: the one given; none for raw bytes without one.
  const given = rz.scan(conv.message, { keyWindow: ['2041-03-04T05:00', '2041-03-04T06:00'] }).keyWindow;
  assert.deepEqual(given, [Date.parse('2041-03-04T05:00Z'), Date.parse('2041-03-04T06:00Z')]);
  assert.equal(rz.scan(conv.message).keyWindow, null);
  assert.throws(() => rz.scan(conv.message, { keyWindow: ['2041-03-01', '2041-03-10'] }), {
    name: 'RuvedazError',
    message: /^keyWindow: the key window is 777601 seconds long/,
  });
  assert.throws(() => rz.scan(conv.message, { keyWindow: SEED_DATE }), TypeError);
});

test('fields that Python gives as None are null; JSON.stringify writes the JSON members of the tool', () => {
  const data = new Uint8Array([...conv.seed, ...conv.message, ...conv.blob]);
  const [seed, message, blob] = rz.scan(data).findings;
  assert.deepEqual([seed.score, seed.flow, seed.frame, seed.keySourceOffset], [null, null, null, 0]);
  assert.deepEqual([blob.time, blob.keySourceOffset, blob.flow, blob.frame], [null, null, null, null]);
  assert.equal(typeof message.score, 'number');
  const known = rz.scan(conv.message, { keys: [conv.key] }).findings[0];
  assert.equal(known.keySourceOffset, null);
  assert.equal(
    JSON.stringify(seed),
    `{"kind":"seed","offset":0,"length":10,"key":"${rz.toHex(conv.key)}","key_source":"seed",` +
      `"key_source_offset":0,"verified":false,"time":"${seed.time}","time_last":null,"time_count":null,` +
      `"score":null,"flow":null,"frame":null,"text":null}`,
  );
  const json = JSON.parse(JSON.stringify(blob));
  assert.equal(json.key, rz.toHex(BLOB_KEY));
  assert.equal(json.key_source, 'blob_header');
  assert.equal(json.score, blob.score);
  assert.equal(json.text, str(blob.text));
  assert.equal(json.text_hex, undefined);
  // Text that is not UTF-8: U+FFFD in the string, its bytes in text_hex.
  const member = new Uint8Array([...text('{"name":"Zo'), 0xff, ...text('","c":')]);
  const [odd] = rz.scan(rz.encode(rz.complete(member), conv.key), { keys: [conv.key] }).findings;
  const oddJson = JSON.parse(JSON.stringify(odd));
  assert.equal(oddJson.text, new TextDecoder().decode(odd.text));
  assert.ok(oddJson.text.includes('\ufffd'));
  assert.equal(oddJson.text_hex, rz.toHex(odd.text));
  // In a capture, flow and frame are set.
  const inCapture = JSON.parse(JSON.stringify(rz.scan(pcap(conv.frames)).findings[1]));
  assert.deepEqual([inCapture.flow, inCapture.frame, inCapture.key_source_offset], [CLIENT_FLOW, 5, 0]);
});

test('a conversation in every capture format gives the same findings', () => {
  const files = {
    'pcap': pcap(conv.frames),
    'pcap big-endian': pcap(conv.frames, { bigEndian: true }),
    'pcap nanoseconds': pcap(conv.frames, { nano: true }),
    'pcapng': pcapng(conv.frames),
    'pcapng big-endian': pcapng(conv.frames, { bigEndian: true }),
  };
  for (const [name, file] of Object.entries(files)) {
    const r = rz.scan(file);
    assert.equal(r.capture, true, name);
    assert.equal(r.error, '', name);
    assert.equal(r.frames, conv.frames.length, name);
    assert.deepEqual(
      r.findings.map((f) => [f.kind, f.flow, f.frame, f.offset, f.verified]),
      [
        ['seed', CLIENT_FLOW, 4, 0, false],
        ['message', CLIENT_FLOW, 5, 10, true],
        ['blob', SERVER_FLOW, 7, 0, true],
      ],
      name,
    );
    assert.equal(str(r.findings[1].text), expectedMessage, name);
    assert.equal(str(r.findings[2].text), expectedBlob, name);
  }
  // format: 'raw' reads the file's bytes as one stream: the seed and the
  // blob are whole inside it, the message is cut by frame headers and
  // only its second half shows, as unverified text.
  const raw = rz.scan(files.pcap, { format: 'raw' });
  assert.equal(raw.capture, false);
  assert.deepEqual(raw.findings.map((f) => [f.kind, f.verified]), [['seed', false], ['message', false], ['blob', true]]);
});

test('damaged captures stop with an error that names the frame', () => {
  const file = pcap(conv.frames);
  const cases = [
    ['cut in a record', file.subarray(0, file.length - 5), 'frame 8: damaged capture, reading stopped: a record is cut short', 7],
    ['cut in a record header', file.subarray(0, 24 + 16 + conv.frames[0].length + 7), 'frame 2: damaged capture, reading stopped: a record header is cut short', 1],
    ['cut in the file header', file.subarray(0, 20), 'frame 1: damaged capture, reading stopped: the file header is cut short', 0],
  ];
  const ng = pcapng(conv.frames);
  const wrongLength = ng.slice();
  wrongLength[ng.length - 4] ^= 4; // the last block's trailing length
  cases.push(['pcapng lengths differ', wrongLength, 'frame 8: damaged capture, reading stopped: a block whose two lengths differ', 7]);
  cases.push(['pcapng cut', ng.subarray(0, ng.length - 2), 'frame 8: damaged capture, reading stopped: a block length that does not fit the file', 7]);
  for (const [name, bytes, error, frames] of cases) {
    const r = rz.scan(bytes, { format: 'capture' });
    assert.equal(r.error, error, name);
    assert.equal(r.frames, frames, name);
  }
  // The findings before the damage are reported.
  const cut = rz.scan(file.subarray(0, file.length - 5));
  assert.deepEqual(cut.findings.map((f) => f.kind), ['seed', 'message', 'blob']);
  // Bytes that are no capture, read as one.
  assert.match(rz.scan(text('hello there'), { format: 'capture' }).error, /^frame 1: damaged capture, reading stopped: not a pcap or pcapng file$/);
});

test('findings and progress reported during the scan', () => {
  // A seed, its message and a blob, then random bytes to 9 MiB and the
  // message again: the scanner reads the bytes in three pieces.
  const head = new Uint8Array([...conv.seed, ...conv.message, ...conv.blob]);
  const data = new Uint8Array(9 << 20);
  for (let at = 0; at < data.length; at += 65536) crypto.getRandomValues(data.subarray(at, at + 65536));
  data.set(head);
  data.set(conv.message, data.length - conv.message.length);
  const seen = [];
  const progress = [];
  const r = rz.scan(data, {
    keys: [conv.key],
    onFinding: (f) => seen.push([f, progress.length]),
    onProgress: (p) => progress.push(p),
  });
  assert.deepEqual(seen.map(([f]) => f), r.findings);
  assert.deepEqual(r.findings.map((f) => f.kind), ['seed', 'message', 'blob', 'message']);
  // The first findings come before the end of the scan, the last after
  // the last piece was read.
  assert.ok(seen[0][1] < progress.length);
  assert.deepEqual(progress.map((p) => [p.done, p.total, p.pass]), [
    [4 << 20, data.length, 1],
    [8 << 20, data.length, 1],
    [data.length, data.length, 1],
  ]);
  // A callback that throws: its error comes out of scan() once the scan
  // has run, it is not called again, and the next scan is whole.
  let calls = 0;
  assert.throws(() => rz.scan(head, { onFinding: () => { calls++; throw new RangeError('stop'); } }), /stop/);
  assert.equal(calls, 1);
  assert.deepEqual(rz.scan(head).findings.map((f) => f.kind), ['seed', 'message', 'blob']);
  assert.throws(() => rz.scan(head, { onProgress: 1 }), /onProgress must be a function, not number/);
  // A capture of 9 MB: the conversation with 150 frames of 60 KB that are
  // no IP between the seed and the message. Its records report each 4 MiB
  // in each of three passes: the frames' times (the capture's key window),
  // the scan, and messages under the client's seed in the server's
  // direction.
  const filler = new Uint8Array(60000);
  filler.set([2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x88, 0xb5]);
  const file = pcap([...conv.frames.slice(0, 4), ...Array(150).fill(filler), ...conv.frames.slice(4)]);
  const captured = [];
  const c = rz.scan(file, { onProgress: (p) => captured.push([Math.floor(p.done / (4 << 20)), p.total, p.pass]) });
  assert.deepEqual(c.findings.map((f) => [f.kind, f.frame]), [['seed', 4], ['message', 155], ['blob', 157]]);
  assert.deepEqual(captured, [1, 2, 3].flatMap((pass) => [[1, file.length, pass], [2, file.length, pass]]));
});

test("a capture's frame times, each frame of a short one, a sample of a long one, and its key window", () => {
  // The fixture's pcap frames are one second apart; pcapng's have no time.
  const second = (frame) => [frame, 2240000000000 + (frame - 1) * 1000];
  assert.deepEqual(rz.scan(pcap(conv.frames)).frameTimes, conv.frames.map((_, i) => second(i + 1)));
  assert.deepEqual(rz.scan(pcapng(conv.frames)).frameTimes, []);
  assert.deepEqual(rz.scan(conv.message).frameTimes, []);
  // The capture's own key window, from a day before its first frame to its
  // last; none without times or when turned off.
  assert.deepEqual(rz.scan(pcap(conv.frames)).keyWindow, [second(1)[1] - 86400000, second(conv.frames.length)[1]]);
  assert.equal(rz.scan(pcapng(conv.frames)).keyWindow, null);
  assert.equal(rz.scan(pcap(conv.frames), { keyWindow: 'none' }).keyWindow, null);
  // 3,000 frames: every fourth from the first, and the last.
  const long = rz.scan(pcap(Array(3000).fill(conv.frames[0]))).frameTimes;
  assert.deepEqual(long, [...Array.from({ length: 750 }, (_, i) => second(1 + 4 * i)), second(3000)]);
});
