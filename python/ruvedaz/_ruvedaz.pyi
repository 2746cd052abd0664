# SPDX-License-Identifier: MIT
"""The ruvedaz library compiled in: stream transform, time-seeded key, check
value of member text and Bk blob.

Positions: `position` is a key position, 0 to len(key) - 1 (Error otherwise);
`offset` is an offset into the message, any int from 0, taken modulo
len(key). Calls that take one take either, by keyword for offset, not both.

Messages: encode() and encode_into() always start a new message at key
position 0; decode() and decode_into() start where position or offset says
(0 without either). Encoder and Decoder carry one message on over calls.

out buffers (the _into calls): out needs len(data) bytes, and bytes after
them are not touched. out may start at the same address as the input, for
in-place work; otherwise its first len(data) bytes must not share any byte
with the input (Error).
"""

from typing import Optional, Tuple

from _typeshed import ReadableBuffer, WriteableBuffer

__version__: str
KEY_LENGTH: int
SEED_LENGTH: int
BK_HEADER_LENGTH: int

class Error(ValueError):
    """A wrong size or value given to ruvedaz; the message says which."""

def new_key() -> Tuple[bytes, bytes]:
    """Return (key, seed): a 12-byte key and the 10-byte seed it comes from,
    made from the current UTC time. Raises OSError when the clock cannot be
    read."""

def derive_key(seed: ReadableBuffer) -> bytes:
    """Return the 12-byte key of a received 10-byte seed; no clock is read."""

def encode(data: ReadableBuffer, key: ReadableBuffer) -> bytes:
    """Encode one whole message, from key position 0: every call starts a
    new message. Use Encoder for one message in chunks."""

def encode_into(out: WriteableBuffer, data: ReadableBuffer, key: ReadableBuffer) -> int:
    """Encode one whole message into out and return len(data). Every call
    starts a new message at key position 0: chunks of one message go
    through Encoder.encode_into."""

def decode(
    data: ReadableBuffer, key: ReadableBuffer, position: int = 0, *, offset: Optional[int] = None
) -> bytes:
    """Decode data from key position `position` or message offset `offset`
    (one at most; a whole message without either)."""

def decode_into(
    out: WriteableBuffer,
    data: ReadableBuffer,
    key: ReadableBuffer,
    position: int = 0,
    *,
    offset: Optional[int] = None,
) -> int:
    """Decode data into out, starting as decode() does; return len(data).
    No 0 byte is written after the data."""

def check_value(text: ReadableBuffer) -> int:
    """Return the check value completion would write after the last colon of
    member text."""

def complete(text: ReadableBuffer) -> bytes:
    """Return member text completed: everything after its last colon
    replaced by the check value in decimal and '}'."""

def stated_check_value(text: ReadableBuffer) -> int:
    """Return the number after the last colon of completed member text,
    written as completion writes it (Error otherwise); nothing is verified."""

def verify(text: ReadableBuffer, expected: Optional[int] = None) -> bool:
    """Return whether the check value of member text is expected, or with
    expected None the value the text states. Text without a check member, or
    without a stated value when expected is None, raises Error."""

def encode_bk(text: ReadableBuffer, key: ReadableBuffer) -> bytes:
    """Return the Bk blob of member text under key (2 to 16 bytes, even),
    the text completed first."""

def decode_bk(blob: ReadableBuffer, *, verify: bool = False) -> bytes:
    """Return the completed member text a Bk blob carries. With verify true,
    text whose stated check value does not match its bytes raises Error, as
    `ruvedaz bk-decode` refuses it."""

class Encoder:
    """Encodes one message in chunks of any size, each call going on from
    the key position the last one left."""

    def __init__(
        self, key: ReadableBuffer, position: int = 0, *, offset: Optional[int] = None
    ) -> None:
        """Start at key position `position` or message offset `offset` (one
        at most; 0, a new message, without either). The key is copied."""
    @property
    def position(self) -> int:
        """Key position of the next byte, 0 to len(key) - 1."""
    @position.setter
    def position(self, value: int) -> None: ...
    def encode(self, chunk: ReadableBuffer) -> bytes:
        """Encode the next chunk of the message."""
    def encode_into(self, out: WriteableBuffer, chunk: ReadableBuffer) -> int:
        """Encode the next chunk of the message into out; return len(chunk)."""
    def reset(self, position: int = 0, *, offset: Optional[int] = None) -> None:
        """Start a new message, at key position 0 or where told."""
    def copy(self) -> "Encoder":
        """Return a separate Encoder with the same key and key position."""

class Decoder:
    """Decodes one message in chunks of any size, each call going on from
    the key position the last one left."""

    def __init__(
        self, key: ReadableBuffer, position: int = 0, *, offset: Optional[int] = None
    ) -> None:
        """Start at key position `position` or message offset `offset` (one
        at most; 0, a new message, without either). The key is copied."""
    @property
    def position(self) -> int:
        """Key position of the next byte, 0 to len(key) - 1."""
    @position.setter
    def position(self, value: int) -> None: ...
    def decode(self, chunk: ReadableBuffer) -> bytes:
        """Decode the next chunk of the message."""
    def decode_into(self, out: WriteableBuffer, chunk: ReadableBuffer) -> int:
        """Decode the next chunk of the message into out; return len(chunk).
        No 0 byte is written after the data."""
    def reset(self, position: int = 0, *, offset: Optional[int] = None) -> None:
        """Start a new message, at key position 0 or where told."""
    def copy(self) -> "Decoder":
        """Return a separate Decoder with the same key and key position."""
