#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Wireshark plugin against the scanner.

equivalence  on the fixtures and on live loopback traffic, tshark lists
             exactly the findings of `ruvedaz scan --json`: the same kinds
             and verification, each once, in the frame where it starts or,
             for a unit that TCP reassembly joined, the frame completing it;
             the same with the keys preference, and with Decode As instead
             of the heuristics
errors       a tampered message, a damaged capture, a frame cut short, an
             unknown preference
docs         the commands of docs/wireshark.md, as an unprivileged user whose
             HOME is a folder of the work tree: its ```sh test-user blocks
             (the plugin installed for one user) and its ```shell-session
             transcripts, on the fixture it describes as traffic.pcap; what
             they print must be what the document shows ("..." stands for
             any text)
fuzz         the plugin (under ASan in the asan build) over the fuzz corpora
             as traffic and over captures with random errors, as
             Wireshark's own fuzz run makes them (editcap -E)

tshark runs as nobody when the test runs as root, since tshark loads no
personal plugin for root; HOME is the build tree's folder that holds the
plugin in .local/lib/wireshark/plugins.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys

# The preferences docs/wireshark.md gives.
PREFS = [
    "-o", "tcp.try_heuristic_first:TRUE",
    "-o", "udp.try_heuristic_first:TRUE",
    "-o", "tcp.reassemble_out_of_order:TRUE",
]
SEED_KEY = None  # the key of the fixtures' seed, read from the scanner


