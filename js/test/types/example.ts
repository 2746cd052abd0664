// SPDX-License-Identifier: MIT
// A typed program against the package's declarations: tsc --strict must
// accept it.
import {
  BK_HEADER_LENGTH, Decoder, Encoder, RuvedazError, checkValue, complete, decode, decodeBk,
  decodeInto, deriveKey, encode, encodeBk, encodeInto, moduleKind, newKey, scan, verify, version,
} from 'ruvedaz';
import type { Finding, ScanResult, Start } from 'ruvedaz';

const bytes: Uint8Array = new TextEncoder().encode('hello');
const { key, seed }: { key: Uint8Array; seed: Uint8Array } = newKey(new Date());
const wire: Uint8Array = encode(bytes, key);
const starts: Start[] = [0, 3n, { position: 1 }, { offset: 1n << 70n }, {}];
for (const s of starts) decode(wire.subarray(1), deriveKey(seed), s);
const out = new Uint8Array(wire.length);
const n: number = encodeInto(out, bytes, key) + decodeInto(out, out, key, { offset: 0 });

const enc = new Encoder(key, { offset: 5 });
const dec = new Decoder(key);
enc.position = 2;
const chunk: Uint8Array = dec.decode(enc.encode(bytes));
dec.reset({ position: 0 });
const copy: Decoder = dec.copy();

const text = new TextEncoder().encode('{"a":"1","c":');
const value: number = checkValue(text);
const ok: boolean = verify(complete(text)) && verify(text, value);
const blob = encodeBk(text, key.subarray(0, 8));
const opened: Uint8Array = decodeBk(blob, { verify: true });

const result: ScanResult = scan(blob, { keys: [key], seedsFrom: Date.now(), format: 'auto' });
const kinds: Array<Finding['kind']> = result.findings.map((f) => f.kind);
const when: string | null = result.findings[0]?.time ?? null;

try {
  decode(wire, new Uint8Array());
} catch (e) {
  if (e instanceof RuvedazError) console.log(e.message);
}
const kind: 'simd' | 'scalar' = moduleKind;
console.log(version, BK_HEADER_LENGTH, n, chunk, copy, ok, opened, kinds, when, kind);
