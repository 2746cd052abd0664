# SPDX-License-Identifier: MIT
"""Check value, completion, verification and the Bk blob, against the model
over random member texts and keys."""

import os

import pytest
from hypothesis import given
from hypothesis import strategies as st

import ruvedaz
from conftest import INPUT_TYPES, model_check_value, model_complete, model_encode_bk

WORKED = b'{"a":"1","c":'


@st.composite
def member_texts(draw):
    """An object of members quoted with either character, any bytes in the
    values (no colon after the check member's), ending with the check
    member's colon and, sometimes, a stale value after it."""
    members = []
    for _ in range(draw(st.integers(0, 4))):
        q = draw(st.sampled_from([b'"', b"'"]))
        name = draw(st.binary(max_size=6).filter(lambda b: q not in b))
        value = draw(st.binary(max_size=40))
        members.append(q + name + q + b":" + value)
    name = draw(st.binary(max_size=6).filter(lambda b: b'"' not in b and b":" not in b))
    text = b"{" + b",".join(members) + (b"," if members else b"") + b'"' + name + b'":'
    tail = draw(st.sampled_from([b"", b"0}", b"-12}", b" ", b"123456789012}\0"]))
    return text + tail


class TestCheckValue:
    @given(text=member_texts())
    def test_against_model(self, text):
        value = model_check_value(text)
        completed = model_complete(text)
        assert ruvedaz.check_value(text) == value
        assert ruvedaz.complete(text) == completed
        assert ruvedaz.stated_check_value(completed) == value
        assert ruvedaz.verify(completed) is True
        assert ruvedaz.verify(completed, value) is True
        assert ruvedaz.verify(completed, value + 1 if value < 2**31 - 1 else 0) is False

    def test_long_text_with_the_gil_released(self):
        text = b'{"d":"' + os.urandom(100000).replace(b'"', b"x").replace(b":", b"y") + b'","c":'
        completed = ruvedaz.complete(text)
        assert completed == model_complete(text)
        assert ruvedaz.verify(completed) is True
        value = ruvedaz.check_value(text)
        altered = text[:-8] + bytes([text[-8] ^ 1]) + text[-7:]
        assert ruvedaz.verify(altered + b"%d}" % value) is (model_check_value(altered) == value)

    @pytest.mark.parametrize(
        "tail, valid",
        [
            (b"", True),
            (b"\0", True),
            (b"\r\n", True),
            (b" \t\0\0", True),
            (b"x", False),
            (b"}", False),
            (b"\r\n:", None),  # a later colon: no longer the check member's
        ],
    )
    def test_verify_after_the_brace(self, tail, valid):
        text = WORKED + b"12755}" + tail
        if valid is None:
            with pytest.raises(ruvedaz.Error):
                ruvedaz.verify(text)
        elif valid:
            assert ruvedaz.verify(text) is True
            assert ruvedaz.verify(text, 12755) is True
            assert ruvedaz.stated_check_value(text) == 12755
        else:
            for call in (ruvedaz.verify, ruvedaz.stated_check_value):
                with pytest.raises(ruvedaz.Error, match="no check value"):
                    call(text)
            assert ruvedaz.verify(text, 12755) is True  # the number is not read

    @pytest.mark.parametrize(
        "stated",
        [b"012755}", b"+12755}", b"-0}", b"12755", b" 12755}", b"}", b"12 755}", b"1e4}"],
    )
    def test_verify_reads_only_the_form_completion_writes(self, stated):
        for call in (ruvedaz.verify, ruvedaz.stated_check_value):
            with pytest.raises(ruvedaz.Error, match="no check value"):
                call(WORKED + stated)

    @pytest.mark.parametrize("stated", [b"2147483648}", b"-2147483649}", b"99999999999}"])
    def test_verify_refuses_values_beyond_32_bits(self, stated):
        for call in (ruvedaz.verify, ruvedaz.stated_check_value):
            with pytest.raises(ruvedaz.Error, match="32 bits"):
                call(WORKED + stated)

    @pytest.mark.parametrize(
        "text, value", [(b"x:2147483647}", 2**31 - 1), (b":-2147483648}\n", -(2**31)), (b":0}", 0)]
    )
    def test_stated_value_needs_no_check_member(self, text, value):
        # It reads the number only; verify() also needs the member's name.
        assert ruvedaz.stated_check_value(text) == value
        with pytest.raises(ruvedaz.Error, match="no check member"):
            ruvedaz.verify(text)

    def test_value_that_begins_with_a_quote(self):
        # The backward scan meets the quote at the value position first, so the
        # check span takes in the name's letter; once completed, it does not.
        text = WORKED + b'"5"}'
        assert ruvedaz.check_value(text) == 12854
        assert ruvedaz.verify(text, 12854) is True
        completed = ruvedaz.complete(text)
        assert completed == WORKED + b"12854}"
        assert ruvedaz.verify(completed) is False
        assert ruvedaz.check_value(completed) == 12755

    def test_input_is_not_changed(self):
        text = bytearray(WORKED + b"0}")
        ruvedaz.complete(text)
        ruvedaz.encode_bk(text, b"12")
        assert text == WORKED + b"0}"


