# SPDX-License-Identifier: MIT
"""ruvedaz: the keyed stream transform, the time-seeded key, the check value
of member text and the self-keyed Bk blob, byte for byte as the C library
computes them (the library is compiled into the extension).

Every input is any bytes-like object, read in place; str is refused with
TypeError. Wrong sizes and values raise Error, a ValueError. Calls on 64 KiB
and more release the GIL.

The format hides data from casual view and protects nothing against an
attacker: a Bk blob carries its own key.
"""

from ruvedaz._ruvedaz import (
    BK_HEADER_LENGTH,
    KEY_LENGTH,
    SEED_LENGTH,
    Decoder,
    Encoder,
    Error,
    __version__,
    check_value,
    complete,
    decode,
    decode_bk,
    decode_into,
    derive_key,
    encode,
    encode_bk,
    encode_into,
    new_key,
    stated_check_value,
    verify,
)
from ruvedaz._scan import CaptureError, Finding, Findings, scan, scan_file

__all__ = [
    "BK_HEADER_LENGTH",
    "CaptureError",
    "KEY_LENGTH",
    "SEED_LENGTH",
    "Decoder",
    "Encoder",
    "Error",
    "Finding",
    "Findings",
    "__version__",
    "check_value",
    "complete",
    "decode",
    "decode_bk",
    "decode_into",
    "derive_key",
    "encode",
    "encode_bk",
    "encode_into",
    "new_key",
    "scan",
    "scan_file",
    "stated_check_value",
    "verify",
]
