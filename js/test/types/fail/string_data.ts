// SPDX-License-Identifier: MIT
// expect: TS2345
import { encode } from 'ruvedaz';
encode('hello', new Uint8Array(3));
