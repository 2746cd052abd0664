// SPDX-License-Identifier: MIT
// Speed of the JavaScript package against the native library in the same
// run, and against a plain JavaScript loop: encode and decode of 1 MiB,
// and the cost of a call on 16 bytes. A benchmark, not a test: it prints
// its figures and the goals they meet.
//
//   node js/bench/bench.mjs [--package DIR] [--native-build DIR]
//
// --package: the assembled package (default build/wasm/js/package).
// --native-build: a Release build tree of the native library (default
// build/release, configured and built when it has no libruvedaz.so).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? resolve(process.argv[i + 1]) : dflt;
};
const packageDir = arg('--package', join(source, 'build', 'wasm', 'js', 'package'));
const nativeDir = arg('--native-build', join(source, 'build', 'release'));

// ---- native ------------------------------------------------------------------
const lib = join(nativeDir, 'libruvedaz.so');
if (!existsSync(lib)) {
  console.error(`building the native library in ${nativeDir}`);
  execFileSync('cmake', ['--preset', 'release'], { cwd: source, stdio: 'inherit' });
  execFileSync('cmake', ['--build', '--preset', 'release', '--target', 'ruvedaz'], { cwd: source, stdio: 'inherit' });
}
const tmp = mkdtempSync(join(tmpdir(), 'ruvedaz-bench-'));
const exe = join(tmp, 'native_bench');
execFileSync('cc', ['-O2', '-std=c99', `-I${join(source, 'include')}`, join(source, 'js', 'bench', 'native_bench.c'), lib,
  `-Wl,-rpath,${nativeDir}`, '-o', exe]);

// ---- JavaScript ---------------------------------------------------------------
const rz = await import(pathToFileURL(join(packageDir, 'index.js')).href);

const MiB = 1 << 20;
const input = new Uint8Array(MiB).map((_, i) => (i * 31 + 7) & 0xff);
const key = new Uint8Array(12).map((_, i) => (i * 17 + 3) & 0xff);
const out = new Uint8Array(MiB);

// Seconds per call of the best of seven rounds of at least 50 ms.
function time(fn) {
  let best = Infinity;
  for (let round = 0; round < 7; round++) {
    let calls = 0;
    const t0 = process.hrtime.bigint();
    let t = t0;
    do {
      for (let i = 0; i < 64; i++) fn();
      calls += 64;
      t = process.hrtime.bigint();
    } while (t - t0 < 50_000_000n);
    best = Math.min(best, Number(t - t0) / 1e9 / calls);
  }
  return best;
}

// The transform as a plain JavaScript loop, for comparison.
function plainEncode(o, data, k) {
  const n = k.length;
  for (let i = 0, p = 0; i < data.length; i++) {
    o[i] = ((data[i] + k[(p + 2) % n]) & 0xff) ^ k[p];
    if (++p === n) p = 0;
  }
}

const check = new Uint8Array(MiB);
plainEncode(check, input, key);
if (!Buffer.from(rz.encode(input, key)).equals(Buffer.from(check))) throw new Error('the plain loop disagrees');

const gbs = (s) => MiB / s / 1e9;
const js = {
  encode: gbs(time(() => rz.encodeInto(out, input, key))),
  decode: gbs(time(() => rz.decodeInto(out, input, key))),
  encodeNew: gbs(time(() => rz.encode(input, key))),
  plain: gbs(time(() => plainEncode(out, input, key))),
};
const small = input.subarray(0, 16);
const out16 = new Uint8Array(16);
const call16 = {
  encodeInto: time(() => rz.encodeInto(out16, small, key)) * 1e9,
  decodeInto: time(() => rz.decodeInto(out16, small, key)) * 1e9,
  encode: time(() => rz.encode(small, key)) * 1e9,
};
// The module on its own memory: the transform without the copies in and out
// that every call from JavaScript makes.
const { instance } = await WebAssembly.instantiate(readFileSync(join(packageDir, `ruvedaz${rz.moduleKind === 'simd' ? '-simd' : ''}.wasm`)), {
  ruvedaz: { now: () => 0 },
});
const M = instance.exports;
M._initialize();
const at = M.alloc(MiB + 64);
const keyAt = M.alloc(32);
new Uint8Array(M.memory.buffer).set(key, keyAt);
const alone = gbs(time(() => M.encode(at, at, MiB, keyAt, 12, 0, 0)));
const native = JSON.parse(execFileSync(exe, { encoding: 'utf8' }));
rmSync(tmp, { recursive: true, force: true });

const size = (f) => statSync(join(packageDir, f)).size;
const f = (v, d = 2) => v.toFixed(d);
console.log(`ruvedaz ${rz.version}, ${rz.moduleKind} module, Node ${process.versions.node}`);
console.log(`module sizes: ruvedaz-simd.wasm ${size('ruvedaz-simd.wasm')} B, ruvedaz.wasm ${size('ruvedaz.wasm')} B, index.js ${size('index.js')} B`);
console.log('1 MiB, 12-byte key (GB/s):');
console.log(`  native library    encode ${f(native.encodeGBs)}  decode ${f(native.decodeGBs)}`);
console.log(`  package (Into)    encode ${f(js.encode)}  decode ${f(js.decode)}   new array: encode ${f(js.encodeNew)}`);
console.log(`  module alone      encode ${f(alone)} (in place in its own memory, no copies)`);
console.log(`  plain JS loop     encode ${f(js.plain, 3)}`);
console.log('16 bytes (ns per call):');
console.log(`  native library    encode ${f(native.encode16ns)}  decode ${f(native.decode16ns)}`);
console.log(`  package           encodeInto ${f(call16.encodeInto)}  decodeInto ${f(call16.decodeInto)}  encode ${f(call16.encode)}`);
const goals = [
  ['encode >= 0.3 x native', js.encode >= 0.3 * native.encodeGBs, f(js.encode / native.encodeGBs)],
  ['decode >= 0.3 x native', js.decode >= 0.3 * native.decodeGBs, f(js.decode / native.decodeGBs)],
  ['encode >= 30 x plain JS', js.encode >= 30 * js.plain, f(js.encode / js.plain, 0)],
  ['decode >= 30 x plain JS', js.decode >= 30 * js.plain, f(js.decode / js.plain, 0)],
  ['16-byte call < 1 us', Math.max(call16.encodeInto, call16.decodeInto, call16.encode) < 1000, `${f(Math.max(call16.encodeInto, call16.decodeInto, call16.encode), 0)} ns`],
];
for (const [goal, met, figure] of goals) console.log(`${met ? 'met    ' : 'MISSED '} ${goal} (${figure})`);
