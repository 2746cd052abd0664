// SPDX-License-Identifier: MIT
// Builds the self-contained inspector page: inspector.html with its worker,
// the package's index.js and both WebAssembly modules inside it, so that it
// runs opened from a file: URL (browsers load no module from there) and
// can be mailed or kept on a stick. Its content security policy allows
// Blob URLs alone, which the page makes from what it carries: no request.
//
//   node inline-page.mjs <source js/src> <package dir> <output .html>
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [src, pkg, out] = process.argv.slice(2);
if (!out) throw new Error('usage: node inline-page.mjs <source js/src> <package dir> <output .html>');

let page = readFileSync(join(src, 'inspector.html'), 'utf8');

function replaceOnce(text, from, to) {
  const at = text.indexOf(from);
  if (at < 0 || text.indexOf(from, at + 1) >= 0) throw new Error(`inspector.html must hold ${JSON.stringify(from)} once`);
  return text.slice(0, at) + to + text.slice(at + from.length);
}

page = replaceOnce(
  page,
  "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; worker-src 'self'; connect-src 'self';",
  "script-src 'unsafe-inline' 'wasm-unsafe-eval' blob:; worker-src blob:; connect-src 'none';",
);

// Script data: what would end the element early, or put the parser into
// its escaped states, cannot be carried as it is.
function scriptData(name, text) {
  if (/<\/script|<!--/i.test(text)) throw new Error(`${name} holds </script or <!--, which cannot go inline`);
  return text;
}

const carried = [
  ['text/plain', 'inline-worker', scriptData('inspector-worker.js', readFileSync(join(src, 'inspector-worker.js'), 'utf8'))],
  ['text/plain', 'inline-index', scriptData('index.js', readFileSync(join(pkg, 'index.js'), 'utf8'))],
  ['application/octet-stream', 'inline-simd', readFileSync(join(pkg, 'ruvedaz-simd.wasm')).toString('base64')],
  ['application/octet-stream', 'inline-scalar', readFileSync(join(pkg, 'ruvedaz.wasm')).toString('base64')],
];
const inline = carried.map(([type, id, text]) => `<script type="${type}" id="${id}">${text}</script>\n`).join('');
page = replaceOnce(page, '<script type="module">', `${inline}<script type="module">`);
writeFileSync(out, page);
