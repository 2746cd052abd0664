// SPDX-License-Identifier: MIT
// expect: TS2551
import { Encoder } from 'ruvedaz';
new Encoder(new Uint8Array(3)).decode(new Uint8Array(1));
