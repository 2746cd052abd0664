#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Speed of the ruvedaz package, as ratios measured in one run.

    python3 bench.py            # the full run, about a minute
    python3 bench.py --quick    # a few seconds: checks that it runs

Encoding and decoding at 16 B, 256 B, 4 KiB and 1 MiB, next to a plain copy
(bytes(memoryview(data))) and a straightforward pure-Python transform; one
16-byte encode() call next to one zlib.crc32() call on the same bytes; and
eight 16 MiB buffers decoded on 1, 2 and 4 threads. Each figure is the best
of several repeats, so that other load on the machine disturbs it least.
"""

import argparse
import os
import sys
import threading
import time
import timeit
import zlib

# This file sits beside the package's sources, which lack the compiled
# extension: the installed package is the one to measure.
_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _HERE]

import ruvedaz  # noqa: E402

SIZES = [("16 B", 16), ("256 B", 256), ("4 KiB", 4096), ("1 MiB", 1 << 20)]


def py_encode(data: bytes, key: bytes) -> bytes:
    n = len(key)
    out = bytearray(len(data))
    for i, p in enumerate(data):
        k = i % n
        out[i] = ((p + key[(k + 2) % n]) & 0xFF) ^ key[k]
    return bytes(out)


def py_decode(data: bytes, key: bytes) -> bytes:
    n = len(key)
    out = bytearray(len(data))
    for i, e in enumerate(data):
        k = i % n
        out[i] = ((e ^ key[k]) - key[(k + 2) % n]) & 0xFF
    return bytes(out)


def per_call(stmt: str, env: dict, repeat: int, min_time: float) -> float:
    """Seconds per call: the best of `repeat` batches of at least min_time."""
    timer = timeit.Timer(stmt, globals=env)
    number = 1
    while timer.timeit(number) < min_time:
        number *= 2
    return min(timer.repeat(repeat, number)) / number


def on_threads(work, count: int, threads: int, repeat: int) -> float:
    """Seconds for work(0) .. work(count - 1) on `threads` threads, each
    taking every threads-th item, all started at once; best of `repeat`."""
    best = float("inf")
    for _ in range(repeat):
        barrier = threading.Barrier(threads + 1)

        def run(first: int) -> None:
            barrier.wait()
            for i in range(first, count, threads):
                work(i)

        pool = [threading.Thread(target=run, args=(t,)) for t in range(threads)]
        for t in pool:
            t.start()
        barrier.wait()
        start = time.perf_counter()
        for t in pool:
            t.join()
        best = min(best, time.perf_counter() - start)
    return best


def fmt(seconds: float) -> str:
    if seconds < 1e-6:
        return f"{seconds * 1e9:8.0f} ns"
    if seconds < 1e-3:
        return f"{seconds * 1e6:8.2f} us"
    return f"{seconds * 1e3:8.2f} ms"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a short run, figures rough")
    args = parser.parse_args()
    repeat, min_time = (3, 0.005) if args.quick else (7, 0.05)
    thread_buffer = (1 << 20) if args.quick else (16 << 20)

    key = os.urandom(ruvedaz.KEY_LENGTH)
    print(f"ruvedaz {ruvedaz.__version__}, Python {sys.version.split()[0]}, "
          f"{os.cpu_count()} CPUs{' (quick run)' if args.quick else ''}\n")
    print(f"{'size':>6} {'encode':>11} {'decode':>11} {'copy':>11} {'pure Python':>12}"
          f" {'encode/copy':>12} {'vs Python':>10}")
    ratios = {}
    for label, size in SIZES:
        data = os.urandom(size)
        env = {"ruvedaz": ruvedaz, "d": data, "k": key, "py_encode": py_encode,
               "py_decode": py_decode, "zlib": zlib}
        enc = per_call("ruvedaz.encode(d, k)", env, repeat, min_time)
        dec = per_call("ruvedaz.decode(d, k)", env, repeat, min_time)
        copy = per_call("bytes(memoryview(d))", env, repeat, min_time)
        # The pure-Python loop takes about a second per MiB: fewer repeats.
        py_repeat = 2 if size > 4096 else repeat
        pure = per_call("py_encode(d, k)", env, py_repeat, 0.0 if size > 4096 else min_time)
        ratios[label] = copy / enc
        print(f"{label:>6} {fmt(enc)} {fmt(dec)} {fmt(copy)} {fmt(pure):>12}"
              f" {copy / enc:11.2f}x {pure / enc:9.0f}x")
        if size == 16:
            crc = per_call("zlib.crc32(d)", env, repeat, min_time)
            crc_ratio, enc16 = enc / crc, enc
    assert py_decode(ruvedaz.encode(data, key), key) == data

    print(f"\n16 B: one encode() call costs {crc_ratio:.2f}x one zlib.crc32() call on the same bytes "
          f"({fmt(enc16).strip()} and {fmt(crc).strip()})")

    # decode() makes a new bytes object per buffer, dropped at once so that
    # its memory is reused; decode_into() writes into buffers made up front.
    buffers = [os.urandom(thread_buffer) for _ in range(8)]
    outs = [bytearray(thread_buffer) for _ in range(8)]
    ways = {
        "decode()": lambda i: ruvedaz.decode(buffers[i], key),
        "decode_into()": lambda i: ruvedaz.Decoder(key).decode_into(outs[i], buffers[i]),
    }
    total = 8 * thread_buffer / 1e6
    print(f"\ndecoding eight {thread_buffer >> 20} MiB buffers:")
    speedups = {}
    for name, work in ways.items():
        times = {t: on_threads(work, 8, t, repeat) for t in (1, 2, 4)}
        for t, s in times.items():
            print(f"  {name:13} {t} thread{'s' if t > 1 else ' '}: {fmt(s)}"
                  f"  {total / s:7.0f} MB/s  {times[1] / s:5.2f}x")
        speedups[name] = times[1] / times[4]

    print("\ntargets (ratios of this run):")
    targets = [
        ("1 MiB encode >= 0.5x the copy", ratios["1 MiB"], ratios["1 MiB"] >= 0.5),
        ("16 B encode <= 3x zlib.crc32", crc_ratio, crc_ratio <= 3.0),
        *((f"{name} 4 threads >= 2.5x 1", x, x >= 2.5) for name, x in speedups.items()),
    ]
    for name, value, met in targets:
        print(f"  {name:36} {value:6.2f}x  {'met' if met else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
