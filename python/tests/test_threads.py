# SPDX-License-Identifier: MIT
"""Calls on several threads at once, with the GIL released on long inputs."""

import os
import threading
import time
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

import pytest

import ruvedaz
from conftest import runs_beside_other_threads

THREADS = 4


def run_together(worker, count=THREADS):
    """Runs worker(i) for each i on its own thread, all starting at once."""
    barrier = threading.Barrier(count)

    def start(i):
        barrier.wait()
        return worker(i)

    with ThreadPoolExecutor(count) as pool:
        return list(pool.map(start, range(count)))


def test_decoding_at_once_gives_the_same_bytes():
    key = os.urandom(12)
    messages = [os.urandom((1 << 20) + 5 * i) for i in range(THREADS)]
    expected = [ruvedaz.decode(m, key) for m in messages]

    def worker(i):
        return [ruvedaz.decode(messages[i], key) for _ in range(8)]

    for i, results in enumerate(run_together(worker)):
        assert results == [expected[i]] * 8


def test_shared_input_and_distinct_outputs():
    key, message = os.urandom(12), os.urandom(1 << 20)
    expected = ruvedaz.encode(message, key)
    outs = [bytearray(len(message)) for _ in range(THREADS)]

    def worker(i):
        for _ in range(8):
            ruvedaz.encode_into(outs[i], message, key)
            assert ruvedaz.Decoder(key).decode(outs[i]) == message
        return bytes(outs[i])

    assert run_together(worker) == [expected] * THREADS


def test_one_decoder_shared_takes_each_chunk_in_turn():
    # Every chunk is decoded from the position the previous one left, whatever
    # thread made the call: the positions used are those of one sequence.
    key = os.urandom(12)
    # Long enough for the calls to overlap once the GIL is released; 5 mod 12.
    chunk = os.urandom((2 << 20) + 5)
    by_position = {ruvedaz.decode(chunk, key, p): p for p in range(12)}
    assert len(by_position) == 12
    calls = 6
    dec = ruvedaz.Decoder(key)

    def worker(_):
        return [by_position.get(dec.decode(chunk)) for _ in range(calls)]

    used = Counter(p for results in run_together(worker) for p in results)
    total = THREADS * calls
    assert used == Counter(len(chunk) * i % 12 for i in range(total))
    assert dec.position == len(chunk) * total % 12


LONG_CALLS = {
    "decode": lambda data, key: ruvedaz.decode(data, key, 3),
    "Encoder.encode_into": lambda data, key: ruvedaz.Encoder(key, 5).encode_into(data, data),
    "verify": lambda data, key: ruvedaz.verify(data, 0),
}


@pytest.mark.parametrize("call", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_other_threads_run_during_a_long_call(call):
    key = os.urandom(12)
    size = 1 << 22
    while True:  # long enough to see, whatever the machine's speed
        data = bytearray(b'"c"' + bytes(size) + b'"c":0}')
        began = time.perf_counter()
        call(data, key)
        if time.perf_counter() - began >= 0.2 or size >= 1 << 28:
            break
        size *= 4
    assert runs_beside_other_threads(lambda: call(data, key))
