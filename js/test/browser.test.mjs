// SPDX-License-Identifier: MIT
// The inspector page in headless Chromium (Debian's, driven by
// puppeteer-core): served from the package folder on 127.0.0.1 by a server
// that stops by itself, a fixture capture dropped on it, the findings and
// the decoded text read from the DOM; no console error, no request other
// than the page's own files; usable by keyboard and at phone width. A
// screenshot goes into the build tree.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { after, before, test } from 'node:test';

import { BLOB_TEXT, CLIENT_FLOW, MESSAGE_TEXT, SERVER_FLOW, conversation, pcapng } from './captures.mjs';
import { packageDir, rz, str, text } from './support.mjs';

const build = process.env.RUVEDAZ_JS_BUILD;
const work = join(build, 'browser-test');
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const require = createRequire(join(build, 'tools', 'package.json'));
const puppeteer = require('puppeteer-core');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const PAGE_FILES = ['/inspector.html', '/index.js', '/ruvedaz-simd.wasm'];
const served = [];

// The package's files, nothing else; 127.0.0.1 only, closed after the
// tests, and in any case after two minutes.
const server = createServer((req, res) => {
  served.push(req.url);
  const name = new URL(req.url, 'http://x').pathname;
  const type = TYPES[extname(name)];
  if (!type || name.includes('..')) {
    res.writeHead(404).end();
    return;
  }
  try {
    const body = readFileSync(join(packageDir, name));
    res.writeHead(200, { 'content-type': type }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
const stopper = setTimeout(() => server.close(), 120000);
stopper.unref();

let browser;
let origin;

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${join(work, 'profile')}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    ignoreDefaultArgs: true,
    args,
    pipe: true,
    env: { ...process.env, XDG_CONFIG_HOME: join(work, 'config'), XDG_CACHE_HOME: join(work, 'cache') },
  });
});

after(async () => {
  await browser?.close();
  server.close();
});

// A page that records its console errors and every request it makes.
async function openPage(width, height) {
  const page = await browser.newPage();
  const problems = [];
  const requests = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('request', (r) => requests.push(r.url()));
  await page.setViewport({ width, height });
  await page.goto(`${origin}/inspector.html`);
  await page.waitForSelector('body[data-ready=true]');
  return { page, problems, requests };
}

function ownFilesOnly(requests) {
  for (const url of requests) {
    if (url.startsWith('blob:') || url.startsWith('data:')) continue;
    const u = new URL(url);
    assert.equal(u.origin, origin, `request to ${url}`);
    assert.ok(PAGE_FILES.includes(u.pathname), `request for ${url}`);
  }
}

const conv = conversation();
const capture = pcapng(conv.frames);
writeFileSync(join(work, 'conversation.pcapng'), capture);

// Drops bytes on the drop zone as a file, as a user's drag would.
async function dropFile(page, bytes, name) {
  await page.evaluate(
    (b64, fileName) => {
      const b = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([b], fileName));
      const zone = document.getElementById('drop');
      for (const type of ['dragenter', 'dragover', 'drop'])
        zone.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    },
    Buffer.from(bytes).toString('base64'),
    name,
  );
}

const rows = (page) =>
  page.$$eval('#findings tbody tr', (trs) => trs.map((tr) => [...tr.cells].slice(0, 6).map((c) => c.textContent)));

test('a dropped capture: its findings, the decoded text, by keyboard', async () => {
  const { page, problems, requests } = await openPage(1100, 900);
  assert.match(await page.$eval('#local-only', (e) => e.textContent), /Nothing leaves this machine/);
  await dropFile(page, capture, 'conversation.pcapng');
  await page.waitForSelector('#findings tbody tr');
  const seedTime = '2041-03-04T05:06:07Z UTC';
  assert.deepEqual(
    (await rows(page)).map((r) => [r[1], r[2], r[5]]),
    [
      ['seed', `${CLIENT_FLOW}, frame 4, offset 0`, seedTime],
      ['message', `${CLIENT_FLOW}, frame 5, offset 10`, 'verified'],
      ['blob', `${SERVER_FLOW}, frame 7, offset 0`, 'verified'],
    ],
  );
  assert.match((await rows(page))[0][4], new RegExp(`^${Buffer.from(conv.key).toString('hex')} `));
  assert.match(await page.$eval('#summary', (e) => e.textContent), /^3 findings in a capture of 8 frames/);
  // The message is shown first, as text and as hex.
  assert.equal(await page.$eval('#text', (e) => e.textContent), str(rz.complete(text(MESSAGE_TEXT))));
  assert.match(await page.$eval('#hex', (e) => e.textContent), /^00000000  7b 22 75 73 65 72 22/);
  await page.screenshot({ path: join(build, 'inspector.png'), fullPage: true });
  // By keyboard: to the blob's button, Enter.
  await page.focus('#finding-2 button');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#text', (e) => e.textContent), str(rz.complete(text(BLOB_TEXT))));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'detail-title');
  assert.deepEqual(problems, []);
  ownFilesOnly(requests);
  await page.close();
});

test('pasted hex and base64 with a known key, a chosen file, at phone width', async () => {
  const { page, problems, requests } = await openPage(390, 844);
  const message = conv.message;
  for (const [encoding, pasted] of [['hex', Buffer.from(message).toString('hex').replace(/(..)/g, '$1 ')], ['base64', Buffer.from(message).toString('base64')]]) {
    await page.$eval('#paste', (e, v) => (e.value = v), pasted);
    await page.$eval('#keys', (e, v) => (e.value = v), Buffer.from(conv.key).toString('hex'));
    await page.click('#scan');
    await page.waitForFunction(() => document.querySelectorAll('#findings tbody tr').length === 1);
    const [row] = await rows(page);
    assert.deepEqual([row[1], row[2], row[5]], ['message', 'offset 0', 'verified'], encoding);
    assert.equal(await page.$eval('#text', (e) => e.textContent), str(rz.complete(text(MESSAGE_TEXT))));
  }
  // A file chosen with the file input is scanned as a dropped one; what
  // was pasted is cleared, so that the file counts.
  await (await page.$('#file')).uploadFile(join(work, 'conversation.pcapng'));
  await page.waitForFunction(() => document.querySelectorAll('#findings tbody tr').length === 3);
  assert.equal(await page.$eval('#paste', (e) => e.value), '');
  // Nothing wider than the screen: the table scrolls in its own box.
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  await page.screenshot({ path: join(build, 'inspector-phone.png'), fullPage: true });
  // Text that is neither is refused on the page.
  await page.$eval('#paste', (e) => (e.value = 'not *data*'));
  await page.click('#scan');
  assert.equal(await page.$eval('#status', (e) => e.textContent), 'the pasted text is neither hex nor base64');
  assert.deepEqual(problems, []);
  ownFilesOnly(requests);
  await page.close();
  assert.ok(served.every((u) => PAGE_FILES.includes(u)), `served ${served}`);
});
