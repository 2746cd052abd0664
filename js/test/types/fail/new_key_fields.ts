// SPDX-License-Identifier: MIT
// expect: TS2551
import { newKey } from 'ruvedaz';
console.log(newKey().seeds);
