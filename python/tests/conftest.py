# SPDX-License-Identifier: MIT
"""Shared by the tests: the known answers, parsed from the C tests' vector
header; a straightforward model of each operation to hold the package to;
and the buffer types every input and output is tried with."""

import array
import ctypes
import mmap
import re
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List, Tuple

import pytest
from hypothesis import settings

try:
    import ruvedaz._ruvedaz  # noqa: F401
except ImportError as exc:  # the source tree's ruvedaz/ has no extension in it
    raise ImportError(
        "ruvedaz is not installed: pip install ./python, then run the tests from outside python/"
    ) from exc

# No example database (it would be written to the working directory) and no
# deadline (timing belongs to the benchmark, and the machine may be busy).
settings.register_profile("ruvedaz", database=None, deadline=None)
settings.load_profile("ruvedaz")

PYTHON_DIR = Path(__file__).resolve().parent.parent


def library_file(relative: str) -> Path:
    """A file of the library: beside python/ in the repository, under
    library/ in an sdist."""
    for root in (PYTHON_DIR.parent, PYTHON_DIR / "library"):
        path = root / relative
        if path.is_file():
            return path
    raise FileNotFoundError(relative)


# --- known answers ------------------------------------------------------------


@dataclass(frozen=True)
class KeyVector:
    name: str
    seed: bytes
    key_buf: bytes


@dataclass(frozen=True)
class ChkVector:
    name: str
    text: bytes
    value: int
    completion: bytes
    new_len: int


@dataclass(frozen=True)
class KnownAnswers:
    arrays: Dict[str, bytes]
    keys: List[KeyVector]
    chks: List[ChkVector]


def _c_bytes(body: str) -> bytes:
    out = bytearray()
    for token in (t.strip() for t in body.split(",")):
        if not token:
            continue
        if token.startswith("'"):
            assert len(token) == 3 and token.endswith("'"), token
            out.append(ord(token[1]))
        else:
            out.append(int(token, 0))
    return bytes(out)


def _c_int(expr: str) -> int:
    # Integer constants such as "(-2147483647 - 1)": a sum of signed terms.
    compact = re.sub(r"[\s()]", "", expr)
    assert re.fullmatch(r"[-+]?\d+([-+]\d+)*", compact), expr
    return sum(int(term) for term in re.findall(r"[-+]?\d+", compact))


def _block(source: str, name: str) -> str:
    start = source.index(name + "[] = {")
    return source[start : source.index("\n};", start)]


def parse_known_answers(source: str) -> KnownAnswers:
    source = re.sub(r"/\*.*?\*/", "", source, flags=re.S)
    arrays = {
        m.group(1): _c_bytes(m.group(2))
        for m in re.finditer(r"static const uint8_t (\w+)\[\] = \{([^}]*)\};", source)
    }
    key_block = _block(source, "kKeyVectors")
    keys = [
        KeyVector(m.group(1), _c_bytes(m.group(2)), _c_bytes(m.group(3)))
        for m in re.finditer(
            r'\{"([^"]*)",\s*-?\d+,\s*\{([^}]*)\},\s*\{([^}]*)\},\s*\d+\}', key_block
        )
    ]
    chk_block = _block(source, "kChkVectors")
    chks = []
    for m in re.finditer(
        r'\{"([^"]*)",\s*(\w+),\s*(\d+),\s*([-+()\d\s]+?),\s*"([^"]*)",\s*(\d+)\}', chk_block
    ):
        text = arrays[m.group(2)]
        assert len(text) == int(m.group(3)), m.group(1)
        chks.append(
            ChkVector(m.group(1), text, _c_int(m.group(4)), m.group(5).encode(), int(m.group(6)))
        )
    # Every entry of each table, or the parser has missed some.
    assert len(keys) == key_block.count('{"') > 0
    assert len(chks) == chk_block.count('{"') > 0
    return KnownAnswers(arrays, keys, chks)


KNOWN = parse_known_answers(
    library_file("tests/vectors/known_answers.h").read_text(encoding="utf-8")
)


# --- models -------------------------------------------------------------------


def model_encode(data: bytes, key: bytes, position: int = 0) -> bytes:
    n = len(key)
    out = bytearray(len(data))
    for i, p in enumerate(data):
        k = (position + i) % n
        out[i] = ((p + key[(k + 2) % n]) & 0xFF) ^ key[k]
    return bytes(out)


def model_decode(data: bytes, key: bytes, position: int = 0) -> bytes:
    n = len(key)
    out = bytearray(len(data))
    for i, e in enumerate(data):
        k = (position + i) % n
        out[i] = ((e ^ key[k]) - key[(k + 2) % n]) & 0xFF
    return bytes(out)


def _wrap32(v: int) -> int:
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def model_check_value(text: bytes) -> int:
    """The value completion writes: over the bytes before the check member's
    name, found from the last colon and the two double quotes before the
    value position (the byte there counts; past the text it is a 0 byte)."""
    pos = text.rindex(b":") + 1
    padded = text + b"\0"
    quotes = [i for i in range(pos, -1, -1) if padded[i] == 0x22][:2]
    assert len(quotes) == 2
    v, phase = 0, 0
    for b in text[: quotes[1]]:
        if b in (0x22, 0x27):
            continue
        c = b - 256 if b >= 128 else b
        if phase == 2:
            v = _wrap32(v * c)
        elif phase == 3:
            v = _wrap32(v - c)
        else:
            v = _wrap32(v + c)
        phase = (phase + 1) % 4
    return v


