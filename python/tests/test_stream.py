# SPDX-License-Identifier: MIT
"""The stream transform: encode, decode, Encoder, Decoder and the _into forms,
against the model, over random keys, lengths, positions and chunkings."""

import io
import os

import pytest
from hypothesis import given
from hypothesis import strategies as st

import ruvedaz
from conftest import INPUT_TYPES, OUTPUT_TYPES, model_decode, model_encode

keys = st.binary(min_size=1, max_size=40)
# Long enough to reach the vector kernels and their tails.
datas = st.binary(max_size=700)


@st.composite
def chunkings(draw, data):
    """data cut at random points, empty pieces included."""
    cuts = sorted(draw(st.lists(st.integers(0, len(data)), max_size=8)))
    bounds = [0, *cuts, len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:])]


class TestAgainstModel:
    @given(data=datas, key=keys)
    def test_encode(self, data, key):
        assert ruvedaz.encode(data, key) == model_encode(data, key)

    @given(data=datas, key=keys, start=st.integers(0, 39))
    def test_decode_from_any_position(self, data, key, start):
        position = start % len(key)
        assert ruvedaz.decode(data, key, position) == model_decode(data, key, position)
        assert ruvedaz.decode(ruvedaz.encode(data, key), key) == data

    def test_long_runs_with_the_gil_released(self):
        # 64 KiB and more take the path that releases the GIL.
        data, key = os.urandom(70001), os.urandom(12)
        cipher = ruvedaz.encode(data, key)
        assert cipher == model_encode(data, key)
        assert ruvedaz.decode(cipher, key, 5) == model_decode(cipher, key, 5)


class TestChunked:
    @given(draw=st.data(), data=datas, key=keys, start=st.integers(0, 39))
    def test_encoder_equals_one_call(self, draw, data, key, start):
        position = start % len(key)
        whole = model_encode(data, key, position)
        pieces = draw.draw(chunkings(data))
        enc = ruvedaz.Encoder(key, position)
        assert b"".join(enc.encode(p) for p in pieces) == whole
        assert enc.position == (position + len(data)) % len(key)
        enc = ruvedaz.Encoder(key, offset=start)
        out = bytearray(len(data))
        at = 0
        for p in pieces:
            assert enc.encode_into(memoryview(out)[at:], p) == len(p)
            at += len(p)
        assert out == whole

    @given(draw=st.data(), data=datas, key=keys, start=st.integers(0, 39))
    def test_decoder_equals_one_call(self, draw, data, key, start):
        position = start % len(key)
        whole = ruvedaz.decode(data, key, position)
        pieces = draw.draw(chunkings(data))
        dec = ruvedaz.Decoder(key, position)
        assert b"".join(dec.decode(p) for p in pieces) == whole
        assert dec.position == (position + len(data)) % len(key)
        dec = ruvedaz.Decoder(key, offset=start)
        out = bytearray(len(data))
        at = 0
        for p in pieces:
            assert dec.decode_into(memoryview(out)[at:], p) == len(p)
            at += len(p)
        assert out == whole

    @pytest.mark.parametrize("size", [1, 13, 100, 70001])
    def test_large_and_small_chunks_mix(self, size):
        data, key = os.urandom(3 * size + 7), os.urandom(12)
        enc, dec = ruvedaz.Encoder(key), ruvedaz.Decoder(key)
        pieces = [data[i : i + size] for i in range(0, len(data), size)]
        cipher = b"".join(enc.encode(p) for p in pieces)
        assert cipher == ruvedaz.encode(data, key)
        assert b"".join(dec.decode(cipher[i : i + size]) for i in range(0, len(data), size)) == data

    @pytest.mark.parametrize("io_size", [65536, 1000, 7])
    def test_readinto_loop(self, io_size):
        # The loop a caller writes: read into one buffer, code it in place,
        # write it out. Every chunk goes on from the last one's position.
        data, key = os.urandom(200003), os.urandom(12)
        coders = [
            (ruvedaz.Encoder(key).encode_into, ruvedaz.encode(data, key)),
            (ruvedaz.Decoder(key).decode_into, ruvedaz.decode(data, key)),
        ]
        for into, whole in coders:
            source, sink, buf = io.BytesIO(data), io.BytesIO(), bytearray(io_size)
            while True:
                n = source.readinto(buf)
                if not n:
                    break
                view = memoryview(buf)[:n]
                assert into(view, view) == n
                sink.write(view)
            assert sink.getvalue() == whole

    def test_reset_starts_a_new_message(self):
        key = b"0123456789ab"
        enc, dec = ruvedaz.Encoder(key), ruvedaz.Decoder(key, 4)
        enc.encode(b"12345")
        dec.decode(b"123")
        enc.reset()
        dec.reset()
        assert enc.position == dec.position == 0
        assert enc.encode(b"message") == ruvedaz.encode(b"message", key)
        assert dec.decode(b"message") == ruvedaz.decode(b"message", key)
        enc.reset(5)
        dec.reset(offset=29)
        assert (enc.position, dec.position) == (5, 5)
        assert enc.encode(b"message") == model_encode(b"message", key, 5)

    @pytest.mark.parametrize("cls, model", [(ruvedaz.Encoder, model_encode),
                                            (ruvedaz.Decoder, model_decode)])
    def test_position_is_settable(self, cls, model):
        key, data = b"0123456789ab", os.urandom(50)
        coder = cls(key)
        coder.position = 11
        assert coder.position == 11
        code = coder.encode if cls is ruvedaz.Encoder else coder.decode
        assert code(data) == model(data, key, 11)
        assert coder.position == (11 + 50) % 12

    @pytest.mark.parametrize("cls", [ruvedaz.Encoder, ruvedaz.Decoder])
    def test_copy_goes_on_alone(self, cls):
        key, data = os.urandom(12), os.urandom(100)
        coder = cls(key, 3)
        code = coder.encode if cls is ruvedaz.Encoder else coder.decode
        code(data[:50])
        twin = coder.copy()
        assert type(twin) is cls and twin.position == coder.position == 5
        rest = code(data[50:])
        assert (coder.position, twin.position) == (7, 5)
        twin_code = twin.encode if cls is ruvedaz.Encoder else twin.decode
        assert twin_code(data[50:]) == rest

    def test_repr_names_no_key_byte(self):
        assert repr(ruvedaz.Decoder(b"secret-key", 4)) == "<ruvedaz.Decoder: 10-byte key, position 4>"
        enc = ruvedaz.Encoder(b"k" * 300)
        enc.encode(b"abc")
        assert repr(enc) == "<ruvedaz.Encoder: 300-byte key, position 3>"

    def test_key_is_copied(self):
        key = bytearray(b"0123456789ab")
        enc, dec = ruvedaz.Encoder(key), ruvedaz.Decoder(key)
        key[:] = bytes(12)
        assert enc.encode(b"abc") == ruvedaz.encode(b"abc", b"0123456789ab")
        assert dec.decode(b"abc") == ruvedaz.decode(b"abc", b"0123456789ab")


