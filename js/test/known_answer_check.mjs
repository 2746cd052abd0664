// SPDX-License-Identifier: MIT
// The known-answer check of a package user, one for the ES and the
// CommonJS consumer: all six functions against the known answers of the C
// library's tests (tests/vectors/known_answers.h, whose path is given), and
// a KeySeed made after 2038. Throws on the first wrong answer.
import assert from 'node:assert/strict';

import { readKnownAnswers } from './known_answers.mjs';

export function checkKnownAnswers(rz, header) {
  const KNOWN = readKnownAnswers(header);
  const A = KNOWN.arrays;
  const eq = (a, b, what) => assert.ok(Buffer.from(a).equals(Buffer.from(b)), what);

  eq(rz.encode(A.kStreamPlain, A.kStreamKey), A.kStreamCipher, 'QX_encodeSendData');
  eq(rz.decode(A.kStreamCipher, A.kStreamKey), A.kStreamPlain, 'QX_decodeRecvData');
  for (const v of KNOWN.keys) {
    eq(rz.deriveKey(v.seed), v.key, `QX_getKey from ${v.name}`);
    eq(rz.newKey(new Date(v.unixTime * 1000)).seed, v.seed, `QX_getKey at ${v.name}`);
  }
  for (const v of KNOWN.chk) {
    const done = rz.complete(v.text);
    assert.equal(rz.checkValue(v.text), v.value, `check value: ${v.name}`);
    assert.equal(rz.verify(done), true, `QX_checkChkValue: ${v.name}`);
  }
  eq(rz.encodeBk(KNOWN.chk[0].text, A.kBkKey), A.kBkBlob, 'QX_encodeBkData');
  eq(rz.decodeBk(A.kBkBlob), rz.complete(KNOWN.chk[0].text), 'QX_decodeBkData');

  // 2040-02-29 12:34:56 UTC, a Wednesday: year 140, day of year 59, month 1.
  const after2038 = rz.newKey(new Date('2040-02-29T12:34:56Z'));
  eq(after2038.seed, [0, 8, 140, 59, 3, 1, 29, 12, 34, 56], 'a KeySeed after 2038');
  eq(rz.deriveKey(after2038.seed), after2038.key, 'its key');
  return `ruvedaz ${rz.version} (${rz.moduleKind}): all six functions give the known answers`;
}
