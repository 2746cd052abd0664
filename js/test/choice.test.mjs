// SPDX-License-Identifier: MIT
// The module is chosen at load time: SIMD128 where the engine validates it,
// the scalar module otherwise. An engine without SIMD128 is stood in for by
// a process whose WebAssembly.validate refuses modules that use it; both
// modules give the known answers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { KNOWN, packageDir } from './support.mjs';

const A = KNOWN.arrays;
const index = pathToFileURL(join(packageDir, 'index.js')).href;

// Loads the package in a fresh process, with or without SIMD128, and runs
// the six functions on the known answers there.
function loadIn(withSimd) {
  const program = `
    ${withSimd ? '' : `
    const validate = WebAssembly.validate;
    // Refuses the loader's probe, as an engine without SIMD128 does: it
    // holds the prefix byte (0xfd) of the SIMD instructions.
    WebAssembly.validate = (bytes) => !new Uint8Array(bytes).includes(0xfd) && validate(bytes);`}
    const rz = await import(${JSON.stringify(index)});
    const h = (b) => Buffer.from(b).toString('hex');
    const k = Uint8Array.from(${JSON.stringify([...A.kStreamKey])});
    const p = Uint8Array.from(${JSON.stringify([...A.kStreamPlain])});
    const seed = Uint8Array.from(${JSON.stringify([...KNOWN.keys[0].seed])});
    const text = Uint8Array.from(${JSON.stringify([...KNOWN.chk[0].text])});
    const bkKey = Uint8Array.from(${JSON.stringify([...A.kBkKey])});
    const long = new Uint8Array(100000).map((_, i) => i * 7);
    console.log(JSON.stringify({
      kind: rz.moduleKind,
      cipher: h(rz.encode(p, k)),
      key: h(rz.deriveKey(seed)),
      value: rz.checkValue(text),
      blob: h(rz.encodeBk(text, bkKey)),
      longRoundTrip: h(rz.decode(rz.encode(long, k), k)) === h(long),
      seed2040: h(rz.newKey(new Date('2040-01-01T00:00:00Z')).seed),
    }));`;
  return JSON.parse(execFileSync(process.execPath, ['--input-type=module', '-e', program], { encoding: 'utf8' }));
}

test('SIMD128 where supported, the scalar module otherwise, with the same answers', () => {
  const simd = loadIn(true);
  const scalar = loadIn(false);
  assert.equal(simd.kind, 'simd');
  assert.equal(scalar.kind, 'scalar');
  for (const r of [simd, scalar]) {
    assert.equal(r.cipher, Buffer.from(A.kStreamCipher).toString('hex'));
    assert.equal(r.key, Buffer.from(KNOWN.keys[0].key).toString('hex'));
    assert.equal(r.value, KNOWN.chk[0].value);
    assert.equal(r.blob, Buffer.from(A.kBkBlob).toString('hex'));
    assert.equal(r.longRoundTrip, true);
    // 2040-01-01, a Sunday: year 140, day 0, weekday 0, month 0, day 1.
    assert.equal(r.seed2040, '00088c00000001000000');
  }
});

test('each module imports the clock and the scan\'s reports, nothing from WASI', () => {
  for (const file of ['ruvedaz.wasm', 'ruvedaz-simd.wasm']) {
    const module = new WebAssembly.Module(readFileSync(join(packageDir, file)));
    assert.deepEqual(
      WebAssembly.Module.imports(module).map((i) => `${i.module}.${i.name} ${i.kind}`).sort(),
      ['ruvedaz.found function', 'ruvedaz.now function', 'ruvedaz.progress function'],
      file,
    );
  }
});