class TestOffset:
    # A message offset names the key position offset mod len(key), in every
    # call that takes a position; beyond 64 bits too.
    @pytest.mark.parametrize("offset", [0, 6, 7, 13, 2**32 + 1, 2**64 - 1, 2**64 + 5, 2**100])
    def test_offset_is_the_position_modulo_the_key_length(self, offset):
        key, data = b"0123456", os.urandom(40)
        position = offset % len(key)
        decoded, encoded = model_decode(data, key, position), model_encode(data, key, position)
        out = bytearray(len(data))
        assert ruvedaz.decode(data, key, offset=offset) == decoded
        assert ruvedaz.decode_into(out, data, key, offset=offset) == len(data)
        assert out == decoded
        assert ruvedaz.Decoder(key, offset=offset).decode(data) == decoded
        assert ruvedaz.Encoder(key, offset=offset).encode(data) == encoded
        for cls in (ruvedaz.Encoder, ruvedaz.Decoder):
            coder = cls(key, 1)
            coder.reset(offset=offset)
            assert coder.position == position

    def test_none_is_no_offset(self):
        assert ruvedaz.decode(b"abc", b"key", 2, offset=None) == ruvedaz.decode(b"abc", b"key", 2)
        assert ruvedaz.Decoder(b"key", offset=None).position == 0


