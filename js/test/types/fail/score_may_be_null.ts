// SPDX-License-Identifier: MIT
// expect: TS18047
import { scan } from 'ruvedaz';
for (const f of scan(new Uint8Array(1)).findings) console.log(f.score.toFixed(2));