bk_keys = st.integers(1, 8).flatmap(lambda h: st.binary(min_size=2 * h, max_size=2 * h))


class TestBk:
    @given(text=member_texts(), key=bk_keys)
    def test_against_model(self, text, key):
        blob = ruvedaz.encode_bk(text, key)
        assert blob == model_encode_bk(text, key)
        assert blob[len(key) : 16] == bytes(16 - len(key))
        assert len(blob) == ruvedaz.BK_HEADER_LENGTH + len(ruvedaz.complete(text))
        assert ruvedaz.decode_bk(blob) == ruvedaz.complete(text)

    @pytest.mark.parametrize("n", range(2, 17, 2))
    def test_every_key_length_round_trips(self, n):
        key = os.urandom(n)
        blob = ruvedaz.encode_bk(WORKED, key)
        assert ruvedaz.decode_bk(bytearray(blob)) == WORKED + b"12755}"
        # The bytes the header does not use do not matter to the decoder.
        changed = bytearray(blob)
        for i in range(n, 16):
            if i != 5:
                changed[i] ^= 0x5A
        if n <= 4:
            changed[5] ^= 0x33
            changed[16] ^= 0x33
        assert ruvedaz.decode_bk(changed) == WORKED + b"12755}"

    def test_short_blob_gives_a_prefix(self):
        blob = ruvedaz.encode_bk(WORKED, b"0123456789ab")
        assert ruvedaz.decode_bk(blob[:17]) == b""
        assert ruvedaz.decode_bk(blob[:20]) == WORKED[:3]

    def test_altered_body_byte_alters_one_text_byte(self):
        blob = bytearray(ruvedaz.encode_bk(WORKED, b"0123456789ab"))
        blob[17 + 6] ^= 0x01
        text = ruvedaz.decode_bk(blob)
        diff = [i for i, (a, b) in enumerate(zip(text, WORKED + b"12755}")) if a != b]
        assert diff == [6]
        assert ruvedaz.verify(text) is False

    def test_long_text_with_the_gil_released(self):
        text = b'{"d":"' + bytes(range(34, 58)) * 4000 + b'","c":'
        blob = ruvedaz.encode_bk(text, b"0123456789ab")
        assert blob == model_encode_bk(text, b"0123456789ab")
        assert ruvedaz.decode_bk(blob) == model_complete(text)
        assert ruvedaz.decode_bk(blob, verify=True) == model_complete(text)

    def test_verify_on_decode(self):
        # As the tool's bk-decode: the text comes back only when it verifies.
        blob = ruvedaz.encode_bk(WORKED, b"0123456789ab")
        assert ruvedaz.decode_bk(blob, verify=True) == WORKED + b"12755}"
        altered = bytearray(blob)
        altered[17 + 6] ^= 0x01  # one byte of the name "1" changes
        opened = ruvedaz.decode_bk(altered)
        message = f"the text says 12755, its bytes give {model_check_value(opened)}$"
        with pytest.raises(ruvedaz.Error, match=message):
            ruvedaz.decode_bk(altered, verify=True)
        assert ruvedaz.decode_bk(altered, verify=False) == opened
        # A prefix has lost its check member; its text is refused, not compared.
        with pytest.raises(ruvedaz.Error, match="no check member"):
            ruvedaz.decode_bk(blob[:20], verify=True)
        stale = ruvedaz.encode_bk(WORKED + b"5}", b"ab")  # completed anew: verifies
        assert ruvedaz.decode_bk(stale, verify=True) == WORKED + b"12755}"


TEXT = WORKED + b"0}....."  # 20 bytes: array("I") takes multiples of 4
BK_KEY = b"\x4b\x65\x79\x21\x80\xff\x00\x01"


@pytest.mark.parametrize("kind", INPUT_TYPES)
def test_every_input_type(kind, buffers):
    def make(b):
        return INPUT_TYPES[kind](buffers, b)

    completed = WORKED + b"12755}"
    assert ruvedaz.check_value(make(TEXT)) == 12755
    assert ruvedaz.complete(make(TEXT)) == completed
    assert ruvedaz.verify(make(completed + b"\0")) is True
    assert ruvedaz.verify(make(TEXT), 12755) is True
    blob = ruvedaz.encode_bk(make(TEXT), make(BK_KEY))
    assert blob == model_encode_bk(TEXT, BK_KEY)
    assert ruvedaz.decode_bk(make(blob)) == completed
    if kind != "array-I":  # a seed is 10 bytes
        seed = bytes([0, 8, 0x7E, 0x61, 0, 0x0B, 0x14, 0x16, 0x19, 0x0A])
        assert ruvedaz.derive_key(make(seed)) == ruvedaz.derive_key(seed)
