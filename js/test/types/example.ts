// SPDX-License-Identifier: MIT
// A typed program against the package's declarations: tsc --strict must
// accept it.
import {
  BK_HEADER_LENGTH, Decoder, Encoder, RuvedazError, checkValue, complete, decode, decodeBk,
  decodeInto, deriveKey, encode, encodeBk, encodeInto, fromHex, moduleKind, newKey, scan, toHex, verify,
  version,
} from 'ruvedaz';
import type { Finding, FindingJson, ScanResult, Start } from 'ruvedaz';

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
const fromString: boolean = verify(complete('{"a":"1","c":')) && checkValue('{"c":') === checkValue(new TextEncoder().encode('{"c":'));
const sameKey: Uint8Array = fromHex(toHex(key));
const opened: Uint8Array = decodeBk(blob, { verify: true });

const result: ScanResult = scan(blob, { keys: [key], since: '2026-01-01', until: Date.now(), format: 'auto' });
scan(blob, { seedsFrom: new Date(), maxFindingLen: 4096 }); // the old names
const kinds: Array<Finding['kind']> = result.findings.map((f) => f.kind);
const when: string | null = result.findings[0]?.time ?? null;
const scores: number[] = result.findings.map((f) => f.score ?? 0);
const json: FindingJson[] = result.findings.map((f) => f.toJSON());
const line: string = JSON.stringify(result.findings[0]);

try {
  decode(wire, new Uint8Array());
} catch (e) {
  if (e instanceof RuvedazError) console.log(e.message);
}
const kind: 'simd' | 'scalar' = moduleKind;
console.log(version, BK_HEADER_LENGTH, n, chunk, copy, ok, opened, kinds, when, kind, fromString, sameKey,
  scores, json, line);
