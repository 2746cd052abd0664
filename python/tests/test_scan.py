# SPDX-License-Identifier: MIT
"""ruvedaz.scan and ruvedaz.scan_file: planted seeds, blobs and messages are
found at their offsets with their lengths and key sources, in memory, in raw
files and in captures, with the GIL released during the scan."""

import calendar
import datetime
import os
import random
import struct
import time

import pytest

import ruvedaz
from conftest import runs_beside_other_threads

MEMBER = b'{"user":"ada","id":"42","chk":'
PROSE = b"The quick brown fox jumps over the lazy dog, and then it rests a while."
KEY = bytes.fromhex("1032547698badc")
# The JSON lines of `ruvedaz scan --json` have these members beside "file".
FIELDS = ("kind", "offset", "length", "key", "key_source", "key_source_offset", "verified",
          "time", "time_last", "time_count", "score", "flow", "frame", "text")


def seed_at(when):
    """The KeySeed a producer writes at a UTC instant."""
    t = when.timetuple()
    return bytes([0, 8, (t.tm_year - 1900) & 0xFF, (t.tm_yday - 1) & 0xFF, (t.tm_wday + 1) % 7,
                  t.tm_mon - 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec])


SEED_TIME = datetime.datetime(2028, 10, 1, 12, 30, 5, tzinfo=datetime.timezone.utc)
SEED = seed_at(SEED_TIME)


def message(text, key):
    return ruvedaz.encode(ruvedaz.complete(text), key)


def text_message(text, key):
    # Between bytes that decode to 0 in its phase, so that its ends are exact.
    return ruvedaz.encode(bytes(len(key)), key) + ruvedaz.encode(text + b"\0", key)


def planted():
    rng = random.Random(5)
    data = bytearray(rng.getrandbits(8 * 40000).to_bytes(40000, "little"))
    blob = ruvedaz.encode_bk(MEMBER, bytes(range(1, 13)))
    seed_key = ruvedaz.derive_key(SEED)
    items = [
        (1000, blob, ("blob", 1000, len(blob), "blob_header", True)),
        (5000, message(MEMBER, KEY), ("message", 5000, None, "user", True)),
        (9000, text_message(PROSE, KEY), ("message", 9000 + len(KEY), len(PROSE), "user", False)),
        (20000, SEED, ("seed", 20000, 10, "seed", False)),
        (20010, message(MEMBER, seed_key), ("message", 20010, None, "seed", True)),
    ]
    expected = []
    for at, b, (kind, offset, length, source, verified) in items:
        data[at:at + len(b)] = b
        expected.append((kind, offset, length or len(b), source, verified))
    return bytes(data), expected


def summary(findings):
    return [(f.kind, f.offset, f.length, f.key_source, f.verified) for f in findings]


def test_finds_every_planted_kind():
    data, expected = planted()
    found = ruvedaz.scan(data, keys=[KEY])
    assert summary(found) == expected
    blob, member, prose, seed, seeded = found
    assert blob.key == bytes(range(1, 13)) and blob.text == ruvedaz.complete(MEMBER)
    assert member.key == KEY and member.key_source_offset is None
    assert prose.text == PROSE and prose.score >= 0.6
    assert seed.key == ruvedaz.derive_key(SEED) and seed.time == "2028-10-01T12:30:05Z"
    assert seed.score is None and seed.text is None
    assert seeded.key_source_offset == 20000
    assert all(f.flow is None and f.frame is None for f in found)


def test_findings_are_typed_and_read_only():
    found = ruvedaz.scan(planted()[0])[0]
    assert isinstance(found, ruvedaz.Finding)
    assert all(hasattr(found, name) for name in FIELDS)
    with pytest.raises(AttributeError):
        found.offset = 0


def test_options():
    data, _ = planted()
    # Without the user key only the blob, the seed and its message remain.
    assert [f.kind for f in ruvedaz.scan(data)] == ["blob", "seed", "message"]
    # A seed given is a key known from the start.
    early = bytearray(os.urandom(3000))
    full = message(MEMBER, ruvedaz.derive_key(SEED))
    early[100:100 + len(full)] = full
    assert summary(ruvedaz.scan(early, seeds=[SEED])) == [
        ("message", 100, len(full), "user", True)]
    # The time window keeps seeds, as ints or aware datetimes.
    after = SEED_TIME + datetime.timedelta(seconds=1)
    assert [f.kind for f in ruvedaz.scan(data, since=after)] == ["blob"]
    assert [f.kind for f in ruvedaz.scan(data, until=calendar.timegm(after.timetuple()))] == [
        "blob", "seed", "message"]
    # Keys and seeds as hex, and the window in the tool's syntax.
    assert ruvedaz.scan(data, keys=[KEY.hex()]) == ruvedaz.scan(data, keys=[KEY])
    assert ruvedaz.scan(early, seeds=[SEED.hex().upper()]) == ruvedaz.scan(early, seeds=[SEED])
    for since, kinds in [("2028-10-01T12:30:06Z", ["blob"]), ("2028-10-01T12:30", ["blob", "seed", "message"]),
                         ("2028-10-01", ["blob", "seed", "message"]), (str(calendar.timegm(after.timetuple())), ["blob"])]:
        assert [f.kind for f in ruvedaz.scan(data, since=since)] == kinds, since
    with pytest.raises(ruvedaz.Error, match=r"^since: a UTC time is YYYY-MM-DD\[THH:MM\[:SS\]\] or seconds since 1970, got 'soon'$"):
        ruvedaz.scan(data, since="soon")
    # Threads give the same findings.
    assert ruvedaz.scan(data * 40, keys=[KEY], jobs=4) == ruvedaz.scan(data * 40, keys=[KEY])


