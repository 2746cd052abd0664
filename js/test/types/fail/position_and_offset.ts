// SPDX-License-Identifier: MIT
// expect: TS2322
import { decode } from 'ruvedaz';
decode(new Uint8Array(1), new Uint8Array(3), { position: 1, offset: 4 });
