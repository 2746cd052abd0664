// SPDX-License-Identifier: MIT
// The inspector page's scan, off the page's thread: the page stays
// responsive however long the scan takes, and Cancel ends this worker.
// A classic script, which loads the package with import().
//
// From the page: { type: 'init', inline? } once, where inline, in the
// self-contained page, holds the package's index.js as text and both
// modules' bytes; then { type: 'scan', file | bytes, options }.
// To the page: { type: 'ready', version, moduleKind }, then per scan
// { type: 'findings', findings } and { type: 'progress', done, total, pass }
// as it goes, and { type: 'done', result, ms } or { type: 'error', message }.

let rz = null;

// Findings go to the page at most every this many milliseconds, so that
// thousands of them cost it a few messages.
const FLUSH_MS = 100;

async function load(inline) {
  if (!inline) return import('./index.js');
  // The package reads its module from this global instead of fetching it,
  // and is imported from a Blob URL made here: no request is made.
  globalThis.ruvedazInlineModules = inline.modules;
  const url = URL.createObjectURL(new Blob([inline.index], { type: 'text/javascript' }));
  try {
    return await import(url);
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function scan({ file, bytes, options }) {
  const data = bytes ?? new Uint8Array(await file.arrayBuffer());
  let batch = [];
  let last = performance.now();
  let progress = { done: 0, total: data.length, pass: 1 };
  const flush = (force) => {
    const now = performance.now();
    if (!force && now - last < FLUSH_MS) return;
    last = now;
    if (batch.length > 0) postMessage({ type: 'findings', findings: batch });
    batch = [];
    postMessage({ type: 'progress', ...progress });
  };
  const t0 = performance.now();
  const result = rz.scan(data, {
    ...options,
    onFinding: (f) => {
      batch.push(f);
      // Raw bytes are scanned in offset order: a finding shows how far the
      // scan is between the reports of the pieces read.
      if (!f.flow && progress.pass === 1 && f.offset > progress.done) progress = { ...progress, done: f.offset };
      flush(false);
    },
    // At most one a piece of 4 MiB: each goes to the page.
    onProgress: (p) => {
      progress = p;
      flush(true);
    },
  });
  progress = { done: data.length, total: data.length, pass: progress.pass };
  flush(true);
  const { findings, ...rest } = result;
  postMessage({ type: 'done', result: { ...rest, length: data.length, count: findings.length }, ms: performance.now() - t0 });
}

onmessage = async (e) => {
  const m = e.data;
  try {
    if (m.type === 'init') {
      rz = await load(m.inline);
      postMessage({ type: 'ready', version: rz.version, moduleKind: rz.moduleKind });
    } else if (m.type === 'scan') {
      await scan(m);
    }
  } catch (err) {
    postMessage({ type: 'error', message: err?.message ?? String(err) });
  }
};
