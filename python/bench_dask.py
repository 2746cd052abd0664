# SPDX-License-Identifier: MIT
"""Benchmark of ruvedaz.dask: many small files scanned on a local cluster,
against the same files scanned by ruvedaz.scan_file in one process.

    python3 bench_dask.py [--files 2000] [--size 100000] [--workers 4]

Writes the files into a temporary folder (removed after), starts
LocalClusters on 127.0.0.1 with one and with --workers worker processes of
one thread each, and prints the times and two ratios: the speed-up of
--workers over one process, and the overhead of one worker over one process.
"""

import argparse
import os
import random
import sys
import tempfile
import time

# The installed package, not the source folder this script lies in.
_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _HERE]

import ruvedaz  # noqa: E402
import ruvedaz.dask as rdask  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402


def make_files(folder: str, count: int, size: int) -> list:
    rng = random.Random(2026)
    key = bytes(range(12))
    paths = []
    for i in range(count):
        body = bytearray(rng.randbytes(size))
        blob = ruvedaz.encode_bk(b'{"n":"%d","chk":' % i, key)
        at = rng.randrange(0, size - len(blob))
        body[at:at + len(blob)] = blob
        path = os.path.join(folder, f"f{i:05d}.bin")
        with open(path, "wb") as f:
            f.write(body)
        paths.append(path)
    return paths


def best_of(runs: int, fn) -> float:
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def on_cluster(paths: list, keys: list, workers: int, runs: int) -> tuple:
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None, silence_logs=40) as cluster, \
            Client(cluster) as client:
        count = [0]

        def job():
            count[0] = len(rdask.scan_files(paths, keys=keys, client=client).compute())

        job()  # warm the workers: imports, first task
        return best_of(runs, job), count[0]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--size", type=int, default=100_000)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keys", type=int, default=0,
                        help="known keys to scan under, which makes each file's scan longer")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="ruvedaz-bench-dask-") as folder:
        paths = make_files(folder, args.files, args.size)
        keys = [bytes([0x40 + k]) * (12 + k) for k in range(args.keys)]
        found = [0]

        def plain():
            found[0] = sum(len(ruvedaz.scan_file(p, keys=keys)) for p in paths)

        plain()
        one_process = best_of(args.runs, plain)
        one_worker, rows1 = on_cluster(paths, keys, 1, args.runs)
        many, rows = on_cluster(paths, keys, args.workers, args.runs)
        if not found[0] == rows1 == rows:
            print(f"findings differ: {found[0]}, {rows1}, {rows}", file=sys.stderr)
            return 1
        mib = args.files * args.size / 2**20
        print(f"{args.files} files, {mib:.0f} MiB, {len(keys)} keys, {found[0]} findings")
        print(f"one process            {one_process:7.3f} s")
        print(f"cluster, 1 worker      {one_worker:7.3f} s  overhead {one_worker / one_process - 1:+.0%}")
        print(f"cluster, {args.workers} workers     {many:7.3f} s  "
              f"speed-up {one_process / many:.2f} x one process")
    return 0


if __name__ == "__main__":
    sys.exit(main())
