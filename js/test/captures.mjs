// SPDX-License-Identifier: MIT
// Capture files for the tests, built byte by byte: Ethernet, IPv4 and TCP
// frames of one conversation, written as pcap or pcapng in either byte
// order. The browser test drops one of them on the page.
import { rz, text } from './support.mjs';

function u16(v) {
  return [(v >>> 8) & 0xff, v & 0xff];
}
function u32(v) {
  return [(v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff];
}

const ACK = 0x10;
const PSH = 0x08;
const SYN = 0x02;
const FIN = 0x01;

// An Ethernet frame with IPv4 and TCP around payload.
function tcpFrame(src, dst, sport, dport, seq, ack, flags, payload = new Uint8Array()) {
  const tcp = [...u16(sport), ...u16(dport), ...u32(seq), ...u32(ack), 0x50, flags, ...u16(65535), 0, 0, 0, 0];
  const ipLen = 20 + tcp.length + payload.length;
  const ip = [0x45, 0, ...u16(ipLen), 0, 1, 0x40, 0, 64, 6, 0, 0, ...src, ...dst];
  const eth = [2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00];
  return Uint8Array.from([...eth, ...ip, ...tcp, ...payload]);
}

const CLIENT = [10, 0, 0, 1];
const SERVER = [10, 0, 0, 2];
export const CLIENT_FLOW = 'tcp 10.0.0.1:40000 > 10.0.0.2:7000';
export const SERVER_FLOW = 'tcp 10.0.0.2:7000 > 10.0.0.1:40000';

export const SEED_DATE = new Date('2041-03-04T05:06:07Z');
export const MESSAGE_TEXT = '{"user":"alice","note":"meet at the north gate at noon","c":';
export const BLOB_TEXT = '{"status":"ok","items":[1,2,3],"c":';
export const BLOB_KEY = Uint8Array.of(1, 2, 3, 4, 5, 6, 7, 8);

// The conversation: the client sends a seed (made at seedDate) and then a
// message under its key in two segments; the server answers with a Bk blob.
export function conversation(seedDate = SEED_DATE) {
  const { key, seed } = rz.newKey(seedDate);
  const message = rz.encode(rz.complete(text(MESSAGE_TEXT)), key);
  const blob = rz.encodeBk(text(BLOB_TEXT), BLOB_KEY);
  const c = 1000;
  const s = 5000;
  const frames = [
    tcpFrame(CLIENT, SERVER, 40000, 7000, c, 0, SYN),
    tcpFrame(SERVER, CLIENT, 7000, 40000, s, c + 1, SYN | ACK),
    tcpFrame(CLIENT, SERVER, 40000, 7000, c + 1, s + 1, ACK),
    tcpFrame(CLIENT, SERVER, 40000, 7000, c + 1, s + 1, PSH | ACK, seed),
    tcpFrame(CLIENT, SERVER, 40000, 7000, c + 11, s + 1, PSH | ACK, message.subarray(0, 30)),
    tcpFrame(CLIENT, SERVER, 40000, 7000, c + 41, s + 1, PSH | ACK, message.subarray(30)),
    tcpFrame(SERVER, CLIENT, 7000, 40000, s + 1, c + 11 + message.length, PSH | ACK, blob),
    tcpFrame(CLIENT, SERVER, 40000, 7000, c + 11 + message.length, s + 1 + blob.length, FIN | ACK),
  ];
  return { key, seed, message, blob, frames };
}

// A pcap file: microsecond or nanosecond timestamps, either byte order.
export function pcap(frames, { bigEndian = false, nano = false } = {}) {
  const out = [];
  const w32 = (v) => out.push(...(bigEndian ? u32(v) : u32(v).reverse()));
  const w16 = (v) => out.push(...(bigEndian ? u16(v) : u16(v).reverse()));
  w32(nano ? 0xa1b23c4d : 0xa1b2c3d4);
  w16(2);
  w16(4);
  w32(0);
  w32(0);
  w32(65535);
  w32(1);
  frames.forEach((f, i) => {
    w32(2240000000 + i);
    w32(0);
    w32(f.length);
    w32(f.length);
    out.push(...f);
  });
  return Uint8Array.from(out);
}

// A pcapng file: a section header, one Ethernet interface and enhanced
// packet blocks.
export function pcapng(frames, { bigEndian = false } = {}) {
  const w32 = (v) => (bigEndian ? u32(v) : u32(v).reverse());
  const w16 = (v) => (bigEndian ? u16(v) : u16(v).reverse());
  const block = (type, body) => {
    const pad = (4 - (body.length % 4)) % 4;
    const total = 12 + body.length + pad;
    return [...w32(type), ...w32(total), ...body, ...new Array(pad).fill(0), ...w32(total)];
  };
  const out = [
    ...block(0x0a0d0d0a, [...w32(0x1a2b3c4d), ...w16(1), ...w16(0), ...w32(0xffffffff), ...w32(0xffffffff)]),
    ...block(1, [...w16(1), ...w16(0), ...w32(0)]),
  ];
  for (const f of frames)
    out.push(...block(6, [...w32(0), ...w32(0), ...w32(0), ...w32(f.length), ...w32(f.length), ...f]));
  return Uint8Array.from(out);
}
