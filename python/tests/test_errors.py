# SPDX-License-Identifier: MIT
"""Every error: wrong sizes and values raise ruvedaz.Error with a message that
says what is wrong; wrong types raise TypeError; nothing is written on error."""

import pytest

import ruvedaz

KEY = b"0123456789ab"
WORKED = b'{"a":"1","c":'
GOOD_BLOB = ruvedaz.encode_bk(WORKED, KEY)


def blob_with_key_length(n):
    blob = bytearray(GOOD_BLOB)
    blob[16] = (n & 0xFF) ^ blob[5]
    return bytes(blob)


def decode_into(out, chunk, key=KEY):
    return ruvedaz.Decoder(key).decode_into(out, chunk)


def overlapping():
    buf = bytearray(64)
    return memoryview(buf)[1:33], memoryview(buf)[:32]


VALUE_ERRORS = [
    # stream keys
    ("encode", lambda: ruvedaz.encode(b"x", b""), "key must be at least 1 byte, got 0"),
    ("decode", lambda: ruvedaz.decode(b"x", bytearray()), "key must be at least 1 byte, got 0"),
    ("Encoder", lambda: ruvedaz.Encoder(b""), "key must be at least 1 byte"),
    ("Decoder", lambda: ruvedaz.Decoder(memoryview(b"")), "key must be at least 1 byte"),
    ("encode_into", lambda: ruvedaz.encode_into(bytearray(1), b"x", b""), "at least 1 byte"),
    # positions
    ("decode-high", lambda: ruvedaz.decode(b"x", b"abc", 3),
     "position must be 0 to 2 for a 3-byte key, got 3"),
    ("decode-negative", lambda: ruvedaz.decode(b"x", b"abc", -1), "got -1"),
    ("decode-huge", lambda: ruvedaz.decode(b"x", b"abc", 2**70), "got 1180591620717411303424"),
    ("Decoder", lambda: ruvedaz.Decoder(b"abc", 3), "position must be 0 to 2"),
    ("Decoder-kw", lambda: ruvedaz.Decoder(key=b"abc", position=-5), "got -5"),
    ("Encoder", lambda: ruvedaz.Encoder(b"abc", 3), "position must be 0 to 2 for a 3-byte key"),
    ("decode_into", lambda: ruvedaz.decode_into(bytearray(1), b"x", b"abc", 3), "got 3"),
    ("reset", lambda: ruvedaz.Encoder(b"abc").reset(7), "position must be 0 to 2"),
    # offsets: any int from 0
    ("decode-offset", lambda: ruvedaz.decode(b"x", b"abc", offset=-1), "offset must be 0 or more, got -1"),
    ("Encoder-offset", lambda: ruvedaz.Encoder(b"abc", offset=-(2**70)), "got -1180591620717411303424"),
    ("Decoder-offset", lambda: ruvedaz.Decoder(b"abc", offset=-3), "offset must be 0 or more"),
    ("reset-offset", lambda: ruvedaz.Decoder(b"abc").reset(offset=-3), "offset must be 0 or more"),
    # seeds
    ("derive_key-short", lambda: ruvedaz.derive_key(b"123456789"), "seed must be 10 bytes, got 9"),
    ("derive_key-long", lambda: ruvedaz.derive_key(bytes(15)), "seed must be 10 bytes, got 15"),
    # outputs
    ("encode_into-room", lambda: ruvedaz.encode_into(bytearray(2), b"abc", KEY),
     "out must have room for 3 bytes, got 2"),
    ("decode_into-room", lambda: decode_into(bytearray(3), b"abcd"),
     "out must have room for 4 bytes, got 3"),
    ("encode_into-overlap", lambda: ruvedaz.encode_into(*overlapping(), KEY), "overlaps"),
    ("decode_into-overlap", lambda: decode_into(*overlapping()), "overlaps"),
    ("module-decode_into-room", lambda: ruvedaz.decode_into(bytearray(3), b"abcd", KEY),
     "out must have room for 4 bytes, got 3"),
    ("Encoder.encode_into-room", lambda: ruvedaz.Encoder(KEY).encode_into(bytearray(1), b"ab"),
     "out must have room for 2 bytes, got 1"),
    # member text
    ("check_value-colon", lambda: ruvedaz.check_value(b'{"c"12}'), "no check member: it has no colon"),
    ("complete-colon", lambda: ruvedaz.complete(b""), "it has no colon"),
    ("verify-colon", lambda: ruvedaz.verify(b'{"c"}', 5), "it has no colon"),
    ("encode_bk-colon", lambda: ruvedaz.encode_bk(b"{}", KEY), "it has no colon"),
    ("check_value-quotes", lambda: ruvedaz.check_value(b"{c:"), "no double-quoted name"),
    ("complete-one-quote", lambda: ruvedaz.complete(b'{c":'), "no double-quoted name"),
    ("complete-apostrophes", lambda: ruvedaz.complete(b"{'c':"), "no double-quoted name"),
    ("verify-quotes", lambda: ruvedaz.verify(b"{c:5}"), "no double-quoted name"),
    ("encode_bk-quotes", lambda: ruvedaz.encode_bk(b'{a:1,"c:', KEY), "no double-quoted name"),
    ("verify-form", lambda: ruvedaz.verify(WORKED + b"x}"), "no check value after its last colon"),
    ("stated-colon", lambda: ruvedaz.stated_check_value(b'{"c"5}'), "no check value: it has no colon"),
    ("verify-expected", lambda: ruvedaz.verify(WORKED + b"1}", 2**31),
     "expected must be a signed 32-bit integer, got 2147483648"),
    ("verify-expected-low", lambda: ruvedaz.verify(WORKED + b"1}", -(2**31) - 1), "32-bit"),
    # Bk keys and blobs
    ("encode_bk-5", lambda: ruvedaz.encode_bk(WORKED, b"12345"),
     "key must be 2 to 16 bytes of even length, got 5"),
    ("encode_bk-0", lambda: ruvedaz.encode_bk(WORKED, b""), "got 0"),
    ("encode_bk-1", lambda: ruvedaz.encode_bk(WORKED, b"1"), "got 1"),
    ("encode_bk-18", lambda: ruvedaz.encode_bk(WORKED, bytes(18)), "got 18"),
    ("decode_bk-short", lambda: ruvedaz.decode_bk(GOOD_BLOB[:16]),
     "blob must be at least 17 bytes, got 16"),
    ("decode_bk-empty", lambda: ruvedaz.decode_bk(b""), "got 0"),
    ("decode_bk-odd", lambda: ruvedaz.decode_bk(blob_with_key_length(5)),
     "blob header gives a key length of 5; a blob key is 2 to 16 bytes of even length"),
    ("decode_bk-0", lambda: ruvedaz.decode_bk(blob_with_key_length(0)), "key length of 0"),
    ("decode_bk-18", lambda: ruvedaz.decode_bk(blob_with_key_length(18)), "key length of 18"),
    ("decode_bk-negative", lambda: ruvedaz.decode_bk(blob_with_key_length(0x82)),
     "key length of -126"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in VALUE_ERRORS],
                         ids=[c[0] for c in VALUE_ERRORS])
