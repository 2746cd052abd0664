// SPDX-License-Identifier: MIT
// What the package's tests share: the package under test (from the build
// tree, or RUVEDAZ_JS_PACKAGE), and the known answers of the C library's
// tests, read from tests/vectors/known_answers.h itself.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const packageDir = process.env.RUVEDAZ_JS_PACKAGE;
export const sourceDir = process.env.RUVEDAZ_SOURCE_DIR;
if (!packageDir || !sourceDir) throw new Error('RUVEDAZ_JS_PACKAGE and RUVEDAZ_SOURCE_DIR must be set (ctest sets them)');

export const rz = await import(pathToFileURL(join(packageDir, 'index.js')).href);

export const bytes = (...values) => Uint8Array.from(values);
export const text = (s) => new TextEncoder().encode(s);
export const str = (b) => new TextDecoder('latin1').decode(b);

// C initialisers: numbers (hex or decimal, with a sign), character literals
// and strings, each turned into a byte or a string.
function value(token) {
  token = token.trim();
  if (/^'.'$/.test(token)) return token.charCodeAt(1);
  if (/^\(?-?\d/.test(token) || /^0x/i.test(token)) {
    // "(-2147483647 - 1)"
    const m = token.match(/^\((-?\d+)\s*-\s*(\d+)\)$/);
    if (m) return Number(m[1]) - Number(m[2]);
    return Number(token);
  }
  if (token.startsWith('"')) return JSON.parse(token);
  return token; // a name
}

// Splits the top level of a brace list at its commas.
function split(body) {
  const parts = [];
  let depth = 0;
  let inString = false;
  let cur = '';
  for (let i = 0; i < body.length; i++) {
    const c = body[i];
    if (inString) {
      cur += c;
      if (c === '\\') cur += body[++i];
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    if (c === '{' || c === '(') depth++;
    if (c === '}' || c === ')') depth--;
    if (c === ',' && depth === 0) {
      parts.push(cur);
      cur = '';
    } else {
      cur += c;
    }
  }
  if (cur.trim() !== '') parts.push(cur);
  return parts.map((p) => p.trim());
}

function parse(item) {
  if (item.startsWith('{')) return split(item.slice(1, item.lastIndexOf('}'))).map(parse);
  return value(item);
}

function readKnownAnswers() {
  const src = readFileSync(join(sourceDir, 'tests/vectors/known_answers.h'), 'utf8')
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/\/\/.*$/gm, '');
  const arrays = {};
  const tables = {};
  for (const m of src.matchAll(/static const (\w+) (\w+)\[\] = (\{[\s\S]*?\});/g)) {
    const [, type, name, body] = m;
    const parsed = parse(body);
    if (type === 'uint8_t') arrays[name] = Uint8Array.from(parsed);
    else tables[name] = parsed;
  }
  const resolve = (v) => (typeof v === 'string' && v in arrays ? arrays[v] : v);
  return {
    arrays,
    keys: tables.kKeyVectors.map(([name, unixTime, seed, keyBuf, terminatorAt]) => ({
      name,
      unixTime,
      seed: Uint8Array.from(seed),
      key: Uint8Array.from(keyBuf).slice(0, 12),
      terminatorAt,
    })),
    chk: tables.kChkVectors.map(([name, t, len, v, completion, newLen]) => ({
      name,
      text: resolve(t).slice(0, len),
      value: v,
      completion,
      newLen,
    })),
  };
}

export const KNOWN = readKnownAnswers();
