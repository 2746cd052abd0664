# SPDX-License-Identifier: MIT
"""The scanner: seeds, Bk blobs and messages found in bytes or files.

Findings come in the order of their offsets (for a capture, within each
flow). A message is looked for only under the keys given, the keys of the
seeds given, and the keys of seeds found earlier in the same data or flow.
The scan runs without the GIL.
"""

import datetime
from typing import Iterable, List, Optional, Tuple, Union

from _typeshed import ReadableBuffer, StrOrBytesPath

from ruvedaz._ruvedaz import Error

class Finding:
    """One finding: a read-only sequence with named fields, the names of
    `ruvedaz scan --json`."""

    @property
    def kind(self) -> str:
        """'seed', 'blob' or 'message'."""
    @property
    def offset(self) -> int:
        """Offset of the first byte, into the data or the flow's stream."""
    @property
    def length(self) -> int: ...
    @property
    def key(self) -> bytes:
        """A seed's key, a blob's own key, or the key a message decodes
        under from key position 0."""
    @property
    def key_source(self) -> str:
        """'blob_header', 'seed' or 'user'."""
    @property
    def key_source_offset(self) -> Optional[int]:
        """For key_source 'seed', the offset of that seed."""
    @property
    def verified(self) -> bool:
        """A check value verified the member text (never for a seed)."""
    @property
    def time(self) -> Optional[str]:
        """A seed's UTC time, 'YYYY-MM-DDTHH:MM:SSZ'; for key_source 'time',
        the first second of the key window whose seed gives the key."""
    @property
    def time_last(self) -> Optional[str]:
        """For key_source 'time': the last second of the window that gives the key."""
    @property
    def time_count(self) -> Optional[int]:
        """For key_source 'time': how many seconds of the window give the key."""
    @property
    def score(self) -> Optional[float]:
        """Share of letters, digits and white space in the decoded text."""
    @property
    def flow(self) -> Optional[str]:
        """In a capture: 'tcp 10.0.0.1:5000 > 10.0.0.2:80' or 'udp ...'."""
    @property
    def frame(self) -> Optional[int]:
        """In a capture: the number, from 1, of the frame where it starts."""
    @property
    def text(self) -> Optional[bytes]:
        """The decoded text of a blob or message."""

class Findings(List[Finding]):
    """The findings of scan_file: a list, with the file's own facts."""

    #: The first and last second whose keys were tried, as a finding's time
    #: ("YYYY-MM-DDTHH:MM:SSZ"): the key_window given, or a capture's own;
    #: None when no window was tried.
    key_window: Optional[Tuple[str, str]]
    #: What the scan of a capture says about it: gaps, frames cut short, and
    #: which key window was tried or why none was. Empty for raw bytes.
    notes: List[str]

class CaptureError(Error):
    """A damaged capture: the message names the frame where reading
    stopped; findings holds what was found before it."""

    findings: Findings

#: Seconds since 1970, an aware datetime, or a str as the tool takes it:
#: "YYYY-MM-DD[THH:MM[:SS]][Z]" or seconds since 1970, UTC.
Instant = Union[int, str, datetime.datetime, None]
#: A key or seed: bytes, or its hex digits in a str.
KeyLike = Union[ReadableBuffer, str]
#: A key window: (start, end), both included; False or "none" for none.
KeyWindow = Union[Tuple[Instant, Instant], bool, str, None]

def scan(
    data: ReadableBuffer,
    keys: Iterable[KeyLike] = (),
    seeds: Iterable[KeyLike] = (),
    unverified_blobs: bool = False,
    since: Instant = None,
    until: Instant = None,
    max_length: int = 1 << 20,
    text_threshold: float = 0.6,
    jobs: int = 1,
    key_window: KeyWindow = None,
) -> List[Finding]:
    """The findings in data. keys and seeds are bytes, or hex in a str.
    since and until (see Instant) keep the seeds of a time window; max_length
    bounds the blobs and messages looked for; jobs threads scan (0: one per
    processor). key_window (start, end) also tries the key of every second
    of that window, at most 8 days: messages whose check value verifies
    under one have key_source 'time'. Error for an empty key, a seed not of
    10 bytes, hex or a time that does not parse, or a value out of range."""

def scan_file(
    path: StrOrBytesPath,
    keys: Iterable[KeyLike] = (),
    seeds: Iterable[KeyLike] = (),
    unverified_blobs: bool = False,
    since: Instant = None,
    until: Instant = None,
    max_length: int = 1 << 20,
    text_threshold: float = 0.6,
    jobs: int = 1,
    key_window: KeyWindow = None,
) -> Findings:
    """The findings in a file, read in pieces: raw bytes, or a pcap or pcapng
    capture (known by its content), whose findings name flow and frame. A
    capture's own key window (from 24 hours before its first frame to its
    last) is tried unless key_window names one or is False; the result's
    key_window and notes say which window was tried, or why none was.
    OSError when the file cannot be read, CaptureError for a damaged
    capture."""

def looks_like_capture(data: ReadableBuffer, /) -> bool:
    """Whether data (the first bytes of a file) begins as a pcap or pcapng
    capture does."""