def test_value_errors(call, message):
    with pytest.raises(ruvedaz.Error) as info:
        call()
    assert message in str(info.value)
    assert isinstance(info.value, ValueError)


# Each buffer argument of each function, given a str.
STR_ARGUMENTS = [
    ("encode-data", lambda: ruvedaz.encode("abc", KEY), "data"),
    ("encode-key", lambda: ruvedaz.encode(b"abc", "key"), "key"),
    ("decode-data", lambda: ruvedaz.decode("abc", KEY), "data"),
    ("decode-key", lambda: ruvedaz.decode(b"abc", "key"), "key"),
    ("encode_into-out", lambda: ruvedaz.encode_into("abc", b"abc", KEY), "out"),
    ("encode_into-data", lambda: ruvedaz.encode_into(bytearray(3), "abc", KEY), "data"),
    ("encode_into-key", lambda: ruvedaz.encode_into(bytearray(3), b"abc", "k"), "key"),
    ("Encoder", lambda: ruvedaz.Encoder("key"), "key"),
    ("Encoder.encode", lambda: ruvedaz.Encoder(KEY).encode("abc"), "chunk"),
    ("Decoder", lambda: ruvedaz.Decoder("key"), "key"),
    ("Decoder.decode", lambda: ruvedaz.Decoder(KEY).decode("abc"), "chunk"),
    ("Decoder.decode_into-out", lambda: decode_into("abc", b"abc"), "out"),
    ("Decoder.decode_into-chunk", lambda: decode_into(bytearray(3), "abc"), "chunk"),
    ("derive_key", lambda: ruvedaz.derive_key("0123456789"), "seed"),
    ("check_value", lambda: ruvedaz.check_value('{"c":'), "text"),
    ("complete", lambda: ruvedaz.complete('{"c":'), "text"),
    ("verify", lambda: ruvedaz.verify('{"c":123}'), "text"),
    ("encode_bk-text", lambda: ruvedaz.encode_bk('{"c":', KEY), "text"),
    ("encode_bk-key", lambda: ruvedaz.encode_bk(WORKED, "ab"), "key"),
    ("decode_bk", lambda: ruvedaz.decode_bk("x" * 40), "blob"),
    ("decode_into-out", lambda: ruvedaz.decode_into("abc", b"abc", KEY), "out"),
    ("decode_into-data", lambda: ruvedaz.decode_into(bytearray(3), "abc", KEY), "data"),
    ("Encoder.encode_into-chunk", lambda: ruvedaz.Encoder(KEY).encode_into(bytearray(3), "abc"),
     "chunk"),
    ("stated_check_value", lambda: ruvedaz.stated_check_value('{"c":1}'), "text"),
]


