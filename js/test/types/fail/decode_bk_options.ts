// SPDX-License-Identifier: MIT
// expect: TS2322
import { decodeBk } from 'ruvedaz';
decodeBk(new Uint8Array(17), { verify: 'yes' });
