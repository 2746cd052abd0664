# SPDX-License-Identifier: MIT
"""The package against the known answers of the C library's tests."""

import calendar
import time

import pytest

import ruvedaz
from conftest import KNOWN

A = KNOWN.arrays


class TestStream:
    def test_encode_and_decode(self):
        assert ruvedaz.encode(A["kStreamPlain"], A["kStreamKey"]) == A["kStreamCipher"]
        assert ruvedaz.decode(A["kStreamCipher"], A["kStreamKey"]) == A["kStreamPlain"]

    def test_into_and_chunked(self):
        out = bytearray(len(A["kStreamPlain"]))
        assert ruvedaz.encode_into(out, A["kStreamPlain"], A["kStreamKey"]) == len(out)
        assert out == A["kStreamCipher"]
        enc = ruvedaz.Encoder(A["kStreamKey"])
        dec = ruvedaz.Decoder(A["kStreamKey"])
        cipher = b"".join(enc.encode(A["kStreamPlain"][i : i + 1]) for i in range(5))
        assert cipher == A["kStreamCipher"]
        plain = bytearray(5)
        for i in range(5):
            assert dec.decode_into(memoryview(plain)[i:], A["kStreamCipher"][i : i + 1]) == 1
        assert plain == A["kStreamPlain"]


@pytest.mark.parametrize("vector", KNOWN.keys, ids=lambda v: v.name)
def test_derive_key(vector):
    assert ruvedaz.derive_key(vector.seed) == vector.key_buf[: ruvedaz.KEY_LENGTH]
    # Bytes 0 and 1 of a received seed do not enter the key.
    other = bytes([0xEE, 0x00]) + vector.seed[2:]
    assert ruvedaz.derive_key(bytearray(other)) == vector.key_buf[:12]


def seed_of(unix_time: int) -> bytes:
    t = time.gmtime(unix_time)
    assert calendar.timegm(t) == unix_time
    return bytes(
        [
            0,
            8,
            (t.tm_year - 1900) & 0xFF,
            (t.tm_yday - 1) & 0xFF,
            (t.tm_wday + 1) % 7,  # Sunday is 0
            t.tm_mon - 1,
            t.tm_mday,
            t.tm_hour,
            t.tm_min,
            t.tm_sec,
        ]
    )


def test_new_key_seed_is_now_in_utc():
    before = int(time.time())
    key, seed = ruvedaz.new_key()
    after = int(time.time())
    assert len(key) == ruvedaz.KEY_LENGTH and len(seed) == ruvedaz.SEED_LENGTH
    # time() in C may read the kernel's coarse clock, up to a tick behind the
    # one time.time() reads: its second can be the one before `before`.
    assert seed in {seed_of(t) for t in range(before - 1, after + 1)}
    assert ruvedaz.derive_key(seed) == key


@pytest.mark.parametrize("vector", KNOWN.chks, ids=lambda v: v.name)
def test_check_value(vector):
    completed = vector.text + vector.completion
    assert ruvedaz.check_value(vector.text) == vector.value
    assert ruvedaz.complete(vector.text) == completed
    assert len(completed) == vector.new_len
    assert ruvedaz.verify(completed) is True
    assert ruvedaz.verify(completed, vector.value) is True
    assert ruvedaz.verify(completed, vector.value ^ 1) is False
    # Completion replaces whatever follows the colon.
    assert ruvedaz.complete(completed) == completed


def test_bk_blob():
    worked = next(v for v in KNOWN.chks if v.name == "worked example")
    assert ruvedaz.encode_bk(worked.text, A["kBkKey"]) == A["kBkBlob"]
    assert ruvedaz.decode_bk(A["kBkBlob"]) == worked.text + worked.completion
