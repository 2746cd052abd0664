# SPDX-License-Identifier: MIT
"""ruvedaz.dask on a local cluster of two worker processes bound to
127.0.0.1: the findings equal those of scan_file in this process, options
are checked when the job is built, paths and folders are expanded once,
files that cannot be read give error rows, the index is unique, progress
shows the partitions, and a worker killed in mid-job changes nothing in the
result."""

import datetime
import os
import signal
import struct
import time

import pytest

ruvedaz = pytest.importorskip("ruvedaz")
pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
if not hasattr(ruvedaz, "scan_file"):
    pytest.skip("this build of ruvedaz has no scanner", allow_module_level=True)

from ruvedaz import dask as rdask  # noqa: E402
from test_scan import MEMBER, message, pcap, seed_at, udp_frame  # noqa: E402

KEY = bytes(range(0x30, 0x3C))


def member(i: int) -> bytes:
    return b'{"file":"%d","user":"tester","note":"dask fixture","chk":' % i


def fixture_bytes(i: int) -> bytes:
    """Filler with a blob and a message planted at offsets that vary with i."""
    filler = bytes((j * 131 + i * 17) % 251 for j in range(4000 + 97 * (i % 13)))
    blob = ruvedaz.encode_bk(member(i), bytes(range(2 + 2 * (i % 8))))
    message = ruvedaz.encode(ruvedaz.complete(member(1000 + i)), KEY)
    cut = 500 + 37 * (i % 29)
    return filler[:cut] + blob + filler[cut:2 * cut] + message + filler[2 * cut:]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("captures")
    paths = []
    for i in range(60):
        p = folder / f"part-{i:03d}.bin"
        p.write_bytes(fixture_bytes(i))
        paths.append(str(p))
    return folder, paths


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=40,
    ) as cluster, distributed.Client(cluster) as c:
        yield c


def local_rows(paths, **options):
    """The same findings from scan_file in this process, as (file, offset,
    kind, length, key, key_source, verified, text) tuples."""
    rows = []
    for p in paths:
        for f in ruvedaz.scan_file(p, **options):
            rows.append((p, f.offset, f.kind, f.length, bytes(f.key).hex(), f.key_source,
                         f.verified, f.text))
    return sorted(rows)


def frame_rows(df):
    found = df[df["error"].isna()]
    return sorted(
        (r.file, r.offset, r.kind, r.length, r.key, r.key_source, bool(r.verified), r.text)
        for r in found.itertuples()
    )


def test_findings_equal_the_single_process_scan(client, files):
    folder, paths = files
    df = rdask.scan_files(str(folder / "*.bin"), keys=[KEY], client=client).compute()
    assert list(df.columns) == list(rdask.FINDING_COLUMNS)
    assert frame_rows(df) == local_rows(paths, keys=[KEY])
    # Every planted blob and message, verified, once.
    verified = df[df["verified"] == True]  # noqa: E712 - a pandas mask
    assert len(verified[verified["kind"] == "blob"]) == len(paths)
    assert len(verified[verified["kind"] == "message"]) == len(paths)


def test_unreadable_and_missing_files_become_error_rows(client, files, tmp_path):
    _, paths = files
    folder_as_file = tmp_path / "a-folder"
    folder_as_file.mkdir()
    targets = [paths[0], str(tmp_path / "missing.bin"), str(folder_as_file / "x"), paths[1]]
    df = rdask.scan_files(targets, client=client, npartitions=2).compute()
    errors = df[df["error"].notna()]
    assert sorted(errors["file"]) == sorted(targets[1:3])
    assert all("Error" in e for e in errors["error"])
    assert set(df[df["error"].isna()]["file"]) == {paths[0], paths[1]}


