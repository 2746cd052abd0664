// SPDX-License-Identifier: MIT
// ruvedaz: the C library compiled to WebAssembly. Positions: `position` is
// a key position, 0 to key.length - 1 (RuvedazError otherwise); `offset` is
// an offset into the message, any integer from 0, taken modulo key.length.
// A call takes one at most. Text arguments (`Text`) take a string too, as
// UTF-8.

export const KEY_LENGTH: 12;
export const SEED_LENGTH: 10;
export const BK_HEADER_LENGTH: 17;
/** The library's version, "MAJOR.MINOR.PATCH". */
export const version: string;
/** The module this engine runs: with SIMD128 kernels, or the scalar one. */
export const moduleKind: 'simd' | 'scalar';

/** A wrong size or value given to ruvedaz; the message says which. */
export class RuvedazError extends globalThis.Error {
  constructor(message: string);
}
export { RuvedazError as Error };

/** Bytes, or a string taken as UTF-8. */
export type Text = Uint8Array | string;

/** Where a decoder starts: a key position, or one of position and offset. */
export type Start =
  | number
  | bigint
  | { position: number | bigint; offset?: undefined | null }
  | { offset: number | bigint; position?: undefined | null }
  | { position?: undefined | null; offset?: undefined | null };

/** Encodes one whole message, from key position 0: every call starts a new message. */
export function encode(data: Text, key: Uint8Array): Uint8Array;
/** Encodes one whole message into out (room for data.length bytes); returns data.length. */
export function encodeInto(out: Uint8Array, data: Uint8Array, key: Uint8Array): number;
/** Decodes data from a key position or message offset (a whole message without either). */
export function decode(data: Uint8Array, key: Uint8Array, start?: Start): Uint8Array;
/** Decodes data into out, starting as decode() does; returns data.length. */
export function decodeInto(out: Uint8Array, data: Uint8Array, key: Uint8Array, start?: Start): number;

declare abstract class Stream {
  /** Key position of the next byte, 0 to key.length - 1. */
  get position(): number;
  set position(value: number | bigint);
  /** Starts a new message, at key position 0 or where told. */
  reset(start?: Start): void;
  /** "Decoder: 12-byte key, position 3": the key's length, never its bytes. */
  toString(): string;
}

/** Encodes one message in chunks of any size; the key is copied. */
export class Encoder extends Stream {
  constructor(key: Uint8Array, start?: Start);
  encode(chunk: Text): Uint8Array;
  encodeInto(out: Uint8Array, chunk: Uint8Array): number;
  copy(): Encoder;
}

/** Decodes one message in chunks of any size; the key is copied. */
export class Decoder extends Stream {
  constructor(key: Uint8Array, start?: Start);
  decode(chunk: Uint8Array): Uint8Array;
  decodeInto(out: Uint8Array, chunk: Uint8Array): number;
  copy(): Decoder;
}

/** A 12-byte key and the 10-byte seed it comes from. */
export interface NewKey {
  key: Uint8Array;
  seed: Uint8Array;
}
/** A key made from the current UTC time, or from the instant given (a Date or milliseconds). */
export function newKey(at?: Date | number): NewKey;
/** The 12-byte key of a received 10-byte seed; no clock is read. */
export function deriveKey(seed: Uint8Array): Uint8Array;

/** The check value completion would write after the last colon of member text. */
export function checkValue(text: Text): number;
/** Member text completed: everything after its last colon replaced by the check value and '}'. */
export function complete(text: Text): Uint8Array;
/** The number after the last colon of completed member text; nothing is verified. */
export function statedCheckValue(text: Text): number;
/** Whether the check value of member text is expected, or without it the value the text states. */
export function verify(text: Text, expected?: number | bigint | null): boolean;
/** The Bk blob of member text under key (2 to 16 bytes, even), the text completed first. */
export function encodeBk(text: Text, key: Uint8Array): Uint8Array;
/** The completed member text a Bk blob carries; with verify, a mismatch throws. */
export function decodeBk(blob: Uint8Array, options?: { verify?: boolean }): Uint8Array;

/** Bytes as lower-case hex. */
export function toHex(data: Uint8Array): string;
/** The bytes of hex digits (either case, nothing between them); RuvedazError for anything else. */
export function fromHex(hex: string): Uint8Array;

/** A UTC instant: a Date, milliseconds since 1970, or "YYYY-MM-DD[THH:MM[:SS]][Z]" or seconds since 1970 as a string. */
export type Instant = Date | number | string;