def test_key_window():
    # Messages whose seed is not in the data: found under the key of their
    # second when a window holds it, as datetimes, seconds or the tool's text.
    start = datetime.datetime(2026, 5, 4, 10, 0, 0, tzinfo=datetime.timezone.utc)
    inside = start + datetime.timedelta(seconds=1234)
    data = bytearray(random.Random(9).getrandbits(8 * 20000).to_bytes(20000, "little"))
    full = message(MEMBER, ruvedaz.derive_key(seed_at(inside)))
    data[5000:5000 + len(full)] = full
    data = bytes(data)
    end = start + datetime.timedelta(hours=1)
    seconds = (calendar.timegm(start.timetuple()), calendar.timegm(end.timetuple()))
    for window in [(start, end), seconds, ("2026-05-04T10:00", "2026-05-04T11:00:00Z")]:
        found = ruvedaz.scan(data, key_window=window)
        assert summary(found) == [("message", 5000, len(full), "time", True)], window
        f = found[0]
        assert f.time <= inside.strftime("%Y-%m-%dT%H:%M:%SZ") <= f.time_last and f.time_count >= 1
    assert ruvedaz.scan(data) == [] and ruvedaz.scan(data, key_window=False) == []
    assert ruvedaz.scan(data, key_window=(start + datetime.timedelta(hours=2), end + datetime.timedelta(hours=2))) == []
    with pytest.raises(ruvedaz.Error, match=r"^key_window: the key window is 691201 seconds long"):
        ruvedaz.scan(data, key_window=(0, 8 * 86400))
    with pytest.raises(TypeError, match=r"^key_window must be"):
        ruvedaz.scan(data, key_window=start)


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
def test_any_bytes_like_input(kind):
    data, expected = planted()
    assert summary(ruvedaz.scan(kind(data), keys=[kind(KEY)])) == expected


@pytest.mark.parametrize("call, error", [
    (lambda: ruvedaz.scan("text"), TypeError),
    (lambda: ruvedaz.scan(b"", keys=[b""]), ruvedaz.Error),
    (lambda: ruvedaz.scan(b"", keys=["key"]), ruvedaz.Error),
    (lambda: ruvedaz.scan(b"", keys=[7]), TypeError),
    (lambda: ruvedaz.scan(b"", seeds=["0008"]), ruvedaz.Error),
    (lambda: ruvedaz.scan(b"", seeds=[b"short"]), ruvedaz.Error),
    (lambda: ruvedaz.scan(b"", max_length=10), ruvedaz.Error),
    (lambda: ruvedaz.scan(b"", text_threshold=2.0), ruvedaz.Error),
    (lambda: ruvedaz.scan(b"", since="yesterday"), ruvedaz.Error),
    (lambda: ruvedaz.scan(b"", until="2026-02-30T25:00"), ruvedaz.Error),
    (lambda: ruvedaz.scan(b"", since=[]), TypeError),
    (lambda: ruvedaz.scan(b"", since="2026-01-02", until="2026-01-01T23:59:59"), ruvedaz.Error),
])
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


def test_scan_file_reads_raw_files_in_pieces(tmp_path):
    data, expected = planted()
    # Over several of the file reader's pieces.
    big = os.urandom(3 << 20) + data
    path = tmp_path / "dump.bin"
    path.write_bytes(big)
    found = ruvedaz.scan_file(path, keys=[KEY])
    assert found == ruvedaz.scan(big, keys=[KEY])
    assert [f.offset - (3 << 20) for f in found] == [e[1] for e in expected]
    with pytest.raises(FileNotFoundError):
        ruvedaz.scan_file(tmp_path / "missing")


def pcap(frames, times=None):
    """A classic pcap file of Ethernet frames, a second apart from
    2023-11-14T22:13:20Z unless times (seconds since 1970) says."""
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    for i, frame in enumerate(frames):
        t = 1700000000 + i if times is None else times[i]
        out += struct.pack("<IIII", t, 0, len(frame), len(frame)) + frame
    return out


def udp_frame(src, dst, sport, dport, payload):
    udp = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, bytes(src),
                     bytes(dst)) + udp
    return b"\x02" * 6 + b"\x04" * 6 + b"\x08\x00" + ip