def test_extract_dir_holds_each_decoded_text(client, files, tmp_path):
    _, paths = files
    df = rdask.scan_files(paths[:5], keys=[KEY], client=client, extract_dir=tmp_path).compute()
    expected = {(p, f.offset, f.kind): f.text for p in paths[:5]
                for f in ruvedaz.scan_file(p, keys=[KEY]) if f.text is not None}
    texts = df[df["kind"] != "seed"]
    assert texts["text"].isna().all()
    assert len(texts) == len(expected)
    for row in texts.itertuples():
        assert os.path.dirname(row.path) == str(tmp_path)
        with open(row.path, "rb") as f:
            assert f.read() == expected[(row.file, row.offset, row.kind)]
    # A folder that is missing is made, as the tool makes its own.
    made = tmp_path / "new" / "texts"
    df = rdask.scan_files(paths[:1], keys=[KEY], client=client, extract_dir=made).compute()
    assert sorted(os.listdir(made)) == sorted(os.path.basename(p) for p in df["path"].dropna())
    with pytest.raises(ruvedaz.Error, match="cannot be made"):
        rdask.scan_files(paths[:1], extract_dir=os.path.join(paths[0], "x"), client=client)


def test_a_partition_run_twice_writes_each_text_once(files, tmp_path):
    # As Dask does after a lost worker: the same partition, the same names.
    _, paths = files
    chunk = list(enumerate(paths[:2]))
    options = {"keys": [KEY], "seeds": [], "extract_dir": str(tmp_path)}
    first = rdask._scan_frame(chunk, options)
    again = rdask._scan_frame(chunk, options)
    assert first.equals(again)
    texts = {(p, f.offset): f.text for p in paths[:2] for f in ruvedaz.scan_file(p, keys=[KEY])
             if f.text is not None}
    written = first[first["path"].notna()]
    assert len(written) == len(texts) == len(os.listdir(tmp_path))
    for row in written.itertuples():
        with open(row.path, "rb") as f:
            assert f.read() == texts[(row.file, row.offset)]


@pytest.mark.parametrize("options, error, message", [
    ({"max_lenght": 100}, TypeError, "max_lenght"),
    ({"since": "last week"}, ruvedaz.Error, "since: a UTC time is"),
    ({"until": "2026-02-01T24:00"}, ruvedaz.Error, "until: a UTC time is"),
    ({"since": "2026-02-02", "until": 1769904000}, ruvedaz.Error, r"since \(1769990400\) is later than until"),
    ({"keys": ["not hex"]}, ruvedaz.Error, "a key given as a str must be hex digits"),
    ({"keys": [b""]}, ruvedaz.Error, "a key must be at least 1 byte"),
    ({"seeds": ["0008"]}, ruvedaz.Error, "a seed must be 10 bytes, got 2"),
    ({"max_length": 10}, ruvedaz.Error, "max_length must be from 64"),
    ({"key_window": (0, 8 * 86400)}, ruvedaz.Error, "key_window: the key window is 691201 seconds long"),
    ({"key_window": "yesterday"}, TypeError, "key_window must be"),
])
def test_options_fail_when_the_job_is_built(files, options, error, message):
    # No client and no compute: the error comes from scan_files itself.
    _, paths = files
    with pytest.raises(error, match=message):
        rdask.scan_files(paths, **options)


def test_key_window_rows_carry_the_second_of_their_key(client, tmp_path):
    # Messages whose seed is nowhere in the files: found under the keys of
    # the window on the workers as in this process, with the second each
    # key stands for.
    start = datetime.datetime(2026, 5, 4, 10, 0, 0, tzinfo=datetime.timezone.utc)
    paths = []
    for i in range(4):
        when = start + datetime.timedelta(seconds=700 * i + 11)
        data = bytearray(fixture_bytes(i))
        full = message(MEMBER, ruvedaz.derive_key(seed_at(when)))
        data[300:300 + len(full)] = full
        p = tmp_path / f"window-{i}.bin"
        p.write_bytes(bytes(data))
        paths.append(str(p))
    window = (start, start + datetime.timedelta(hours=1))
    df = rdask.scan_files(paths, key_window=window, client=client).compute()
    timed = df[df["key_source"] == "time"]
    assert sorted(timed["file"]) == paths and timed["verified"].all()
    local = [(p, f.offset, f.time, f.time_last, f.time_count)
             for p in paths for f in ruvedaz.scan_file(p, key_window=window) if f.key_source == "time"]
    assert sorted((r.file, r.offset, r.time, r.time_last, r.time_count) for r in timed.itertuples()) == sorted(local)


