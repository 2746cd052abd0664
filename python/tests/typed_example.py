# SPDX-License-Identifier: MIT
"""A small program using every name of the package, for mypy --strict."""

import array
import mmap

import ruvedaz


def round_trip(message: bytes) -> bool:
    key, seed = ruvedaz.new_key()
    assert ruvedaz.derive_key(seed) == key and len(key) == ruvedaz.KEY_LENGTH
    assert len(seed) == ruvedaz.SEED_LENGTH
    enc = ruvedaz.Encoder(key)
    cipher = enc.encode(message[:5]) + enc.encode(memoryview(message)[5:])
    enc.reset()
    enc.reset(3)
    enc.position = 0
    twin: ruvedaz.Encoder = enc.copy()
    twin.encode_into(bytearray(2), b"ab")
    position: int = enc.position
    dec = ruvedaz.Decoder(key, position=position)
    out = bytearray(len(cipher))
    written: int = dec.decode_into(out, cipher)
    dec.position = 0
    dec.reset(offset=2**40)
    dec.reset()
    again = dec.decode(cipher)
    assert ruvedaz.Decoder(key, offset=12).copy().position == 0
    assert ruvedaz.decode_into(bytearray(len(cipher)), cipher, key, offset=0) == len(cipher)
    buf = array.array("B", bytes(len(message)))
    ruvedaz.encode_into(buf, message, key)
    return written == len(message) and bytes(out) == again == ruvedaz.decode(cipher, key, 0)


def blob(text: bytes) -> bytes:
    value: int = ruvedaz.check_value(text)
    completed = ruvedaz.complete(bytearray(text))
    assert ruvedaz.verify(completed) and ruvedaz.verify(completed, value)
    assert ruvedaz.stated_check_value(completed) == value
    with mmap.mmap(-1, 32) as m:
        m.write(b"0123456789abcdef")
        b = ruvedaz.encode_bk(text, m[:16])
    if len(b) < ruvedaz.BK_HEADER_LENGTH:
        raise ruvedaz.Error("short")
    return ruvedaz.decode_bk(b, verify=True)


if __name__ == "__main__":
    print(ruvedaz.__version__, round_trip(b"hello, world"), blob(b'{"a":"1","c":'))
