#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The scan's speed beside cat and grep, on the same file in one run.

    bench/scan_speed.py --tool build/release/tools/ruvedaz
        [--capture-tool build/bench/bench/ruvedaz_bench_capture]
        [--mib 1024] [--runs 3] [--cpus 2,3,4,5] [--dir DIR]

Writes N MiB of random bytes into a temporary folder (under DIR if given),
reads it once into the page cache, then times each command --runs times,
pinned with taskset: one thread on the first CPU, four on the first four.
Prints the best time of each as GB/s, its peak resident memory (through
GNU time, /usr/bin/time, where it is installed) and the target beside it,
with whether this run met it. With --capture-tool, a pcap of eight interleaved TCP connections and its
raw payload (written by ruvedaz_bench_capture --keep) are scanned by the
tool as well: with --key-window none (the scan itself) and with a day's
window keys, as a capture's own window gives them. Every file is removed at the end.

The figures are wall-clock times: on a machine that other work shares, run
it a few times and compare ratios within one run.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

GB = 1e9


def run_once(argv, cpus):
    """Seconds and peak resident KiB (None where unknown) of one run of argv
    pinned to cpus."""
    taskset = shutil.which("taskset")
    pinned = [taskset, "-c", ",".join(map(str, cpus))] + argv if taskset else list(argv)
    # The peak RSS a process inherits across exec counts in its own, so it
    # comes from GNU time, which is small, not from this interpreter's fork.
    gnu_time = "/usr/bin/time"
    measured = os.access(gnu_time, os.X_OK)
    with tempfile.NamedTemporaryFile("r") as report:
        if measured:
            pinned = [gnu_time, "-f", "%M", "-o", report.name] + pinned
        start = time.perf_counter()
        done = subprocess.run(pinned, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        rss = int(report.read().split()[-1]) if measured else None
    # grep -c says 1 for no match, ruvedaz scan 6 for nothing found.
    if done.returncode not in (0, 1, 6):
        sys.exit(f"{' '.join(argv)}: exit status {done.returncode}\n"
                 f"{done.stderr.decode(errors='replace')}")
    return seconds, rss


def best(argv, cpus, runs):
    times, rss = [], None
    for _ in range(runs):
        t, r = run_once(argv, cpus)
        times.append(t)
        if r is not None:
            rss = max(rss or 0, r)
    return min(times), rss


def hexkey(n, salt):
    return bytes((salt * 37 + i * 11 + 1) & 0xFF for i in range(n)).hex()


def write_random(path, mib):
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True, help="the ruvedaz program")
    ap.add_argument("--capture-tool",
                    help="ruvedaz_bench_capture, to write the capture cases' files")
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cpus",
                    help="CPUs to pin to, comma-separated (default: the first four allowed)")
    ap.add_argument("--dir", help="where the temporary folder goes")
    a = ap.parse_args()

    allowed = sorted(os.sched_getaffinity(0))
    cpus = [int(c) for c in a.cpus.split(",")] if a.cpus else allowed[:4]
    one, four = cpus[:1], cpus[:4]
    tool = os.path.abspath(a.tool)
    four_keys = [f"--key={hexkey(12, s)}" for s in range(4)]
    mixed_keys = [f"--key={hexkey(n, n)}" for n in (12, 13, 14, 15)]

    rows = []

    def row(name, argv, size, cpuset, target=None):
        t, rss = best(argv, cpuset, a.runs)
        rows.append([name, size / t / GB, rss, target, None])
        return size / t / GB

    def met(name, ok):
        """Marks the row called name with whether its target is met."""
        for r in rows:
            if r[0] == name:
                r[4] = ok

    with tempfile.TemporaryDirectory(dir=a.dir, prefix="ruvedaz-bench-") as tmp:
        data = os.path.join(tmp, "random.bin")
        write_random(data, a.mib)
        size = os.path.getsize(data)
        best(["cat", data], one, 1)  # into the page cache

        scan = [tool, "scan", "--json", data]
        alone = scan + ["--jobs", "1"]
        row("cat f > /dev/null", ["cat", data], size, one)
        grep = row("grep -c -F -a somefixedstring f",
                   ["grep", "-c", "-F", "-a", "somefixedstring", data], size, one)
        nokeys = row("scan, no keys", alone, size, one, f">= grep ({grep:.2f}), 5 GB/s")
        keys4 = row("scan, four 12-byte keys", alone + four_keys, size, one, ">= 2.5 GB/s")
        mixed = row("scan, keys of 12, 13, 14, 15 bytes", alone + mixed_keys, size, one,
                    ">= 1.5 GB/s")
        j4 = row("scan --jobs 4, no keys", scan + ["--jobs", "4"], size, four, ">= 3.2x one thread")
        j4k = row("scan --jobs 4, four keys", scan + ["--jobs", "4"] + four_keys, size, four,
                  ">= 3.2x one thread")
        met("scan, no keys", nokeys >= grep)
        met("scan, four 12-byte keys", keys4 >= 2.5)
        met("scan, keys of 12, 13, 14, 15 bytes", mixed >= 1.5)
        met("scan --jobs 4, no keys", j4 >= 3.2 * nokeys)
        met("scan --jobs 4, four keys", j4k >= 3.2 * keys4)
        ratios = [("--jobs 4 / one thread, no keys", j4 / nokeys),
                  ("--jobs 4 / one thread, four keys", j4k / keys4)]

        if a.capture_tool:
            subprocess.run([a.capture_tool, "--mib", str(a.mib), "--dir", tmp, "--keep", "--only",
                            "payload"], check=True, stdout=subprocess.DEVNULL)
            pcap = os.path.join(tmp, "bench-capture.pcap")
            payload = os.path.join(tmp, "bench-capture-payload.bin")
            best(["cat", pcap], one, 1)
            psize = os.path.getsize(payload)
            raw = row("scan of the payload, no keys", [tool, "scan", "--json", payload], psize, one)
            # The pcap's frames are a second apart, so its own key window
            # would span days: the scan alone, then a day's window for both.
            none = ["--key-window", "none"]
            cap = row("pcap (payload bytes), --key-window none",
                      [tool, "scan", "--json"] + none + [pcap], psize, one, ">= 0.75x payload")
            capj = row("pcap --jobs 4, 8 TCP flows, --key-window none",
                       [tool, "scan", "--json", "--jobs", "4"] + none + [pcap], psize, four,
                       ">= 2.5x one thread")
            day = ["--key-window", "2026-03-01..2026-03-02"]
            rawd = row("payload, a day's window keys", [tool, "scan", "--json"] + day + [payload],
                       psize, one)
            capd = row("pcap, a day's window keys", [tool, "scan", "--json"] + day + [pcap],
                       psize, one)
            capdj = row("pcap --jobs 4, a day's window keys",
                        [tool, "scan", "--json", "--jobs", "4"] + day + [pcap], psize, four)
            ratios += [("pcap / payload", cap / raw), ("pcap --jobs 4 / one thread", capj / cap),
                       ("pcap / payload, window keys", capd / rawd),
                       ("pcap --jobs 4 / one thread, window keys", capdj / capd)]

    print(f"{a.mib} MiB from the page cache, best of {a.runs}, pinned to CPU {one[0]} "
          f"(four threads: {','.join(map(str, four))})")
    print(f"{'command':45} {'GB/s':>7} {'peak RSS':>10}  target")
    for name, rate, rss, target, ok in rows:
        shown = f"{rss / 1024:8.1f} MiB" if rss is not None else f"{'-':>12}"
        verdict = "" if ok is None else ": met" if ok else ": not met"
        print(f"{name:45} {rate:7.2f} {shown}  {target or ''}{verdict}")
    for name, ratio in ratios:
        print(f"{name:45} {ratio:7.2f}x")


if __name__ == "__main__":
    main()
