// SPDX-License-Identifier: MIT
// expect: TS2322
import { scan } from 'ruvedaz';
scan(new Uint8Array(1), { format: 'pcap' });
