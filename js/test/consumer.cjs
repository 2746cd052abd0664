// SPDX-License-Identifier: MIT
// The same program in a CommonJS project: require('ruvedaz') gives init(),
// which resolves to the package; then the same known-answer check.
'use strict';

const ruvedaz = require('ruvedaz');

(async () => {
  const rz = await ruvedaz.init();
  if ((await ruvedaz.init()) !== rz) throw new Error('init() loaded the package twice');
  const { checkKnownAnswers } = await import('./known_answer_check.mjs');
  console.log(checkKnownAnswers(rz, process.argv[2]));
})().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
