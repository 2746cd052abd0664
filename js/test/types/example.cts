// SPDX-License-Identifier: MIT
// A typed CommonJS program: require() gives init(), and what it resolves to
// has the types of the ES module.
import ruvedaz = require('ruvedaz');

async function main(): Promise<void> {
  const rz = await ruvedaz.init();
  const { key, seed } = rz.newKey();
  const back: Uint8Array = rz.decode(rz.encode('hello', key), rz.deriveKey(seed));
  const found: Array<number | null> = rz.scan(back, { since: '2026-01-01' }).findings.map((f) => f.frame);
  console.log(rz.toHex(back), found);
}

void main();