/** scan()'s options; any other name is a TypeError. */
export interface ScanOptions {
  /** Keys the caller knows, each of at least one byte. */
  keys?: Uint8Array[];
  /** Seeds the caller knows (10 bytes each): the keys they give. */
  seeds?: Uint8Array[];
  /** Seeds outside this window are not reported. */
  since?: Instant;
  until?: Instant;
  /**
   * Also try the key of every second of [start, end] (at most 8 days): messages whose check value
   * verifies under one have keySource 'time'. false or 'none': not even a capture's own window
   * (from 24 hours before its first frame to its last), which is tried otherwise.
   */
  keyWindow?: [Instant, Instant] | false | 'none';
  /** Also report blobs whose check value verifies at no end. */
  unverifiedBlobs?: boolean;
  /** Fill Finding.text (default true). */
  decoded?: boolean;
  /** The longest blob body or message looked for: 64 to 2^30, default 1 MiB. */
  maxLength?: number;
  /** Text runs under a known key are reported from this length (32 on). */
  minTextLen?: number;
  /** ...and from this share of text bytes, 0 to 1 (default 0.6). */
  textThreshold?: number;
  /** Keys from seeds found in the stream in use at once (default 32). */
  maxSeedKeys?: number;
  /** 'auto' (default) reads a pcap or pcapng capture as one, anything else as raw bytes. */
  format?: 'auto' | 'raw' | 'capture';
  /** Called with each finding as the scanner delivers it, during the scan. */
  onFinding?: (finding: Finding) => void;
  /** Called during the scan with the bytes read of the pass over the data (a capture may take several). */
  onProgress?: (progress: ScanProgress) => void;
  /** @deprecated The old name of since. */
  seedsFrom?: Instant;
  /** @deprecated The old name of until. */
  seedsUntil?: Instant;
  /** @deprecated The old name of maxLength. */
  maxFindingLen?: number;
}

export interface ScanProgress {
  /** Bytes of the data read so far in this pass. */
  done: number;
  /** The data's length. */
  total: number;
  /** The pass over the data, from 1: a capture's records may be read up to three times. */
  pass: number;
}

/** The members of the tool's `--json` line for a finding, "file" aside. */
export interface FindingJson {
  kind: 'seed' | 'blob' | 'message';
  offset: number;
  length: number;
  key: string;
  key_source: 'blob_header' | 'seed' | 'user' | 'time';
  key_source_offset: number | null;
  verified: boolean;
  time: string | null;
  time_last: string | null;
  time_count: number | null;
  score: number | null;
  flow: string | null;
  frame: number | null;
  /** The decoded text as a string (bytes that are not UTF-8 as U+FFFD); null for a seed. */
  text: string | null;
  /** When the text is not UTF-8: its bytes in hex. */
  text_hex?: string;
}

/** One finding; null where the Python package has None. */
export class Finding {
  private constructor();
  kind: 'seed' | 'blob' | 'message';
  /** Into the stream: for a capture, into the flow's stream. */
  offset: number;
  length: number;
  /** For a seed the key it gives; for a blob the one in its header; for a message the one it decodes under. */
  key: Uint8Array;
  keySource: 'blob_header' | 'seed' | 'user' | 'time';
  /** For keySource 'seed': the offset of that seed; otherwise null. */
  keySourceOffset: number | null;
  /** A check value verified the member text; seeds: false. */
  verified: boolean;
  /**
   * For a seed, the UTC instant it holds ("2026-12-21T23:59:59Z"); for keySource 'time', the
   * first second of the key window whose seed gives the key; otherwise null.
   */
  time: string | null;
  /** For keySource 'time': the last second of the window that gives the key; otherwise null. */
  timeLast: string | null;
  /** For keySource 'time': how many seconds of the window give the key (1: time is exact). */
  timeCount: number | null;
  /** Share of letters, digits and white space in the decoded text, 0 to 1; null for a seed. */
  score: number | null;
  /** The decoded text of a blob or message (empty when options.decoded is false, and for seeds). */
  text: Uint8Array;
  /** For a capture, the flow ("tcp 10.0.0.1:5000 > 10.0.0.2:80"); else null. */
  flow: string | null;
  /** For a capture, the frame (from 1) where the finding starts; else null. */
  frame: number | null;
  /** What JSON.stringify writes: the tool's JSON members. */
  toJSON(): FindingJson;
}
export interface ScanResult {
  /** Whether the bytes were read as a capture. */
  capture: boolean;
  /** Frames read, for a capture. */
  frames: number;
  /** Empty when the whole capture was read; else where and why reading stopped. */
  error: string;
  /** What was read but not scanned (fragments, gaps, cut frames). */
  notes: string[];
  findings: Finding[];
  /**
   * For a capture, the times of some of its frames, as [frame, milliseconds
   * since 1970] in frame order: every n-th from the first (at most 1025 in
   * all) and the last; frames without a time are left out.
   */
  frameTimes: [number, number][];
  /**
   * The window whose keys were tried, [first second, last second] in milliseconds since 1970:
   * the keyWindow given, or a capture's own; null when none was tried.
   */
  keyWindow: [number, number] | null;
}

/** Finds seeds, Bk blobs and messages in bytes or in a pcap/pcapng capture. */
export function scan(data: Uint8Array, options?: ScanOptions): ScanResult;