class TestInto:
    @pytest.mark.parametrize("size", [0, 1, 2, 31, 64, 65536, 100003])
    def test_writes_exactly_len_bytes(self, size):
        data, key = os.urandom(size), os.urandom(7)
        out = bytearray(b"\xa5" * (size + 16))
        assert ruvedaz.encode_into(out, data, key) == size
        assert out == ruvedaz.encode(data, key) + b"\xa5" * 16
        out = bytearray(b"\xa5" * (size + 16))
        dec = ruvedaz.Decoder(key, 3)
        assert dec.decode_into(out, data) == size
        # No 0 byte after the data: the caller's bytes there are kept.
        assert out == ruvedaz.decode(data, key, 3) + b"\xa5" * 16
        assert dec.position == (3 + size) % 7
        out = bytearray(b"\xa5" * (size + 16))
        assert ruvedaz.decode_into(out, data, key, 3) == size
        assert out == ruvedaz.decode(data, key, 3) + b"\xa5" * 16

    @pytest.mark.parametrize("size", [1, 2, 33, 65536, 100003])
    def test_in_place(self, size):
        data, key = os.urandom(size), os.urandom(12)
        buf = bytearray(data)
        assert ruvedaz.encode_into(buf, buf, key) == size
        assert buf == ruvedaz.encode(data, key)
        view = memoryview(buf)
        dec = ruvedaz.Decoder(key)
        half = size // 2
        dec.decode_into(view[:half], view[:half])
        dec.decode_into(view[half:], view[half:])
        assert buf == data

    # out may start at data's own first byte (in place); otherwise the first
    # len(data) bytes of out must not share a byte with data. data is 32
    # bytes at index 32 of one buffer, out runs from `start` to the end.
    @pytest.mark.parametrize("start, allowed", [
        (0, True), (1, False), (31, False), (32, True), (33, False), (63, False), (64, True),
    ])
    @pytest.mark.parametrize("call, model", [
        (lambda out, d: ruvedaz.encode_into(out, d, KEY), lambda d: model_encode(d, KEY)),
        (lambda out, d: ruvedaz.decode_into(out, d, KEY, 5), lambda d: model_decode(d, KEY, 5)),
        (lambda out, d: ruvedaz.Encoder(KEY, 5).encode_into(out, d),
         lambda d: model_encode(d, KEY, 5)),
        (lambda out, d: ruvedaz.Decoder(KEY, 5).decode_into(out, d),
         lambda d: model_decode(d, KEY, 5)),
    ], ids=["encode_into", "decode_into", "Encoder.encode_into", "Decoder.decode_into"])
    def test_overlap_rule(self, start, allowed, call, model):
        buf = bytearray(os.urandom(128))
        before = bytes(buf)
        view = memoryview(buf)
        if allowed:
            assert call(view[start:], view[32:64]) == 32
            expected = bytearray(before)
            expected[start : start + 32] = model(before[32:64])
            assert buf == expected
        else:
            with pytest.raises(ruvedaz.Error, match="out overlaps the input"):
                call(view[start:], view[32:64])
            assert buf == before

    def test_empty_chunk_writes_nothing(self):
        out = bytearray(b"\xa5")
        dec = ruvedaz.Decoder(b"key", 2)
        assert dec.decode_into(out, b"") == 0
        assert ruvedaz.encode_into(out, b"", b"key") == 0
        assert out == b"\xa5" and dec.position == 2


DATA = bytes(range(256)) * 2 + b"tail1234"  # a multiple of 4 bytes for array("I")
KEY = b"\x00\x7f\x80\xffkey!"


@pytest.mark.parametrize("kind", INPUT_TYPES)
def test_every_input_type(kind, buffers):
    def make(b):
        return INPUT_TYPES[kind](buffers, b)

    cipher = model_encode(DATA, KEY)
    assert ruvedaz.encode(make(DATA), make(KEY)) == cipher
    assert ruvedaz.decode(make(cipher), make(KEY), 3) == model_decode(cipher, KEY, 3)
    assert ruvedaz.Encoder(make(KEY)).encode(make(DATA)) == cipher
    assert ruvedaz.Decoder(make(KEY)).decode(make(cipher)) == DATA
    out = bytearray(len(DATA))
    assert ruvedaz.encode_into(out, make(DATA), make(KEY)) == len(DATA)
    assert out == cipher


@pytest.mark.parametrize("kind", OUTPUT_TYPES)
def test_every_output_type(kind, buffers):
    out, read = OUTPUT_TYPES[kind](buffers, len(DATA))
    assert ruvedaz.encode_into(out, DATA, KEY) == len(DATA)
    assert read() == model_encode(DATA, KEY)
    out, read = OUTPUT_TYPES[kind](buffers, len(DATA))
    assert ruvedaz.Decoder(KEY, 1).decode_into(out, DATA) == len(DATA)
    assert read() == model_decode(DATA, KEY, 1)