def test_hex_keys_and_the_tools_dates(client, files):
    _, paths = files
    as_bytes = rdask.scan_files(paths[:4], keys=[KEY], client=client).compute()
    as_hex = rdask.scan_files(paths[:4], keys=[KEY.hex()], since="2026-01-01", client=client).compute()
    assert frame_rows(as_hex) == frame_rows(as_bytes)


def test_folders_spellings_and_links(client, files, tmp_path):
    folder, paths = files
    nested = tmp_path / "a" / "b"
    nested.mkdir(parents=True)
    os.link(paths[0], nested / "one.bin")
    (tmp_path / "a" / "two.bin").write_bytes(fixture_bytes(1))
    (tmp_path / "empty").mkdir()
    os.symlink(paths[2], tmp_path / "link.bin")
    os.mkfifo(nested / "pipe")  # would block its reader: not a file to scan
    targets = [str(tmp_path / "a"), paths[0], paths[2], str(tmp_path / "link.bin"),
               str(folder / ".." / folder.name / os.path.basename(paths[2])), str(tmp_path / "empty")]
    expanded = rdask.expand_paths(targets)
    # The folder at any depth, sorted; each file once under its first name.
    assert expanded == [str(tmp_path / "a" / "b" / "one.bin"), str(tmp_path / "a" / "two.bin"),
                        paths[2], str(tmp_path / "empty")]
    df = rdask.scan_files(targets, keys=[KEY], client=client).compute()
    assert set(df["file"]) == set(expanded)
    errors = df[df["error"].notna()]
    assert list(errors["file"]) == [str(tmp_path / "empty")]
    assert "folder that holds no file" in errors["error"].iloc[0]


def test_a_unique_index_with_known_divisions(client, files, tmp_path):
    _, paths = files
    targets = paths[:6] + [str(tmp_path / "missing.bin")]
    ddf = rdask.scan_files(targets, keys=[KEY], client=client, npartitions=3)
    assert ddf.known_divisions
    df = ddf.compute()
    assert df.index.name == "finding_id" and df.index.is_unique and df.index.is_monotonic_increasing
    per_file = df.groupby("file", sort=False).size()
    expected = [rdask.finding_id(n, i) for n, p in enumerate(targets) for i in range(per_file[p])]
    assert list(df.index) == expected
    # A row is found by its id, on the partition that holds it.
    assert ddf.loc[rdask.finding_id(6, 0)].compute()["file"].tolist() == [targets[6]]


def test_a_truncated_capture_gives_its_findings_and_one_error_row(client, tmp_path):
    blob = ruvedaz.encode_bk(MEMBER, bytes(range(1, 9)))
    frames = [udp_frame([10, 0, 0, 1], [10, 0, 0, 2], 5000, 6000, b"xyz" + blob)]
    cut = tmp_path / "cut.pcap"
    cut.write_bytes(pcap(frames) + struct.pack("<IIII", 0, 0, 4000, 4000) + b"cut")
    df = rdask.scan_files([str(cut)], client=client).compute()
    found, errors = df[df["error"].isna()], df[df["error"].notna()]
    assert list(found["kind"]) == ["blob"] and list(found["frame"]) == [1]
    assert found["flow"].iloc[0] == "udp 10.0.0.1:5000 > 10.0.0.2:6000"
    assert len(errors) == 1 and "CaptureError" in errors["error"].iloc[0]
    assert "frame 2" in errors["error"].iloc[0]
    assert errors["kind"].isna().all()


def test_compute_with_progress_shows_the_partitions(client, files, capsys):
    _, paths = files
    ddf = rdask.scan_files(paths[:12], keys=[KEY], client=client, npartitions=4)
    # What the dashboard's task stream shows, recorded for this job.
    with distributed.get_task_stream(client) as stream:
        future = client.compute(ddf)
        distributed.progress(future, notebook=False)
        result = future.result()
    assert frame_rows(result) == local_rows(paths[:12], keys=[KEY])
    shown = capsys.readouterr()
    assert "100%" in shown.out + shown.err
    # Each partition a task of its own, under the job's name.
    names = [distributed.utils.key_split(t["key"]) for t in stream.data]
    assert names.count("ruvedaz-scan") == 4