def test_scan_file_reads_captures(tmp_path):
    blob = ruvedaz.encode_bk(MEMBER, bytes(range(1, 9)))
    frames = [
        udp_frame([10, 0, 0, 1], [10, 0, 0, 2], 5000, 6000, b"hello"),
        udp_frame([10, 0, 0, 1], [10, 0, 0, 2], 5000, 6000, b"xyz" + blob),
    ]
    path = tmp_path / "trace.pcap"
    path.write_bytes(pcap(frames))
    found = ruvedaz.scan_file(str(path))
    assert [(f.kind, f.flow, f.frame, f.offset, f.length, f.verified) for f in found] == [
        ("blob", "udp 10.0.0.1:5000 > 10.0.0.2:6000", 2, 3, len(blob), True)]
    # Cut in the middle of a third record: the findings before it come with
    # the error, which names the frame.
    path.write_bytes(pcap(frames) + struct.pack("<IIII", 0, 0, 4000, 4000) + b"cut")
    with pytest.raises(ruvedaz.CaptureError, match="frame 3") as caught:
        ruvedaz.scan_file(path)
    assert caught.value.findings == found


@pytest.mark.parametrize("times, options, window, notes", [
    (None, {}, ("2023-11-13T22:13:20Z", "2023-11-14T22:13:21Z"),
     ["keys of the capture's time tried: 2023-11-13T22:13:20Z..2023-11-14T22:13:21Z"]),
    (None, {"key_window": ("2026-03-01", "2026-03-01T01:00")},
     ("2026-03-01T00:00:00Z", "2026-03-01T01:00:00Z"),
     ["keys of the time window tried: 2026-03-01T00:00:00Z..2026-03-01T01:00:00Z"]),
    (None, {"key_window": False}, None, ["no keys of the capture's time tried (none asked)"]),
    ([0, 0], {}, None, ["no keys of the capture's time tried: no frame carries a time"]),
    ([1700000000, 1700000000 + 8 * 86400], {}, None,
     ["the frames span more than the 8 days of keys the scanner tries: no keys of the "
      "capture's time were tried (a key window names the part to try)"]),
])
def test_scan_file_says_which_key_window_a_capture_tried(tmp_path, times, options, window, notes):
    frame = udp_frame([10, 0, 0, 1], [10, 0, 0, 2], 5000, 6000, b"hello")
    path = tmp_path / "trace.pcap"
    path.write_bytes(pcap([frame, frame], times))
    found = ruvedaz.scan_file(path, **options)
    assert isinstance(found, ruvedaz.Findings) and found == []
    assert (found.key_window, found.notes) == (window, notes)
    # Damaged after its frames: the findings before the damage carry them too.
    path.write_bytes(pcap([frame, frame], times) + struct.pack("<IIII", 0, 0, 4000, 4000))
    with pytest.raises(ruvedaz.CaptureError) as caught:
        ruvedaz.scan_file(path, **options)
    assert (caught.value.findings.key_window, caught.value.findings.notes) == (window, notes)


def test_scan_file_of_raw_bytes_tries_only_the_window_named(tmp_path):
    path = tmp_path / "dump.bin"
    path.write_bytes(os.urandom(5000))
    found = ruvedaz.scan_file(path)
    assert (found, found.key_window, found.notes) == ([], None, [])
    found = ruvedaz.scan_file(path, key_window=(0, 3600))
    assert (found.key_window, found.notes) == (("1970-01-01T00:00:00Z", "1970-01-01T01:00:00Z"), [])


def test_other_threads_run_during_a_scan():
    # Long enough to see, whatever the machine's speed.
    data = os.urandom(1 << 22)
    while True:
        began = time.perf_counter()
        ruvedaz.scan(data, keys=[KEY])
        if time.perf_counter() - began >= 0.2 or len(data) >= 1 << 28:
            break
        data *= 4
    assert runs_beside_other_threads(lambda: ruvedaz.scan(data, keys=[KEY]))


LEAK_PROBE = r'''
import os, resource, sys
import ruvedaz
path = sys.argv[1]
open_files = lambda: len(os.listdir("/proc/self/fd"))
before = open_files()
with open("/proc/self/status") as status:
    size = next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize"))
# Room for the Python objects, not for the key tables of 20,000 keys.
resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
keys = [i.to_bytes(3, "little") for i in range(20000)]
for _ in range(3):
    try:
        ruvedaz.scan_file(path, keys=keys)
        print("scanned")
    except MemoryError:
        print("MemoryError", open_files() - before)
'''


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="counts open files in /proc")
def test_scan_file_closes_the_file_when_the_scan_fails(tmp_path):
    # A file of several pieces is scanned as it is read; a scanner that
    # cannot get its memory throws there, with the file open.
    import subprocess
    import sys

    path = tmp_path / "big.bin"
    path.write_bytes(os.urandom(3 << 20))
    run = subprocess.run([sys.executable, "-c", LEAK_PROBE, str(path)], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split("\n")[:3] == ["MemoryError 0"] * 3