@pytest.mark.parametrize("call, name", [c[1:] for c in STR_ARGUMENTS],
                         ids=[c[0] for c in STR_ARGUMENTS])
def test_str_is_refused(call, name):
    with pytest.raises(TypeError, match=name):
        call()


TYPE_ERRORS = [
    ("data-int", lambda: ruvedaz.encode(5, KEY), "data must be a bytes-like object, not int"),
    ("key-list", lambda: ruvedaz.decode(b"", [1, 2]), "key must be a bytes-like object, not list"),
    ("out-bytes", lambda: ruvedaz.encode_into(bytes(3), b"abc", KEY),
     "out must be a writable bytes-like object, not bytes"),
    ("out-readonly", lambda: decode_into(memoryview(bytearray(3)).toreadonly(), b"abc"),
     "writable"),
    ("out-None", lambda: ruvedaz.encode_into(None, b"abc", KEY), "not NoneType"),
    ("position-str", lambda: ruvedaz.decode(b"x", KEY, "1"), "position must be an int, not str"),
    ("position-float", lambda: ruvedaz.Decoder(KEY, 1.0), "position must be an int"),
    ("expected-str", lambda: ruvedaz.verify(WORKED + b"1}", "1"), "expected must be an int"),
    ("too-many", lambda: ruvedaz.encode(b"a", KEY, 0), "at most 2 arguments"),
    ("missing", lambda: ruvedaz.decode(b"a"), "missing required argument 'key'"),
    ("unknown-keyword", lambda: ruvedaz.decode(b"a", KEY, pos=1), "unexpected keyword"),
    ("twice", lambda: ruvedaz.encode(b"a", data=b"b"), "multiple values"),
    # position and offset: one of them, offset by keyword only
    ("both", lambda: ruvedaz.decode(b"a", KEY, 1, offset=1), "give position or offset, not both"),
    ("both-Encoder", lambda: ruvedaz.Encoder(KEY, position=0, offset=0), "not both"),
    ("both-reset", lambda: ruvedaz.Decoder(KEY).reset(1, offset=1), "not both"),
    ("offset-positional", lambda: ruvedaz.decode(b"a", KEY, 1, 2), "at most 3 positional"),
    ("offset-positional-Decoder", lambda: ruvedaz.Decoder(KEY, 1, 2), "at most 2 positional"),
    ("offset-float", lambda: ruvedaz.decode(b"a", KEY, offset=1.0), "offset must be an int"),
    ("verify-positional", lambda: ruvedaz.decode_bk(GOOD_BLOB, True), "at most 1 positional"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in TYPE_ERRORS],
                         ids=[c[0] for c in TYPE_ERRORS])
def test_type_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_keywords_are_accepted():
    assert ruvedaz.decode(data=b"abc", key=KEY, position=2) == ruvedaz.decode(b"abc", KEY, 2)
    out = bytearray(3)
    assert ruvedaz.encode_into(key=KEY, data=b"abc", out=out) == 3
    assert ruvedaz.verify(WORKED + b"12755}", expected=None) is True