class Env:
    def __init__(self, args):
        self.args = args
        self.failures = []

    def unprivileged(self, cmd, home=None, cwd=None):
        """cmd as nobody (when the test runs as root), HOME at home."""
        env = {"HOME": home or self.args.home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        if self.args.preload:
            env["LD_PRELOAD"] = self.args.preload
            env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
            env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        if os.geteuid() == 0:
            cmd = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                   "env", "-i", *[f"{k}={v}" for k, v in env.items()], *cmd]
            env = None
        return subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=cwd)

    def tshark(self, capture, *options, check=True):
        r = self.unprivileged([self.args.tshark, "-n", "-r", capture, *options])
        if "AddressSanitizer" in r.stderr or "runtime error" in r.stderr or r.returncode < 0:
            raise SystemExit(f"tshark crashed on {capture}:\n{r.stderr[-4000:]}")
        if check and r.returncode != 0:
            raise SystemExit(f"tshark {' '.join(options)} on {capture} failed "
                             f"({r.returncode}):\n{r.stderr}")
        return r

    def fields(self, capture, *fields, extra=(), check=True):
        """Frames that show the protocol: one list of values per frame."""
        opts = [*extra, "-Y", "ruvedaz", "-T", "fields", "-E", "separator=\t",
                "-E", "aggregator=;", "-e", "frame.number"]
        for f in fields:
            opts += ["-e", f]
        r = self.tshark(capture, *opts, check=check)
        return [line.split("\t") for line in r.stdout.splitlines() if line], r

    def scan(self, capture, *options):
        r = subprocess.run([self.args.ruvedaz, "scan", "--json", *options, capture],
                           capture_output=True, text=True)
        if r.returncode not in (0, 1, 6):
            raise SystemExit(f"ruvedaz scan on {capture} failed ({r.returncode}):\n{r.stderr}")
        # Findings; the lines that name an error or a note are no finding.
        lines = [json.loads(line) for line in r.stdout.splitlines()]
        return [f for f in lines if "kind" in f], r

    def check(self, ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            self.failures.append(what)


def segments(env, capture):
    """For every TCP frame with payload: its flow as the scanner names it,
    and the stream offsets it carries."""
    r = env.tshark(capture, "-o", "tcp.relative_sequence_numbers:TRUE", "-Y", "tcp.len > 0",
                   "-T", "fields", "-E", "separator=\t", "-e", "frame.number", "-e", "ip.src",
                   "-e", "ipv6.src", "-e", "tcp.srcport", "-e", "ip.dst", "-e", "ipv6.dst",
                   "-e", "tcp.dstport", "-e", "tcp.seq", "-e", "tcp.len", check=False)
    out = []
    for line in r.stdout.splitlines():
        frame, s4, s6, sp, d4, d6, dp, seq, length = line.split("\t")
        src = s4 or f"[{s6}]"
        dst = d4 or f"[{d6}]"
        out.append((f"tcp {src}:{sp} > {dst}:{dp}", int(seq) - 1, int(length), int(frame)))
    return out


def expected(env, capture, findings):
    """(frame, kind, verified, key source) each scanner finding should show
    in: the frame with its last byte when TCP reassembly joined frames."""
    segs = segments(env, capture) if any(f["flow"].startswith("tcp") for f in findings) else []
    rows = []
    for f in findings:
        frame = f["frame"]
        if f["flow"].startswith("tcp"):
            last = f["offset"] + f["length"] - 1
            ends = [fr for flow, at, n, fr in segs
                    if flow == f["flow"] and at <= last < at + n and fr >= frame]
            if ends:
                frame = min(ends)
        rows.append((frame, f["kind"], "1" if f["verified"] else "0", f["key_source"]))
    return sorted(rows)


def shown(rows):
    """The plugin's findings: (frame, kind, verified, key source), one per
    finding."""
    out = []
    for frame, kinds, verified, sources in rows:
        if not kinds:
            continue  # a note without a finding
        for kind, v, source in zip(kinds.split(";"), verified.split(";"), sources.split(";")):
            out.append((int(frame), kind, v, source))
    return sorted(out)


def compare(env, capture, name, scan_options=(), tshark_options=PREFS):
    findings, _ = env.scan(capture, *scan_options)
    want = expected(env, capture, findings)
    rows, _ = env.fields(capture, "ruvedaz.kind", "ruvedaz.verified", "ruvedaz.key_source",
                         extra=tshark_options, check=False)
    got = shown(rows)
    env.check(got == want and len(want) > 0,
              f"{name}: {len(want)} findings of the scanner, {len(got)} shown by the plugin")
    if got != want:
        print(f"      scanner: {want}\n      plugin:  {got}")
    return findings


def fixtures(env):
    d = os.path.join(env.args.work, "fixtures")
    shutil.rmtree(d, ignore_errors=True)
    subprocess.run([env.args.captures, d], check=True)
    os.chmod(env.args.work, 0o755)
    return d


def equivalence(env):
    d = fixtures(env)
    for name in ["tcp-ipv4", "tcp-ipv6-vlan", "tcp-cooked", "udp-ipv4", "udp-ipv6"]:
        found = compare(env, os.path.join(d, name + ".pcap"), name)
        kinds = {(f["kind"], f["verified"]) for f in found}
        env.check({("seed", False), ("blob", True), ("message", True)} <= kinds,
                  f"{name}: seeds, blobs and verified messages among them")
    seed_key = next(f["key"] for f in env.scan(os.path.join(d, "tcp-ipv4.pcap"))[0]
                    if f["kind"] == "seed")
    compare(env, os.path.join(d, "tcp-ipv4.pcap"), "tcp-ipv4 with the key given",
            ("--key", seed_key), [*PREFS, "-o", f"ruvedaz.keys:{seed_key}"])
    # Decode As for the fixture's server port, without the heuristics first:
    # the port's own protocol would take the segments otherwise.
    compare(env, os.path.join(d, "tcp-ipv4.pcap"), "tcp-ipv4 with Decode As",
            (), ["-d", "tcp.port==7000,ruvedaz", "-o", "tcp.reassemble_out_of_order:TRUE"])

    live = os.path.join(env.args.work, "loopback.pcap")
    r = subprocess.run([env.args.captures, "--loopback", live], capture_output=True, text=True)
    if r.returncode == 77:
        print("skip  loopback traffic: " + r.stderr.strip() +
              " (the fixtures above stand in for it)")
        return
    if r.returncode != 0:
        raise SystemExit(r.stderr)
    os.chmod(live, 0o644)
    found = compare(env, live, "loopback traffic (TCP and UDP over IPv4 and IPv6)")
    flows = {f["flow"].split(" ")[0] + ("6" if "[" in f["flow"] else "4") for f in found}
    env.check(flows == {"tcp4", "tcp6", "udp4", "udp6"}, f"loopback: findings in {sorted(flows)}")


def errors(env):
    d = fixtures(env)
    tcp = os.path.join(d, "tcp-ipv4.pcap")
    r = env.tshark(tcp, *PREFS, "-Y", "ruvedaz.chk.mismatch", "-T", "fields", "-E",
                   "separator=\t", "-e", "frame.number", "-e", "ruvedaz.verified", "-e",
                   "ruvedaz.chk.stated", "-e", "ruvedaz.chk.computed")
    rows = [line.split("\t") for line in r.stdout.splitlines()]
    env.check(len(rows) == 1 and rows[0][1] == "0" and rows[0][2] != rows[0][3],
              f"a tampered message: the check value warning and ruvedaz.verified == 0 ({rows})")
    r = env.tshark(tcp, *PREFS, "-Y", "ruvedaz.verified == 0 && ruvedaz.kind == \"message\"",
                   "-T", "fields", "-e", "_ws.expert.severity")
    env.check("6291456" in r.stdout, "the warning is an expert warning")

    damaged = os.path.join(d, "damaged.pcap")
    whole, _ = env.scan(tcp)
    cut, scan = env.scan(damaged)
    env.check(scan.returncode == 1 and 0 < len(cut) < len(whole),
              f"damaged capture: the scanner reports {len(cut)} of {len(whole)} and the damage")
    rows, r = env.fields(damaged, "ruvedaz.kind", "ruvedaz.verified", "ruvedaz.key_source",
                         extra=PREFS, check=False)
    env.check(r.returncode != 0 and "appears to have been cut short" in r.stderr,
              "damaged capture: tshark names the damage")
    env.check(shown(rows) == expected(env, damaged, cut),
              "damaged capture: the plugin shows what the scanner finds up to the damage")

    # The second of the long message's three segments lost: without
    # out-of-order reassembly (which would wait for it), the segment after
    # the gap carries the note.
    gap = os.path.join(env.args.work, "gap.pcap")
    subprocess.run([env.args.editcap, tcp, gap, "13"], check=True)
    os.chmod(gap, 0o644)
    r = env.tshark(gap, "-o", "tcp.try_heuristic_first:TRUE", "-o",
                   "tcp.reassemble_out_of_order:FALSE", "-Y", "ruvedaz.cut", "-T", "fields",
                   "-e", "frame.number")
    env.check(r.stdout.split() == ["13"], "a message cut by a capture gap: a note after the gap")

    short = os.path.join(d, "cut.pcap")
    r = env.tshark(short, *PREFS, "-Y", "ruvedaz.cut", "-T", "fields", "-e", "frame.number")
    env.check(r.stdout.split() == ["4"], "a blob cut short by the snapshot length: a note")

    odd = os.path.join(d, "odd-key.pcap")
    r = env.tshark(odd, "-d", "udp.port==6000,ruvedaz", "-Y", "ruvedaz.blob.odd_key_length",
                   "-T", "fields", "-e", "frame.number")
    env.check(r.stdout.split() == ["1"], "Decode As: a Bk header with an odd key length, a note")
    r = env.tshark(odd, *PREFS, "-Y", "ruvedaz")
    env.check(r.stdout == "", "the heuristic leaves such a datagram alone")

    r = env.tshark(tcp, "-o", "ruvedaz.nosuch:1", check=False)
    env.check(r.returncode != 0, "an unknown ruvedaz preference is refused")
    r = env.tshark(tcp, *PREFS, "-o", "ruvedaz.keys:0102zz", "-c", "1", check=False)
    env.check("is not a key in hex" in r.stderr, "a key that is not hex is named")


def blocks(path):
    """The fenced blocks of a Markdown document: (info string, line, body)."""
    out, info, body, start = [], None, [], 0
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if info is None and line.startswith("```"):
                info, body, start = line[3:].strip(), [], n + 1
            elif info is not None and line.rstrip() == "```":
                out.append((info, start, body))
                info = None
            elif info is not None:
                body.append(line.rstrip("\n"))
    return out


def matches(shown, printed):
    if "..." not in shown:
        return shown == printed
    parts = shown.split("...")
    if not printed.startswith(parts[0]) or not printed.endswith(parts[-1]):
        return False
    at = len(parts[0])
    for part in parts[1:-1]:
        at = printed.find(part, at)
        if at < 0:
            return False
        at += len(part)
    return at <= len(printed) - len(parts[-1])


def docs(env):
    d = fixtures(env)
    base = os.path.join(env.args.work, "docs")
    shutil.rmtree(base, ignore_errors=True)
    run, home = os.path.join(base, "run"), os.path.join(base, "home")
    os.makedirs(os.path.join(run, "build"))
    os.makedirs(home)
    # build/release, as the document names the build tree, is this one.
    os.symlink(env.args.build, os.path.join(run, "build", "release"))
    shutil.copy(os.path.join(d, "tcp-ipv4.pcap"), os.path.join(run, "traffic.pcap"))
    for p in (base, run, os.path.join(run, "traffic.pcap")):
        os.chmod(p, 0o755 if os.path.isdir(p) else 0o644)
    if os.geteuid() == 0:
        os.chown(home, 65534, 65534)
    name = os.path.basename(env.args.docs)
    assignments = []  # what earlier commands set, for the later ones
    for info, line, body in blocks(env.args.docs):
        if info == "sh test-user":
            r = env.unprivileged(["bash", "-euo", "pipefail", "-c", "\n".join(body)], home, run)
            env.check(r.returncode == 0, f"{name}:{line}: the block runs ({r.stderr.strip()})")
        elif info == "shell-session":
            commands = []
            for n, text in enumerate(body):
                if text.startswith("$ "):
                    commands.append((line + n, text[2:], []))
                elif commands:
                    commands[-1][2].append(text)
            for at, cmd, shown in commands:
                script = "\n".join([*assignments, cmd])
                r = env.unprivileged(["bash", "-o", "pipefail", "-c", script], home, run)
                printed = (r.stdout + r.stderr).split("\n")
                if printed and printed[-1] == "":
                    printed.pop()
                same = len(printed) == len(shown) and all(map(matches, shown, printed))
                env.check(r.returncode == 0 and same, f"{name}:{at}: {cmd[:60]}")
                if not same or r.returncode != 0:
                    print("      printed:\n" + "\n".join("        " + p for p in printed))
                if re.match(r"^[A-Za-z_]+=", cmd):
                    assignments.append(cmd)


def fuzz(env):
    d = fixtures(env)
    payloads = os.path.join(env.args.work, "corpus.pcap")
    inputs = [os.path.join(c, f) for c in env.args.corpus for f in sorted(os.listdir(c))]
    subprocess.run([env.args.captures, "--payloads", payloads, *inputs], check=True)
    captures = [payloads] + [os.path.join(d, f) for f in sorted(os.listdir(d))]
    runs = 0
    for capture in captures:
        env.tshark(capture, *PREFS, "-V", "-x", check=False)
        runs += 1
        for seed in range(env.args.mutations):
            broken = os.path.join(env.args.work, f"fuzz-{seed}.pcap")
            subprocess.run([env.args.editcap, "-E", "0.02", "--seed", str(seed), capture, broken],
                           check=True, capture_output=True)
            os.chmod(broken, 0o644)
            env.tshark(broken, *PREFS, "-V", "-x", check=False)
            runs += 1
    env.check(True, f"{runs} tshark runs over the corpora and damaged captures, no crash")


def main():
    p = argparse.ArgumentParser()
    for opt in ["tshark", "editcap", "ruvedaz", "captures", "home", "work", "docs", "build"]:
        p.add_argument("--" + opt, required=True)
    p.add_argument("--preload", default="")
    p.add_argument("--corpus", action="append", default=[])
    p.add_argument("--mutations", type=int, default=10)
    p.add_argument("group", choices=["equivalence", "errors", "docs", "fuzz"])
    args = p.parse_args()
    if os.geteuid() == 0 and not shutil.which("setpriv"):
        print("skip: running as root without setpriv, and tshark loads no plugin for root")
        return 77
    os.makedirs(args.work, exist_ok=True)
    env = Env(args)
    globals()[args.group](env)
    if env.failures:
        print(f"{len(env.failures)} failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
