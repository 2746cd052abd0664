# SPDX-License-Identifier: MIT
"""Scanning and decoding many files on a Dask cluster.

Optional: ruvedaz itself needs no Dask; this module needs ``dask[dataframe]``
and, for a cluster, ``distributed``. Tasks carry paths, never bytes: each
worker reads the files itself, and the files are batched into partitions,
since a task per small file costs more in scheduling than the scan itself.
Paths, folders and glob patterns are expanded on the client, when the job is
built: the workers must see the same files under the same names, so files
that only a worker's machine holds need storage the cluster shares.

:func:`scan_files` scans files as :func:`ruvedaz.scan_file` does and returns
the findings as a Dask DataFrame with the columns of :data:`FINDING_COLUMNS`.
:func:`decode_table` decodes known messages and blobs given by file, offset
and length. A file that cannot be read, or a capture that is damaged, gives
a row whose ``error`` column says why; the other files go on. When a worker
is lost, Dask runs its partitions again elsewhere: a partition's rows come
from one run only, so each finding appears once. Options are checked when
the job is built, with the scanner's own messages.
"""

from __future__ import annotations

import glob
import os
from typing import Any, Iterable, Mapping, Optional, Sequence, Union

import ruvedaz

try:
    import dask.dataframe as _dd
    import pandas as _pd
except ImportError as _missing:  # pragma: no cover - exercised without dask
    raise ImportError(
        "ruvedaz.dask needs dask[dataframe] and pandas (Debian: python3-dask "
        "python3-pandas; for a cluster also python3-distributed)"
    ) from _missing

__all__ = ["FINDING_COLUMNS", "DECODED_COLUMNS", "scan_files", "decode_table", "expand_paths"]

#: Columns of :func:`scan_files`, with their pandas dtypes: the attributes of
#: :func:`ruvedaz.scan_file`'s findings and the fields of ``ruvedaz scan
#: --json``, under the same names, and three of the job's own. ``file`` is the
#: path scanned. ``flow`` and ``frame`` are set for findings in a capture
#: (frame numbers from 1, as Wireshark counts them) and empty otherwise;
#: ``offset`` is into the file, or for a capture into the flow's stream.
#: ``key`` is hex. ``text`` holds the decoded bytes of a blob or message, or
#: is empty when ``extract_dir`` is given and ``path`` names the file they
#: were written to. ``error`` is empty for a finding and says what went wrong
#: in a row for a file that could not be scanned, or for the damage that
#: ended a capture's findings (the row's other finding columns are empty).
#: The index, ``finding_id``, is unique: the file's number in the job times
#: 2**32 plus the row's number among the file's rows (see :func:`finding_id`).
FINDING_COLUMNS: Mapping[str, str] = {
    "file": "object",
    "flow": "object",
    "frame": "Int64",
    "offset": "Int64",
    "kind": "object",
    "length": "Int64",
    "key": "object",
    "key_source": "object",
    "key_source_offset": "Int64",
    "verified": "boolean",
    "time": "object",
    "time_last": "object",
    "time_count": "Int64",
    "score": "float64",
    "text": "object",
    "path": "object",
    "error": "object",
}

#: Columns of :func:`decode_table`: the request's file, offset, length and
#: kind, then the decoded text, whether a check value verified it (empty for
#: bytes that are no member text), and the error for a row that could not be
#: decoded.
DECODED_COLUMNS: Mapping[str, str] = {
    "file": "object",
    "offset": "Int64",
    "length": "Int64",
    "kind": "object",
    "text": "object",
    "verified": "boolean",
    "error": "object",
}

PathsLike = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]


