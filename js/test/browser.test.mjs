// SPDX-License-Identifier: MIT
// The inspector page in headless Chromium (Debian's, driven by
// puppeteer-core): the package's page served from the package folder on
// 127.0.0.1 by a server that stops by itself, and the self-contained page
// opened from a file: URL. Files are dropped on it and text pasted; the
// findings, the picture, the table's sorting and filters, the errors and
// the scan in its worker (progress, Cancel, a page that answers input
// meanwhile) are read from the DOM; no console error, no request but the
// page's own files; axe-core's rules pass. Screenshots at desktop and phone
// width go into the build tree.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { BLOB_TEXT, CLIENT_FLOW, MESSAGE_TEXT, SERVER_FLOW, conversation, pcap, pcapng } from './captures.mjs';
import { packageDir, rz, str, text } from './support.mjs';

const build = process.env.RUVEDAZ_JS_BUILD;
const work = join(build, 'browser-test');
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const require = createRequire(join(build, 'tools', 'package.json'));
const puppeteer = require('puppeteer-core');
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const PAGE_FILES = ['/inspector.html', '/inspector-worker.js', '/index.js', '/ruvedaz-simd.wasm'];
const served = [];

// The package's files, nothing else; 127.0.0.1 only, closed after the
// tests, and in any case after three minutes.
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
const stopper = setTimeout(() => server.close(), 180000);
stopper.unref();

// The self-contained page, away from the package's other files.
const standalone = join(work, 'standalone', 'inspector-standalone.html');
mkdirSync(join(work, 'standalone'));
copyFileSync(join(packageDir, 'inspector-standalone.html'), standalone);
const standaloneUrl = pathToFileURL(standalone).href;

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

// A page that records its console errors and every request it makes, the
// worker's included.
async function openPage(url, width, height) {
  const page = await browser.newPage();
  const problems = [];
  const requests = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('request', (r) => requests.push(r.url()));
  page.on('workercreated', (w) => w.client.on('Network.requestWillBeSent', (e) => requests.push(e.request.url)));
  await page.setViewport({ width, height });
  await page.goto(url);
  await page.waitForSelector('body[data-ready=true]');
  return { page, problems, requests };
}

const served_page = (width, height) => openPage(`${origin}/inspector.html`, width, height);

