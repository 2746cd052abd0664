// SPDX-License-Identifier: MIT
// ruvedaz for CommonJS: `const rz = await require('ruvedaz').init()` gives
// the module that index.d.ts declares.
export function init(): Promise<typeof import('./index.js', { with: { 'resolution-mode': 'import' } })>;
