// SPDX-License-Identifier: MIT
// The inspector page during a long scan: the self-contained page opened
// from a file: URL in headless Chromium (Debian's, through the build's
// puppeteer-core), a file of random bytes with a KeySeed and a message
// under its key every 64 MiB chosen with the file input, and two probes on
// the page's thread while the worker scans: the longest gap between the
// ticks of a 5 ms timer, and the longest task a long-task observer saw.
// Also the sizes of the page, its worker and the modules. A benchmark, not
// a test: it prints its figures.
//
//   node js/bench/page.mjs [--build DIR] [--mib N]
//
// --build: the wasm build tree (default build/wasm); --mib: the file's size
// in MiB (default 1024).
import { createRequire } from 'node:module';
import { mkdtempSync, openSync, rmSync, statSync, writeSync, closeSync } from 'node:fs';
import { randomFillSync } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : dflt;
};
const build = resolve(arg('--build', join(source, 'build', 'wasm')));
const mib = Number(arg('--mib', '1024'));
if (!(Number.isInteger(mib) && mib >= 1)) throw new Error('--mib takes a whole number of MiB');
const packageDir = join(build, 'js', 'package');
const require = createRequire(join(build, 'js', 'tools', 'package.json'));
const puppeteer = require('puppeteer-core');
const rz = await import(pathToFileURL(join(packageDir, 'index.js')).href);

const sizes = Object.fromEntries(
  ['inspector.html', 'inspector-worker.js', 'inspector-standalone.html', 'index.js', 'ruvedaz-simd.wasm', 'ruvedaz.wasm'].map(
    (f) => [f, statSync(join(packageDir, f)).size],
  ),
);

const tmp = mkdtempSync(join(tmpdir(), 'ruvedaz-page-bench-'));
try {
  // The data, written a MiB at a time.
  const { key, seed } = rz.newKey(new Date('2041-03-04T05:06:07Z'));
  const message = rz.encode(rz.complete(new TextEncoder().encode('{"user":"alice","note":"meet at the north gate","c":')), key);
  const file = join(tmp, 'data.bin');
  const fd = openSync(file, 'w');
  const piece = new Uint8Array(1 << 20);
  let planted = 0;
  for (let i = 0; i < mib; i++) {
    randomFillSync(piece);
    if (i % 64 === 0) {
      piece.set(seed, 4096);
      piece.set(message, 4096 + seed.length);
      planted++;
    }
    writeSync(fd, piece);
  }
  closeSync(fd);

  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${join(tmp, 'profile')}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    ignoreDefaultArgs: true,
    args,
    pipe: true,
    protocolTimeout: 600000,
    env: { ...process.env, XDG_CONFIG_HOME: join(tmp, 'config'), XDG_CACHE_HOME: join(tmp, 'cache') },
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 900 });
    await page.goto(pathToFileURL(join(packageDir, 'inspector-standalone.html')).href);
    await page.waitForSelector('body[data-ready=true]');
    await page.evaluate(() => {
      const probe = { gap: 0, longTask: 0, ticks: 0 };
      window.probe = probe;
      let last = performance.now();
      setInterval(() => {
        const now = performance.now();
        if (document.body.dataset.scanning === 'true') {
          probe.gap = Math.max(probe.gap, now - last);
          probe.ticks++;
        }
        last = now;
      }, 5);
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) probe.longTask = Math.max(probe.longTask, e.duration);
      }).observe({ type: 'longtask' });
    });
    const t0 = performance.now();
    await (await page.$('#file')).uploadFile(file);
    await page.waitForSelector('body[data-scanned="1"]', { timeout: 600000 });
    const seconds = (performance.now() - t0) / 1000;
    const r = await page.evaluate(() => ({
      ...window.probe,
      summary: document.getElementById('summary').textContent,
      status: document.getElementById('status').textContent,
    }));
    console.log(JSON.stringify({ mib, planted, seconds: Number(seconds.toFixed(2)), ...r, sizes }, null, 1));
  } finally {
    await browser.close();
  }
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