def expand_paths(paths: PathsLike) -> list:
    """The files that paths name, as :func:`scan_files` expands them, on the
    machine that calls it: each path a file, a folder (the files under it, at
    any depth) or a glob pattern (``**`` for any depth; a folder it matches
    counts as a folder; of a folder's entries, the regular files). Sorted
    within a folder or a pattern; a file named
    twice, under any spelling or through a link, is kept once, under its
    first name. A pattern that matches nothing, a path that does not exist
    and a folder without files stay as they are, so that their rows report
    the error."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    seen: dict = {}
    files: list = []

    def add(name: str) -> None:
        try:
            st = os.stat(name)
            identity: Any = (st.st_dev, st.st_ino)
        except OSError:
            identity = os.path.abspath(name)
        if identity not in seen:
            seen[identity] = name
            files.append(name)

    for p in paths:
        p = os.fspath(p)
        matches = sorted(glob.glob(p, recursive=True)) if glob.has_magic(p) else [p]
        for m in matches or [p]:
            if not os.path.isdir(m):
                add(m)
                continue
            # Regular files only: a pipe or a device under the folder would
            # hold its worker forever.
            inside = sorted(f for f in (os.path.join(root, n) for root, _, names in os.walk(m)
                                        for n in names) if os.path.isfile(f))
            if not inside and not glob.has_magic(p):
                add(m)  # its row says that it is a folder
            for f in inside:
                add(f)
    return files


def finding_id(file_number: int, row: int) -> int:
    """The index value of a file's row in :func:`scan_files`'s frame: the
    file's number in the job (from 0, in the order of :func:`expand_paths`)
    times 2**32, plus the row's number among that file's rows (from 0)."""
    return (file_number << 32) | row


def _empty(columns: Mapping[str, str], index_name: Optional[str] = None) -> "_pd.DataFrame":
    frame = _pd.DataFrame({c: _pd.Series(dtype=t) for c, t in columns.items()})
    if index_name is not None:
        frame.index = _pd.Index([], dtype="int64", name=index_name)
    return frame


def _frame(rows: list, columns: Mapping[str, str], index: Optional[list] = None,
           index_name: Optional[str] = None) -> "_pd.DataFrame":
    if not rows:
        return _empty(columns, index_name)
    df = _pd.DataFrame.from_records(rows, columns=list(columns))
    if index is not None:
        df.index = _pd.Index(index, dtype="int64", name=index_name)
    return df.astype(dict(columns))


_NAME_BYTES = frozenset(b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ._-")


def _extract_name(file: str, n: int, finding: Any) -> str:
    # Made from the file's position in the job and the finding, never from
    # the data, so that it cannot leave the folder; the same rule, byte for
    # byte of the base name, as `ruvedaz scan --extract`.
    base = os.fsencode(os.path.basename(file)) or b"input"
    safe = bytes(c if c in _NAME_BYTES else 0x5F for c in base[:64]).decode("ascii")
    frame = "" if finding.frame is None else f"-frame{finding.frame}"
    return f"{n:06d}-{safe}{frame}-{finding.offset}-{finding.kind}.bin"


def _scan_partition(files: Sequence[tuple], options: dict) -> tuple:
    """One partition: the findings of its files as row dicts, and their
    index values."""
    rows: list = []
    index: list = []
    options = dict(options)  # the same dict reaches every partition of a process
    extract_dir = options.pop("extract_dir", None)
    if extract_dir is not None:
        os.makedirs(extract_dir, exist_ok=True)  # as the client did, on this machine
    for n, file in files:
        first = len(rows)
        base = dict.fromkeys(FINDING_COLUMNS)
        base["file"] = file
        damage = None
        try:
            if os.path.isdir(file):
                raise IsADirectoryError(f"{file!r} is a folder that holds no file")
            found = ruvedaz.scan_file(file, **options)
        except (OSError, ruvedaz.Error) as e:
            # A damaged capture still gives what came before the damage.
            found = getattr(e, "findings", None)
            damage = f"{type(e).__name__}: {e}"
            if found is None:
                found = []
        for f in found:
            row = dict(base)
            row.update(
                flow=f.flow,
                frame=f.frame,
                offset=f.offset,
                kind=f.kind,
                length=f.length,
                key=bytes(f.key).hex(),
                key_source=f.key_source,
                key_source_offset=f.key_source_offset,
                verified=f.verified,
                time=f.time,
                time_last=f.time_last,
                time_count=f.time_count,
                score=f.score,
            )
            if extract_dir is None:
                row["text"] = f.text
            elif f.text is not None:
                path = os.path.join(extract_dir, _extract_name(file, n, f))
                # A partition run again after a lost worker writes the same
                # names with the same bytes: replace, never append.
                partial = f"{path}.{os.getpid()}.part"
                with open(partial, "wb") as out:
                    out.write(f.text)
                os.replace(partial, path)
                row["path"] = path
            rows.append(row)
        if damage is not None:
            rows.append({**base, "error": damage})
        index.extend(finding_id(n, i) for i in range(len(rows) - first))
    return rows, index


def _partitions(count: int, npartitions: Optional[int], client: Any) -> int:
    if npartitions is not None:
        if npartitions < 1:
            raise ValueError(f"npartitions must be at least 1, got {npartitions}")
        return min(npartitions, max(count, 1))
    workers = 1
    if client is not None:
        try:
            workers = sum(client.nthreads().values()) or 1
        except Exception:  # a client that cannot tell: one partition a file batch
            workers = 1
    # A few partitions per worker thread, so that a lost worker costs little
    # and the threads stay busy to the end.
    return max(1, min(count, 4 * workers))


def _client(client: Any) -> Any:
    if client is not None:
        return client
    try:
        from distributed import default_client

        return default_client()
    except (ImportError, ValueError):
        return None


def scan_files(
    paths: PathsLike,
    *,
    keys: Iterable[Union[bytes, str]] = (),
    seeds: Iterable[Union[bytes, str]] = (),
    client: Any = None,
    npartitions: Optional[int] = None,
    extract_dir: Optional[Union[str, "os.PathLike[str]"]] = None,
    **scan_options: Any,
) -> "_dd.DataFrame":
    """Scan files on the cluster; return the findings as a Dask DataFrame.

    paths are files, folders (scanned at any depth) or glob patterns,
    expanded here on the client as :func:`expand_paths` says; the workers
    must see the same files under the same names. keys and seeds are what
    :func:`ruvedaz.scan_file` takes (bytes, or hex in a str), as are the
    further keyword options; they are checked here, before any task runs,
    and a wrong one raises what :func:`ruvedaz.scan_file` would. client is
    a ``distributed.Client``; without one the default client is used, or
    Dask's local scheduler when there is none. With extract_dir (a folder
    every worker can write, made when missing), each finding's decoded text
    goes to a file of its own there instead of into the frame.

    The frame is lazy: ``.compute()`` runs the scan, one task per partition,
    named ``ruvedaz-scan`` (as ``distributed.progress`` and the dashboard
    show them). Rows of one file keep the scanner's order; files keep the
    order of paths; the index is :func:`finding_id`.
    """
    keys, seeds = list(keys), list(seeds)
    # The scanner checks the options on no data, here: a misspelt name, a
    # bad time or key fails now, not in every task.
    ruvedaz.scan(b"", keys=keys, seeds=seeds, **scan_options)
    options = dict(scan_options, keys=[_as_bytes(k) for k in keys],
                   seeds=[_as_bytes(s) for s in seeds])
    if extract_dir is not None:
        extract_dir = os.fspath(extract_dir)
        try:
            os.makedirs(extract_dir, exist_ok=True)
        except OSError as e:
            raise ruvedaz.Error(f"extract_dir {extract_dir!r} cannot be made: {e}") from e
        options["extract_dir"] = extract_dir
    files = expand_paths(paths)
    client = _client(client)
    numbered = list(enumerate(files))
    count = _partitions(len(files), npartitions, client)
    # One task per partition: each scans its files and makes its frame.
    chunks = [numbered[i * len(numbered) // count:(i + 1) * len(numbered) // count]
              for i in range(count)] or [[]]
    # The index runs in file order, so the partitions' bounds are known.
    divisions: Any = None
    if numbered:
        divisions = tuple(finding_id(c[0][0], 0) for c in chunks) + (finding_id(len(files), 0) - 1,)
    return _dd.from_map(_scan_frame, chunks, options=options,
                        meta=_empty(FINDING_COLUMNS, "finding_id"), divisions=divisions,
                        enforce_metadata=False, label="ruvedaz-scan")


def _scan_frame(files: Sequence[tuple], options: dict) -> "_pd.DataFrame":
    rows, index = _scan_partition(files, options)
    return _frame(rows, FINDING_COLUMNS, index, "finding_id")


def _cell(request: Mapping[str, Any], column: str) -> Any:
    value = _given(request.get(column))
    if value is None:
        raise ruvedaz.Error(f"the row has no {column}")
    return value


def _count(request: Mapping[str, Any], column: str) -> int:
    value = _cell(request, column)
    try:
        number = int(value)
    except (TypeError, ValueError):
        number = None
    if number is None or number != value or number < 0:
        raise ruvedaz.Error(f"{column} must be a whole number from 0, got {value!r}")
    return number


def _decode_one(request: Mapping[str, Any]) -> dict:
    row = dict.fromkeys(DECODED_COLUMNS)
    given = _given(request.get("file"))
    row["file"] = None if given is None else str(given)
    # A missing or malformed cell is this row's error, not the table's.
    try:
        file = os.fspath(_cell(request, "file"))
        offset, length = _count(request, "offset"), _count(request, "length")
        row.update(offset=offset, length=length)
        key, seed, kind = (_given(request.get(c)) for c in ("key", "seed", "kind"))
        kind = kind or ("blob" if key is None and seed is None else "message")
        row["kind"] = kind
        if _given(request.get("flow")) is not None:
            raise ruvedaz.Error(
                f"offset {offset} is into the stream of the flow {request['flow']!r}, not into "
                f"the capture file; take the text from scan_files (its text column or "
                f"extract_dir)")
        with open(file, "rb") as f:
            if ruvedaz._scan.looks_like_capture(f.read(64)):
                raise ruvedaz.Error(
                    f"{file!r} is a pcap or pcapng capture: the offsets of its findings are "
                    f"into flows' streams, not into the file; take the text from scan_files "
                    f"(its text column or extract_dir)")
            f.seek(offset)
            data = f.read(length)
        if len(data) != length:
            raise ruvedaz.Error(f"the file ends {len(data)} bytes after offset {offset}, "
                                f"{length} asked for")
        if kind == "blob":
            text = ruvedaz.decode_bk(data)
        elif kind == "message":
            if seed is not None:
                key = ruvedaz.derive_key(_as_bytes(seed))
            if key is None:
                raise ruvedaz.Error("a message needs a key or a seed")
            text = ruvedaz.decode(data, _as_bytes(key))
        else:
            raise ruvedaz.Error(f"kind must be 'message' or 'blob', got {kind!r}")
        row["text"] = text
        try:
            row["verified"] = ruvedaz.verify(text)
        except ruvedaz.Error:
            row["verified"] = None  # no member text: nothing to verify
    except (OSError, TypeError, ValueError) as e:
        # ruvedaz.Error is a ValueError; a malformed hex cell raises one too.
        row["error"] = f"{type(e).__name__}: {e}"
    return row


def _given(v: Any) -> Any:
    # A table's empty cells come as None, NaN or pandas.NA.
    if v is None or (_pd.api.types.is_scalar(v) and not isinstance(v, (bytes, str))
                     and _pd.isna(v)):
        return None
    return v


def _as_bytes(v: Any) -> bytes:
    return bytes.fromhex(v) if isinstance(v, str) else bytes(v)


def _decode_partition(frame: "_pd.DataFrame") -> "_pd.DataFrame":
    records = frame.to_dict("records")
    return _frame([_decode_one(r) for r in records], DECODED_COLUMNS)


def decode_table(
    table: Any, *, client: Any = None, npartitions: Optional[int] = None
) -> "_dd.DataFrame":
    """Decode known messages and blobs; return a Dask DataFrame of
    :data:`DECODED_COLUMNS`.

    table is a pandas or Dask DataFrame (or a list of dicts) with columns
    ``file``, ``offset``, ``length`` and, per row, ``key`` or ``seed`` (bytes
    or hex) for a message, neither for a Bk blob; an optional ``kind``
    column (``message`` or ``blob``) says it outright. Workers read the
    bytes from the files themselves. A row whose cells are missing or
    malformed, whose file cannot be read, or that names a capture's finding
    (a ``flow``, or a pcap or pcapng file: such offsets are into a flow's
    stream, not the file) gets its error in its ``error`` column; the other
    rows go on.
    """
    client = _client(client)
    if isinstance(table, _dd.DataFrame):
        ddf = table
        if npartitions is not None:
            ddf = ddf.repartition(npartitions=npartitions)
    else:
        frame = table if isinstance(table, _pd.DataFrame) else _pd.DataFrame.from_records(table)
        for column in ("file", "offset", "length"):
            if column not in frame.columns:
                raise ruvedaz.Error(f"the table needs a {column!r} column")
        for column in ("key", "seed", "kind", "flow"):
            if column not in frame.columns:
                frame = frame.assign(**{column: None})
        ddf = _dd.from_pandas(frame, npartitions=_partitions(len(frame), npartitions, client))
    return ddf.map_partitions(_decode_partition, meta=_empty(DECODED_COLUMNS))
