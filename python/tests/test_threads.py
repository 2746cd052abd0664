# SPDX-License-Identifier: MIT
"""Calls on several threads at once, with the GIL released on long inputs."""

import os
import threading
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

import ruvedaz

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