// The page's own files alone; the worker's requests for the package and
// the module are among those seen, so that a request the worker made
// elsewhere would be too.
function ownFilesOnly(requests) {
  assert.ok(requests.includes(`${origin}/ruvedaz-simd.wasm`), `requests ${requests}`);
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

// Raw bytes: the seed, its message, a blob, and a message under the seed's
// key whose check value is wrong.
const badText = rz.complete(text('{"user":"bob","note":"the south door is open until six","c":'));
badText[badText.length - 2] ^= 1;
const raw = new Uint8Array([
  ...text('noise '), ...conv.seed, ...conv.message, ...text('..'), ...conv.blob, ...text('..'), ...rz.encode(badText, conv.key),
]);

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

// Waits for the n-th scan of the page to end.
const scanned = (page, n) => page.waitForSelector(`body[data-scanned="${n}"]`, { timeout: 60000 });

const rows = (page) =>
  page.$$eval('#findings tbody tr', (trs) => trs.map((tr) => [...tr.cells].slice(0, 7).map((c) => c.textContent)));
const summary = (page) => page.$eval('#summary', (e) => e.textContent);

// axe-core's rules on the page as it is; the violations, by rule.
async function axeViolations(page) {
  await page.evaluate(axeSource);
  const r = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

const seedTime = '2041-03-04T05:06:07Z UTC';
const CAPTURE_ROWS = [
  ['seed', `${CLIENT_FLOW}, frame 4, offset 0`, seedTime],
  ['message', `${CLIENT_FLOW}, frame 5, offset 10`, 'verified'],
  ['blob', `${SERVER_FLOW}, frame 7, offset 0`, 'verified'],
];

test('a dropped capture: findings, picture, decoded text, by keyboard; axe finds nothing', async () => {
  const { page, problems, requests } = await served_page(1100, 900);
  assert.match(await page.$eval('#local-only', (e) => e.textContent), /Nothing leaves this machine/);
  await dropFile(page, capture, 'conversation.pcapng');
  await scanned(page, 1);
  assert.deepEqual((await rows(page)).map((r) => [r[1], r[2], r[5]]), CAPTURE_ROWS);
  assert.match((await rows(page))[0][4], new RegExp(`^${Buffer.from(conv.key).toString('hex')} `));
  assert.equal(await summary(page), '3 findings: 1 seed, 1 blob, 1 message, 0 not verified in a capture of 8 frames.');
  // The preview column holds the decoded text's start.
  assert.equal((await rows(page))[1][6], str(rz.complete(text(MESSAGE_TEXT))).slice(0, 120));
  // The message is shown first, as text and as hex.
  assert.equal(await page.$eval('#text', (e) => e.textContent), str(rz.complete(text(MESSAGE_TEXT))));
  assert.match(await page.$eval('#hex', (e) => e.textContent), /^00000000  7b 22 75 73 65 72 22/);
  assert.deepEqual(await page.$$eval('tr[aria-current=true]', (t) => t.map((r) => r.id)), ['finding-1']);
  // The picture: a lane per flow along frames 1 to 8; a click on the
  // blob's mark, at frame 7 in the second lane, opens it.
  assert.equal(await page.$eval('#picture-axis', (e) => e.textContent), 'Frames 1 to 8 of the capture, one lane per flow.');
  const { box, width } = await page.$eval('#picture', (c) => ({ box: c.getBoundingClientRect().toJSON(), width: c.clientWidth }));
  await page.mouse.click(box.x + 12 + (6 / 7) * (width - 24), box.y + 34 + 24);
  assert.equal(await page.$eval('#detail-title', (e) => e.textContent), 'Finding 3: blob');
  assert.equal(await page.$eval('#text', (e) => e.textContent), str(rz.complete(text(BLOB_TEXT))));
  // A click where no mark is changes nothing.
  await page.mouse.click(box.x + width / 2, box.y + 24);
  assert.equal(await page.$eval('#detail-title', (e) => e.textContent), 'Finding 3: blob');
  assert.deepEqual(await axeViolations(page), []);
  await page.screenshot({ path: join(build, 'inspector.png'), fullPage: true });
  // By keyboard: to the message's button, Enter.
  await page.focus('#finding-1 button');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#text', (e) => e.textContent), str(rz.complete(text(MESSAGE_TEXT))));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'detail-title');
  assert.deepEqual(problems, []);
  ownFilesOnly(requests);
  await page.close();
});

test('the table sorted by column and filtered by kind, verified and flow', async () => {
  const { page, problems } = await served_page(1100, 900);
  await dropFile(page, raw, 'raw.bin');
  await scanned(page, 1);
  assert.equal(await summary(page), `4 findings: 1 seed, 1 blob, 2 messages, 1 not verified in ${raw.length} bytes.`);
  assert.equal(await page.$eval('#picture-axis', (e) => e.textContent), `Offsets 0 to ${raw.length} of the data.`);
  // The bar along the offsets: a click on the last message's mark opens it.
  const { box, width } = await page.$eval('#picture', (c) => ({ box: c.getBoundingClientRect().toJSON(), width: c.clientWidth }));
  const lastOffset = raw.length - badText.length;
  await page.mouse.click(box.x + 12 + (lastOffset / raw.length) * (width - 24), box.y + 24);
  assert.equal(await page.$eval('#detail-head', (e) => e.textContent).then((t) => t.split(',')[0]), `offset ${lastOffset}`);
  assert.equal(await page.$eval('#detail-title', (e) => e.textContent), 'Finding 4: message');
  const order = async () => (await rows(page)).map((r) => r[0]);
  const sortBy = (column) => page.click(`th[data-sort=${column}] button`);
  const filter = (id, value) => page.select(`#filter-${id}`, value);
  assert.deepEqual(await order(), ['1', '2', '3', '4']);
  // Each step: what to do, then the numbers of the rows shown.
  const steps = [
    [() => sortBy('length'), ['1', '3', '2', '4']],
    [() => sortBy('length'), ['4', '2', '3', '1']],
    [() => sortBy('kind'), ['1', '3', '2', '4']],
    [() => sortBy('verified'), ['2', '3', '4', '1']],
    [() => sortBy('index'), ['1', '2', '3', '4']],
    [() => filter('kind', 'message'), ['2', '4']],
    [() => filter('verified', 'no'), ['4']],
    [() => filter('kind', ''), ['4']],
    [() => filter('verified', 'yes'), ['2', '3']],
    [() => filter('verified', ''), ['1', '2', '3', '4']],
  ];
  for (const [step, expected] of steps) {
    await step();
    assert.deepEqual(await order(), expected, `after ${step}`);
  }
  assert.equal(await page.$eval('th[data-sort=index]', (e) => e.getAttribute('aria-sort')), 'ascending');
  // Raw bytes have no flows to filter by.
  assert.equal(await page.$eval('#flow-filter', (e) => e.hidden), true);
  // A capture's flows: the filter offers each.
  await dropFile(page, capture, 'conversation.pcapng');
  await scanned(page, 2);
  assert.deepEqual(await page.$$eval('#filter-flow option', (o) => o.map((e) => e.value)), ['', CLIENT_FLOW, SERVER_FLOW]);
  await filter('flow', SERVER_FLOW);
  assert.deepEqual((await rows(page)).map((r) => r[1]), ['blob']);
  assert.equal(await page.$eval('#shown', (e) => e.textContent), '1 finding matches the filters.');
  assert.deepEqual(problems, []);
  await page.close();
});

test('pasted text, keys and seeds: the data scanned, or an error that says where', async () => {
  const { page, problems } = await served_page(1100, 900);
  const hexText = Buffer.from(conv.message).toString('hex');
  const b64 = Buffer.from(conv.message).toString('base64');
  const keyHex = Buffer.from(conv.key).toString('hex');
  const seedHex = Buffer.from(conv.seed).toString('hex');
  // [pasted, encoding, keys, seeds, the status after Scan, or null when the
  // message is found]
  const cases = [
    [hexText.replace(/(..)/g, '$1 '), 'auto', keyHex, '', null],
    [`0x${hexText.slice(0, 20)}\n0x${hexText.slice(20)}`, 'hex', keyHex, '', null],
    [b64, 'auto', '', seedHex, null],
    [b64.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, ''), 'base64', keyHex, '', null],
    [hexText.slice(1), 'auto', keyHex, '', `the pasted text has an odd number of hex digits (${hexText.length - 1}): a byte is two`],
    ['00 08 7e 6', 'hex', '', '', 'the pasted text has an odd number of hex digits (7): a byte is two'],
    ['00 08\n7g 61', 'hex', '', '', "the pasted text is not hex: 'g' at line 2, column 2 is not a hex digit"],
    ['not *data*', 'auto', '', '', "the pasted text is neither hex nor base64: 'n' at line 1, column 1 is not a hex digit, and '*' at line 1, column 5 is not a base64 character"],
    ['AAh+YQ=\u00e9', 'base64', '', '', "the pasted text is not base64: '\u00e9' at line 1, column 8 is not a base64 character"],
    ['AAh+YQ==AA', 'base64', '', '', "the pasted text is not base64: '=' at line 1, column 7 is padding before the end"],
    ['AAh+Y', 'auto', '', '', 'the pasted text is neither hex nor base64: \'h\' at line 1, column 3 is not a hex digit, and 5 base64 characters are not a whole number of bytes'],
    [hexText, 'auto', `${keyHex}\n\n0102zz`, '', "keys, line 3 is not hex: 'z' at column 5 is not a hex digit"],
    [hexText, 'auto', '0x', '', 'keys, line 1: no hex digits'],
    [hexText, 'auto', '', `${seedHex}\n${seedHex.slice(2)}`, 'seeds, line 2: a KeySeed is 10 bytes, this line has 9'],
  ];
  for (const [pasted, encoding, keys, seeds, expected] of cases) {
    await page.$eval('#paste', (e, v) => (e.value = v), pasted);
    await page.$eval(`input[name=enc][value=${encoding}]`, (e) => e.click());
    await page.$eval('#keys', (e, v) => (e.value = v), keys);
    await page.$eval('#seeds', (e, v) => (e.value = v), seeds);
    const before = await page.evaluate(() => Number(document.body.dataset.scanned ?? 0));
    await page.click('#scan');
    const name = JSON.stringify(pasted);
    if (expected === null) {
      await scanned(page, before + 1);
      const [row] = await rows(page);
      assert.deepEqual([row[1], row[2], row[5]], ['message', 'offset 0', 'verified'], name);
      assert.equal(await page.$eval('#text', (e) => e.textContent), str(rz.complete(text(MESSAGE_TEXT))), name);
    } else {
      assert.equal(await page.$eval('#status', (e) => e.textContent), expected, name);
      assert.equal(await page.$eval('#status', (e) => e.className), 'error', name);
    }
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('a damaged capture: a warning above the findings before the damage', async () => {
  const { page, problems } = await served_page(1100, 900);
  const file = pcap(conv.frames);
  await dropFile(page, file.subarray(0, file.length - 5), 'cut.pcap');
  await scanned(page, 1);
  const warning = await page.$eval('#warning', (e) => ({ hidden: e.hidden, role: e.getAttribute('role'), text: e.textContent }));
  assert.deepEqual(warning, {
    hidden: false,
    role: 'alert',
    text: 'Damaged capture: frame 8: damaged capture, reading stopped: a record is cut short. The findings before that point are shown.',
  });
  const [w, table] = await page.$$eval('#warning, #findings', (es) => es.map((e) => e.getBoundingClientRect().top));
  assert.ok(w < table);
  assert.deepEqual((await rows(page)).map((r) => r[1]), ['seed', 'message', 'blob']);
  // The pcap's frames have times, one second apart: the picture is drawn
  // along them.
  const utc = (frame) => new Date((2240000000 + frame - 1) * 1000).toISOString().replace('.000', '');
  assert.equal(await page.$eval('#picture-axis', (e) => e.textContent), `The capture's time, ${utc(1)} to ${utc(7)}, one lane per flow.`);
  // A whole capture after it: the warning goes.
  await dropFile(page, capture, 'conversation.pcapng');
  await scanned(page, 2);
  assert.equal(await page.$eval('#warning', (e) => e.hidden), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a capture begun after its seed: the keys of its time, shown and editable, or off", async () => {
  const { page, problems } = await served_page(1100, 900);
  // The seed was made an hour before the first frame and is not in the
  // capture, which holds the message, the blob and the end, one second
  // apart from 2240000000.
  const late = conversation(new Date((2240000000 - 3600) * 1000));
  const file = pcap(late.frames.slice(4));
  const keyed = (r) => [r[1], r[2], r[4].replace(/^[0-9a-f]+ /, ''), r[5]];
  const blobRow = ['blob', `${SERVER_FLOW}, frame 3, offset 0`, '(in the blob)', 'verified'];
  const fields = () => page.$$eval('#window-start, #window-end', (es) => es.map((e) => e.value));
  const used = () => page.$eval('#window-used', (e) => e.textContent);
  const statusText = () => page.$eval('#status', (e) => [e.textContent, e.className]);
  assert.equal(await page.$eval('#window-on', (e) => e.checked), true);
  assert.deepEqual(await fields(), ['', '']);
  await dropFile(page, file, 'late.pcap');
  await scanned(page, 1);
  // Many seconds of the day before give the message's key.
  const many = '(time: 13 seconds give this key, 2040-12-24T17:06:50Z to 2040-12-24T21:38:00Z UTC)';
  assert.deepEqual((await rows(page)).map(keyed), [['message', `${CLIENT_FLOW}, frame 1, offset 0`, many, 'verified'], blobRow]);
  assert.match(await page.$eval('#detail-head', (e) => e.textContent), new RegExp(`, key [0-9a-f]{24} \\${many.slice(0, -1)}\\), verified$`));
  assert.deepEqual(await fields(), ['2040-12-23T22:13:20Z', '2040-12-24T22:13:23Z']);
  assert.equal(await used(), "The keys of every second from 2040-12-23T22:13:20Z to 2040-12-24T22:13:23Z were tried, the capture's own window.");
  assert.deepEqual(await axeViolations(page), []);
  // Each step: the option, the two times (null: as they are), the data
  // (the capture dropped, or the message alone pasted), then the rows and
  // the window tried, or the status of a refusal.
  const one = '(time: 2040-12-24T21:13:20Z UTC)';
  const message = Buffer.from(late.message).toString('hex');
  const steps = [
    [false, null, null, null, [blobRow], 'No keys of a time were tried: the option is off.'],
    [true, 'yesterday', '2040-12-24', null, "the window start: a UTC time is YYYY-MM-DD[THH:MM[:SS]] or seconds since 1970, got 'yesterday'"],
    [true, '2040-12-24', '2040-12-24T24:00', null, "the window end: a UTC time is YYYY-MM-DD[THH:MM[:SS]] or seconds since 1970, got '2040-12-24T24:00'"],
    [true, '2040-12-24T21:13', '', null, "the window end is empty: give both times, or neither for the capture's own window"],
    [true, '2040-12-10', '2040-12-24', null, 'the key window is 1209601 seconds long; at most 691200 (8 days) are tried'],
    [true, '2040-12-24T21:13', '2040-12-24T21:14', null,
      [['message', `${CLIENT_FLOW}, frame 1, offset 0`, one, 'verified'], blobRow],
      'The keys of every second from 2040-12-24T21:13:00Z to 2040-12-24T21:14:00Z were tried.'],
    [true, '', '', message, [], 'No keys of a time were tried: raw bytes get them only when both times are filled.'],
    [true, '2239996380', '2239996440', message, [['message', 'offset 0', one, 'verified']],
      'The keys of every second from 2040-12-24T21:13:00Z to 2040-12-24T21:14:00Z were tried.'],
  ];
  for (const [on, start, end, pasted, expected, usedText] of steps) {
    const name = JSON.stringify([on, start, end, pasted !== null]);
    if ((await page.$eval('#window-on', (e) => e.checked)) !== on) await page.click('#window-on');
    assert.equal(await page.$eval('#window-start', (e) => e.disabled), !on, name);
    if (start !== null) {
      // Typed as a user would, over what is there.
      for (const [id, value] of [['#window-start', start], ['#window-end', end]]) {
        await page.click(id, { clickCount: 3 });
        await page.keyboard.press('Backspace');
        if (value) await page.type(id, value);
      }
    }
    await page.$eval('#paste', (e, v) => (e.value = v), pasted ?? '');
    const before = await page.evaluate(() => Number(document.body.dataset.scanned ?? 0));
    await page.click('#scan');
    if (typeof expected === 'string') {
      await page.waitForFunction(() => document.body.dataset.scanning !== 'true');
      assert.deepEqual(await statusText(), [expected, 'error'], name);
      continue;
    }
    await scanned(page, before + 1);
    assert.deepEqual((await rows(page)).map(keyed), expected, name);
    assert.equal(await used(), usedText, name);
    // The times the user typed stay as they are.
    if (start) assert.deepEqual(await fields(), [start, end], name);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('a hostile file scans in the worker: the page answers input, Cancel stops it, progress moves', async () => {
  const { page, problems, requests } = await served_page(1100, 900);
  // 52,000 seeds back to back, one second apart, four times over: long
  // enough a scan to act in it on any machine.
  const seeds = new Uint8Array(4 * 52000 * 10);
  for (let i = 0; i < 52000; i++) seeds.set(rz.newKey(new Date(Date.UTC(2030, 0, 1) + i * 1000)).seed, i * 10);
  for (let copy = 1; copy < 4; copy++) seeds.copyWithin(copy * 520000, 0, 520000);
  await dropFile(page, seeds, 'seeds.bin');
  await page.waitForFunction(() => document.querySelectorAll('#findings tbody tr').length > 0, { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.body.dataset.scanning), 'true');
  // Mid-scan the page takes typing and draws frames.
  await page.type('#keys', '0a0b');
  assert.equal(await page.$eval('#keys', (e) => e.value), '0a0b');
  assert.ok(await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(true)))));
  assert.match(await page.$eval('#status', (e) => e.textContent), /^Scanning: [\d.]+ of 1\.98 MiB, \d+ findings so far…$/);
  assert.ok((await page.$eval('#progress', (e) => e.value)) > 0);
  assert.match(await summary(page), /^\d+ findings?: \d+ seeds?, 0 blobs, 0 messages, 0 not verified so far\.$/);
  await page.click('#cancel');
  assert.equal(await page.evaluate(() => document.body.dataset.scanning), 'false');
  assert.match(await page.$eval('#status', (e) => e.textContent), /^Cancelled at \d+ %; the \d+ findings so far are shown\.$/);
  assert.equal(await page.$eval('#progress-box', (e) => e.hidden), true);
  const kept = (await rows(page)).length;
  assert.ok(kept > 0);
  // A fresh worker takes the next scan: 12 MiB of zeros with the message
  // at the end, under its key; the bar moves through the pieces read.
  await page.waitForSelector('body[data-ready=true]');
  await page.$eval('#keys', (e, v) => (e.value = v), Buffer.from(conv.key).toString('hex'));
  await page.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => window.seen.push(document.getElementById('progress').value)).observe(
      document.getElementById('progress'),
      { attributes: true, attributeFilter: ['value'] },
    );
  });
  const big = new Uint8Array((12 << 20) + conv.message.length);
  big.set(conv.message, 12 << 20);
  writeFileSync(join(work, 'big.bin'), big);
  await (await page.$('#file')).uploadFile(join(work, 'big.bin'));
  await scanned(page, 1);
  const seen = await page.evaluate(() => window.seen);
  assert.ok(seen.filter((v) => v > 0 && v < 1000).length >= 2, `progress ${seen}`);
  assert.deepEqual((await rows(page)).map((r) => [r[1], r[2], r[5]]), [['message', `offset ${12 << 20}`, 'verified']]);
  // A file dropped during a scan takes its place.
  await dropFile(page, seeds, 'seeds.bin');
  await page.waitForFunction(() => document.body.dataset.scanning === 'true' && document.querySelectorAll('#findings tbody tr').length > 0);
  await dropFile(page, capture, 'conversation.pcapng');
  await scanned(page, 2);
  assert.deepEqual((await rows(page)).map((r) => [r[1], r[2], r[5]]), CAPTURE_ROWS);
  assert.deepEqual(problems, []);
  ownFilesOnly(requests);
  await page.close();
});

test('the self-contained page from a file: URL, at phone width: no request, findings in view', async () => {
  const { page, problems, requests } = await openPage(standaloneUrl, 390, 844);
  // The policy: Blob URLs for the worker and the package, nothing else.
  const csp = await page.$eval('meta[http-equiv=Content-Security-Policy]', (e) => e.content);
  assert.match(csp, /default-src 'none'/);
  assert.match(csp, /connect-src 'none'/);
  assert.doesNotMatch(csp, /'self'/);
  // It holds: a fetch and an image from the test's server are refused, in
  // the page and in a worker: the server never sees them.
  const probe = `${origin}/csp-probe.html`;
  const refused = await page.evaluate(async (url) => {
    const fetched = await fetch(url, { mode: 'no-cors' }).then(() => 'fetched', () => 'refused');
    const image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('refused');
      img.src = url;
    });
    const inWorker = await new Promise((resolve) => {
      const src = `fetch(${JSON.stringify(url)}, { mode: 'no-cors' }).then(() => postMessage('fetched'), () => postMessage('refused'))`;
      const w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
      w.onmessage = (e) => resolve(e.data);
    });
    return [fetched, image, inWorker];
  }, probe);
  assert.deepEqual(refused, ['refused', 'refused', 'refused']);
  assert.ok(!served.includes('/csp-probe.html'));
  // The browser reports what it refused as console errors.
  problems.length = 0;
  await dropFile(page, capture, 'conversation.pcapng');
  await scanned(page, 1);
  assert.deepEqual((await rows(page)).map((r) => [r[1], r[2], r[5]]), CAPTURE_ROWS);
  // The summary and the first finding are on the screen when the scan ends.
  const inView = await page.evaluate(() =>
    ['summary', 'finding-0'].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    }),
  );
  assert.deepEqual(inView, [true, true]);
  // Nothing wider than the screen: the table scrolls in its own box.
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  assert.deepEqual(await axeViolations(page), []);
  await page.screenshot({ path: join(build, 'inspector-phone.png') });
  // A file chosen with the file input is scanned as a dropped one; what
  // was pasted is cleared, so that the file counts.
  await page.$eval('#paste', (e) => (e.value = 'ab'));
  await (await page.$('#file')).uploadFile(join(work, 'conversation.pcapng'));
  await scanned(page, 2);
  assert.equal(await page.$eval('#paste', (e) => e.value), '');
  assert.equal((await rows(page)).length, 3);
  assert.deepEqual(problems, []);
  for (const url of requests)
    assert.ok(url === standaloneUrl || url === probe || url.startsWith('blob:') || url.startsWith('data:'), url);
  await page.close();
  assert.ok(served.every((u) => PAGE_FILES.includes(u)), `served ${served}`);
});
