// SPDX-License-Identifier: MIT
// expect: TS2322
import { checkValue } from 'ruvedaz';
const value: string = checkValue(new Uint8Array(3));
console.log(value);
