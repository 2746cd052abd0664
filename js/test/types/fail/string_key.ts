// SPDX-License-Identifier: MIT
// expect: TS2345
import { encode } from 'ruvedaz';
encode('hello', '0123456789ab');