def model_complete(text: bytes) -> bytes:
    pos = text.rindex(b":") + 1
    return text[:pos] + b"%d}" % model_check_value(text)


def rotl3(b: int) -> int:
    return ((b << 3) | (b >> 5)) & 0xFF


def model_encode_bk(text: bytes, key: bytes) -> bytes:
    n = len(key)
    header = bytearray(17)
    header[: n // 2] = bytes(rotl3(b) for b in key[0::2])
    header[n // 2 : n] = bytes(rotl3(b) for b in key[1::2])
    header[16] = n ^ header[5]
    return bytes(header) + model_encode(model_complete(text), key)


# --- buffer types -------------------------------------------------------------

Factory = Callable[[bytes], object]


class Buffers:
    """Makes every kind of bytes-like object from bytes; closes the mmaps."""

    def __init__(self) -> None:
        self._maps: List[mmap.mmap] = []

    def mmap(self, data: bytes) -> mmap.mmap:
        m = mmap.mmap(-1, max(len(data), 1))
        m.write(data)
        self._maps.append(m)
        return m

    def close(self) -> None:
        for m in self._maps:
            m.close()


# Inputs: bytes in, the object to pass. An mmap is one page at least, so the
# mmap input is a memoryview of exactly the data's bytes.
INPUT_TYPES: Dict[str, Callable[[Buffers, bytes], object]] = {
    "bytes": lambda _, b: bytes(b),
    "bytearray": lambda _, b: bytearray(b),
    "memoryview": lambda _, b: memoryview(b),
    "memoryview-slice": lambda _, b: memoryview(b"<<" + b + b">>")[2 : 2 + len(b)],
    "readonly-memoryview": lambda _, b: memoryview(bytearray(b)).toreadonly(),
    "array-B": lambda _, b: array.array("B", b),
    "array-I": lambda _, b: array.array("I", b),  # data of a multiple of 4 bytes
    "ctypes": lambda _, b: (ctypes.c_ubyte * len(b)).from_buffer_copy(b),
    "mmap": lambda bufs, b: memoryview(bufs.mmap(b))[: len(b)],
}

# Outputs: a size in, (the object to write into, a function reading back its
# bytes). "slice" is a window into a larger buffer whose edges must survive.
OutputFactory = Callable[[Buffers, int], Tuple[object, Callable[[], bytes]]]


def _window(_: Buffers, n: int) -> Tuple[object, Callable[[], bytes]]:
    whole = bytearray(b"<" * 8 + b"\xa5" * n + b">" * 8)
    view = memoryview(whole)[8 : 8 + n]

    def read() -> bytes:
        assert whole[:8] == b"<" * 8 and whole[8 + n :] == b">" * 8, "wrote outside out"
        return bytes(view)

    return view, read


def _mmap_out(bufs: Buffers, n: int) -> Tuple[object, Callable[[], bytes]]:
    m = bufs.mmap(b"\xa5" * n)
    return m, lambda: m[:n]


OUTPUT_TYPES: Dict[str, OutputFactory] = {
    "bytearray": lambda _, n: (lambda b: (b, lambda: bytes(b)))(bytearray(n)),
    "memoryview": lambda _, n: (lambda b: (memoryview(b), lambda: bytes(b)))(bytearray(n)),
    "slice": _window,
    "array-B": lambda _, n: (lambda a: (a, a.tobytes))(array.array("B", bytes(n))),
    "array-I": lambda _, n: (lambda a: (a, a.tobytes))(array.array("I", bytes(n))),
    "ctypes": lambda _, n: (lambda c: (c, lambda: bytes(c)))((ctypes.c_ubyte * n)()),
    "mmap": _mmap_out,
}


@pytest.fixture
def buffers():
    bufs = Buffers()
    yield bufs
    bufs.close()


@pytest.fixture(scope="session")
def huge():
    """2 GiB of address space, never touched: long enough to be refused
    before any byte is read."""
    try:
        m = mmap.mmap(-1, 1 << 31)
    except (OSError, OverflowError, ValueError) as exc:
        pytest.skip(f"no 2 GiB mapping here: {exc}")
    yield m
    m.close()


def runs_beside_other_threads(call: Callable[[], object]) -> bool:
    """Whether another thread ran Python code, which needs the GIL, in the
    middle half of call(). A ticker records when it runs; a call that kept
    the GIL leaves no record inside it, only around its edges. A busy machine
    may not schedule the ticker in time once, so three tries."""

    def ticks_inside() -> List[float]:
        stamps: List[float] = []
        stop = threading.Event()

        def ticker() -> None:
            while not stop.is_set():
                stamps.append(time.perf_counter())
                time.sleep(0.0005)

        thread = threading.Thread(target=ticker)
        thread.start()
        try:
            time.sleep(0.01)
            began = time.perf_counter()
            call()
            ended = time.perf_counter()
        finally:
            stop.set()
            thread.join()
        quarter = (ended - began) / 4
        return [t for t in stamps if began + quarter < t < ended - quarter]

    return any(ticks_inside() for _ in range(3))
