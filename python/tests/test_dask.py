# SPDX-License-Identifier: MIT
"""ruvedaz.dask on a local cluster of two worker processes bound to
127.0.0.1: the findings equal those of scan_file in this process, files that
cannot be read give error rows, and a worker killed in mid-job changes
nothing in the result."""

import os
import signal
import time

import pytest

ruvedaz = pytest.importorskip("ruvedaz")
pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
if not hasattr(ruvedaz, "scan_file"):
    pytest.skip("this build of ruvedaz has no scanner", allow_module_level=True)

from ruvedaz import dask as rdask  # noqa: E402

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
    with pytest.raises(ruvedaz.Error):
        rdask.scan_files(paths[:1], extract_dir=tmp_path / "none", client=client)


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
    df = rdask.decode_table(table, client=client).compute()
    assert list(df.columns) == list(rdask.DECODED_COLUMNS)
    rows = list(df.itertuples())
    assert rows[0].kind == "blob" and rows[0].text == ruvedaz.complete(member(3))
    assert rows[1].kind == "message" and rows[1].text == ruvedaz.complete(member(1003))
    assert rows[0].verified and rows[1].verified
    assert "ends 5 bytes after" in rows[2].error
    assert "Error" in rows[3].error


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
