// SPDX-License-Identifier: MIT
// A module that runs out of memory: the call throws RuvedazError, and the
// package goes on in a fresh instance, with the known answers and with
// streams begun before the failure. The module's memory is given a maximum
// (its start plus 4 MiB) by rewriting its memory section as it loads, in a
// process of its own.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { KNOWN, packageDir } from './support.mjs';

const A = KNOWN.arrays;

// The module's bytes with a maximum on its memory, `extra` pages of 64 KiB
// above its initial size: sections are copied as they are, but for the
// memory section (id 5), whose one memory gets limits with a maximum.
function withMaximum(bytes, extra) {
  const leb = (n) => {
    const out = [];
    do {
      let b = n & 0x7f;
      n >>>= 7;
      if (n) b |= 0x80;
      out.push(b);
    } while (n);
    return out;
  };
  const readLeb = (b, i) => {
    let v = 0;
    let shift = 0;
    let byte;
    do {
      byte = b[i++];
      v |= (byte & 0x7f) << shift;
      shift += 7;
    } while (byte & 0x80);
    return [v >>> 0, i];
  };
  const b = new Uint8Array(bytes);
  const parts = [b.subarray(0, 8)];
  for (let i = 8; i < b.length; ) {
    const [size, at] = readLeb(b, i + 1);
    if (b[i] === 5) {
      const [, flagAt] = readLeb(b, at);
      const [min] = readLeb(b, flagAt + 1);
      const body = [1, 1, ...leb(min), ...leb(min + extra)];
      parts.push(Uint8Array.from([5, ...leb(body.length), ...body]));
    } else {
      parts.push(b.subarray(i, at + size));
    }
    i = at + size;
  }
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((o, p) => (out.set(p, o), o + p.length), 0);
  return out;
}

test('out of memory in the module: RuvedazError, then a fresh instance', () => {
  const program = `
    const withMaximum = ${withMaximum.toString()};
    const instantiate = WebAssembly.instantiate;
    WebAssembly.instantiate = (src, imports) =>
      instantiate(src instanceof WebAssembly.Module ? src : withMaximum(src, 64), imports);
    const rz = await import(${JSON.stringify(pathToFileURL(join(packageDir, 'index.js')).href)});
    const h = (b) => Buffer.from(b).toString('hex');
    const key = Uint8Array.from(${JSON.stringify([...A.kStreamKey])});
    const plain = Uint8Array.from(${JSON.stringify([...A.kStreamPlain])});
    const { seed } = rz.newKey(new Date('2030-01-01T00:00:00Z'));
    // 40,000 seeds: their findings alone need more than 4 MiB.
    const seeds = new Uint8Array(400000);
    for (let i = 0; i < seeds.length; i += 10) seeds.set(seed, i);
    const enc = new rz.Encoder(key);
    const head = enc.encode(plain.subarray(0, 5));
    const failures = [];
    for (let i = 0; i < 2; i++) {
      try {
        rz.scan(seeds);
        failures.push('none');
      } catch (e) {
        failures.push(e.name + ': ' + e.message);
      }
    }
    console.log(JSON.stringify({
      failures,
      cipher: h(rz.encode(plain, key)),
      resumed: h(head) + h(enc.encode(plain.subarray(5))),
      seedFound: rz.scan(seeds.subarray(0, 10)).findings.map((f) => f.kind),
      blob: h(rz.encodeBk(Uint8Array.from(${JSON.stringify([...KNOWN.chk[0].text])}), Uint8Array.from(${JSON.stringify([...A.kBkKey])}))),
    }));`;
  const r = JSON.parse(execFileSync(process.execPath, ['--input-type=module', '-e', program], { encoding: 'utf8' }));
  // Each time, not only the first: the fresh instance has the same bound.
  // The allocation that failed trapped where it failed (unreachable), rather
  // than giving the scanner a null pointer to write through.
  for (const f of r.failures)
    assert.equal(f, 'RuvedazError: the WebAssembly module failed (unreachable), most likely out of memory; it was started again');
  const cipher = Buffer.from(A.kStreamCipher).toString('hex');
  assert.equal(r.cipher, cipher);
  assert.equal(r.resumed, cipher);
  assert.deepEqual(r.seedFound, ['seed']);
  assert.equal(r.blob, Buffer.from(A.kBkBlob).toString('hex'));
});
