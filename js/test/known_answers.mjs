// SPDX-License-Identifier: MIT
// The known answers of the C library's tests, read from
// tests/vectors/known_answers.h itself (the one copy of them).
import { readFileSync } from 'node:fs';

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

export function readKnownAnswers(file) {
  const src = readFileSync(file, 'utf8')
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