def test_a_killed_worker_changes_nothing(client, files):
    folder, paths = files
    expected = local_rows(paths, keys=[KEY])
    df = rdask.scan_files(paths, keys=[KEY], client=client, npartitions=24)
    future = client.compute(df)
    pids = client.run(os.getpid)
    # Kill a worker that holds a running task, so that the job loses work
    # in mid-flight; its nanny starts a new one and Dask runs the lost
    # partitions again.
    victim = None
    deadline = time.monotonic() + 30
    while victim is None and time.monotonic() < deadline and not future.done():
        busy = [w for w, tasks in client.processing().items() if tasks]
        victim = busy[0] if busy else None
        if victim is None:
            time.sleep(0.005)
    assert victim is not None, "the job ended before a worker could be killed"
    killed_while_running = not future.done()
    os.kill(pids[victim], signal.SIGKILL)
    result = future.result(timeout=120)
    assert killed_while_running
    assert frame_rows(result) == expected


def test_decode_table(client, files, tmp_path):
    _, paths = files
    data = fixture_bytes(3)
    found = {f.kind: f for f in ruvedaz.scan_file(paths[3], keys=[KEY]) if f.verified}
    blob, message = found["blob"], found["message"]
    table = [
        {"file": paths[3], "offset": blob.offset, "length": blob.length},
        {"file": paths[3], "offset": message.offset, "length": message.length, "key": KEY.hex()},
        {"file": paths[3], "offset": len(data) - 5, "length": 50, "key": KEY},
        {"file": str(tmp_path / "missing"), "offset": 0, "length": 17},
    ]
    capture = tmp_path / "trace.pcap"
    capture.write_bytes(pcap([udp_frame([10, 0, 0, 1], [10, 0, 0, 2], 1, 2, b"abc" * 20)]))
    bad = [
        ({"file": paths[3], "length": 17}, "the row has no offset"),
        ({"file": paths[3], "offset": "ten", "length": 17}, "offset must be a whole number from 0, got 'ten'"),
        ({"file": paths[3], "offset": 1.5, "length": 17}, "offset must be a whole number"),
        ({"file": paths[3], "offset": 0, "length": -1}, "length must be a whole number from 0, got -1"),
        ({"offset": 0, "length": 17}, "the row has no file"),
        ({"file": paths[3], "offset": 0, "length": 17, "key": "zz"}, "ValueError"),
        ({"file": str(capture), "offset": 3, "length": 30, "key": KEY}, "is a pcap or pcapng capture"),
        ({"file": paths[3], "offset": 0, "length": 17, "flow": "udp 10.0.0.1:1 > 10.0.0.2:2"},
         "into the stream of the flow"),
    ]
    df = rdask.decode_table(table + [row for row, _ in bad], client=client).compute()
    assert list(df.columns) == list(rdask.DECODED_COLUMNS)
    rows = list(df.itertuples())
    assert rows[0].kind == "blob" and rows[0].text == ruvedaz.complete(member(3))
    assert rows[1].kind == "message" and rows[1].text == ruvedaz.complete(member(1003))
    assert rows[0].verified and rows[1].verified
    assert "ends 5 bytes after" in rows[2].error
    assert "Error" in rows[3].error
    for row, (request, message) in zip(rows[4:], bad):
        assert message in row.error, (request, row.error)
        assert row.text is None


def test_the_worked_example_of_the_docs(files, tmp_path):
    # The first ```py block of docs/dask.md, as a script of its own: its
    # workers import the main module, as they would a user's.
    import re
    import subprocess
    import sys

    from conftest import library_file

    try:
        doc = library_file("docs/dask.md").read_text(encoding="utf-8")
    except FileNotFoundError:
        pytest.skip("docs/ is not beside the package (an sdist)")
    example = re.search(r"^```py\n(.*?)^```", doc, re.S | re.M).group(1)
    _, paths = files
    (tmp_path / "captures").mkdir()
    for p in paths[:8]:
        os.link(p, tmp_path / "captures" / os.path.basename(p))
    (tmp_path / "example.py").write_text(example, encoding="utf-8")
    run = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip().endswith("8 verified blobs from 8 files")
    blobs = sorted((tmp_path / "blobs").iterdir())
    assert [ruvedaz.verify(b.read_bytes()) for b in blobs] == [True] * 8