@pytest.mark.parametrize("cls", [ruvedaz.Encoder, ruvedaz.Decoder])
class TestPositionSetter:
    @pytest.mark.parametrize("value", [12, -1, 2**40])
    def test_out_of_range(self, cls, value):
        coder = cls(KEY, 4)
        with pytest.raises(ruvedaz.Error, match="position must be 0 to 11 for a 12-byte key"):
            coder.position = value
        assert coder.position == 4

    def test_wrong_type_and_delete(self, cls):
        coder = cls(KEY, 4)
        with pytest.raises(TypeError):
            coder.position = "1"
        with pytest.raises(AttributeError):
            del coder.position
        assert coder.position == 4


NON_CONTIGUOUS = [
    ("encode", lambda v: ruvedaz.encode(v, KEY)),
    ("encode-key", lambda v: ruvedaz.encode(b"abc", v)),
    ("decode", lambda v: ruvedaz.decode(v, KEY)),
    ("encode_into-out", lambda v: ruvedaz.encode_into(v, b"ab", KEY)),
    ("decode_into-out", lambda v: decode_into(v, b"ab")),
    ("complete", lambda v: ruvedaz.complete(v)),
    ("decode_bk", lambda v: ruvedaz.decode_bk(v)),
]


@pytest.mark.parametrize("call", [c[1] for c in NON_CONTIGUOUS], ids=[c[0] for c in NON_CONTIGUOUS])
def test_non_contiguous_buffers_are_refused(call):
    # No hidden copy: the caller makes one with bytes(view) if that is wanted.
    view = memoryview(bytearray(b'{"c":' * 20))[::2]
    with pytest.raises(BufferError):
        call(view)


def test_nothing_written_on_error():
    out = bytearray(b"\xa5" * 4)
    dec = ruvedaz.Decoder(KEY, 7)
    with pytest.raises(ruvedaz.Error):
        ruvedaz.encode_into(out, b"abcde", KEY)
    with pytest.raises(ruvedaz.Error):
        dec.decode_into(out, b"abcde")
    with pytest.raises(ruvedaz.Error):
        ruvedaz.encode_into(out, b"abc", b"")
    assert out == b"\xa5" * 4 and dec.position == 7


def test_exported_buffers_are_released_after_errors():
    # A bytearray with a live export cannot be resized.
    data, out = bytearray(b"abc"), bytearray(2)
    with pytest.raises(ruvedaz.Error):
        ruvedaz.encode_into(out, data, KEY)
    with pytest.raises(ruvedaz.Error):
        ruvedaz.encode(data, bytearray())
    data.append(1)
    out.append(1)


HUGE_CALLS = [
    ("encode", lambda h: ruvedaz.encode(h, KEY), "data must be at most 2147483647 bytes, got 2147483648"),
    ("encode-key", lambda h: ruvedaz.encode(b"x", h), "key must be at most 2147483647 bytes"),
    ("decode", lambda h: ruvedaz.decode(h, KEY), "data must be at most"),
    ("encode_into", lambda h: ruvedaz.encode_into(h, h, KEY), "data must be at most"),
    ("Encoder", lambda h: ruvedaz.Encoder(h), "key must be at most"),
    ("Encoder.encode", lambda h: ruvedaz.Encoder(KEY).encode(h), "chunk must be at most"),
    ("Decoder.decode", lambda h: ruvedaz.Decoder(KEY).decode(h), "chunk must be at most"),
    ("Decoder.decode_into", lambda h: decode_into(h, h), "chunk must be at most"),
    ("complete", lambda h: ruvedaz.complete(h), "text must be at most"),
    ("verify", lambda h: ruvedaz.verify(h, 0), "text must be at most"),
    ("encode_bk", lambda h: ruvedaz.encode_bk(h, KEY), "text must be at most"),
    ("decode_bk", lambda h: ruvedaz.decode_bk(h), "blob must be at most"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in HUGE_CALLS], ids=[c[0] for c in HUGE_CALLS])
def test_lengths_beyond_32_bits(huge, call, message):
    with pytest.raises(ruvedaz.Error, match=message):
        call(huge)


def test_last_colon_too_far_for_a_blob(huge):
    text = memoryview(huge)[: 2**31 - 1]
    text[-4:] = b'"c":'
    try:
        with pytest.raises(ruvedaz.Error, match="got it at 2147483646"):
            ruvedaz.encode_bk(text, KEY)
        with pytest.raises(ruvedaz.Error, match="last colon within the first 2147483618 bytes"):
            ruvedaz.complete(text)
    finally:
        text[-4:] = bytes(4)
        text.release()
