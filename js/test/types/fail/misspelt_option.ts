// SPDX-License-Identifier: MIT
// expect: TS2561
import { scan } from 'ruvedaz';
scan(new Uint8Array(1), { maxLenght: 100 });
