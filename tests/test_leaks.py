"""Leak checks for the error paths of binding and of the methods.

Each case runs in a loop the way the interpreter's own reference-leak hunter does it:
a few warm-up runs, then several measured runs with a collection before and after each,
comparing the number of allocated memory blocks. A case fails only when every measured
run grew, so one-off caches and free lists do not count. The objects that a case passes
in must also keep their reference counts, which block counts alone would not show.
"""

from __future__ import annotations

import array
import sys

import pytest
from catalogue import LEAKS, OPERATIONS, environment, perform, taken_by
from leakcheck import block_deltas, grew_every_run, warm_up

WARMUPS, RUNS, LOOPS = 3, 6, 200

CASES = taken_by(LEAKS)


def warmed_up(op):
    """The case's environment and its loop, run once and warmed up."""
    env = environment(3, 4, 1, 2, object())

    def run():
        for _ in range(LOOPS):
            perform(op, env)

    perform(op, env)
    warm_up(run, WARMUPS)
    return env, run


@pytest.mark.parametrize("op", CASES.values(), ids=CASES.keys())
def test_no_leak(op):
    env, run = warmed_up(op)
    watched = [env.value, env.p, env.f, env.c]
    counts = [sys.getrefcount(obj) for obj in watched]
    deltas = block_deltas(run, RUNS)
    assert not grew_every_run(deltas), f"blocks grew in every run: {deltas}"
    assert [sys.getrefcount(obj) for obj in watched] == counts


# On a debug interpreter, every operation of the catalogue, as the interpreter's own test
# runner hunts reference leaks: the total of all reference counts compared across rounds
# as well as the allocated blocks. A release build keeps no such total.
ALL = {op.name: op for op in OPERATIONS}


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug interpreter")
@pytest.mark.parametrize("op", ALL.values(), ids=ALL.keys())
def test_no_reference_leak(op):
    _, run = warmed_up(op)
    # The totals are kept as machine integers, so that keeping them holds no object.
    refs = array.array("q", bytes(8 * (RUNS + 1)))
    rounds = iter(range(RUNS + 1))

    def count_refs():
        refs[next(rounds)] = sys.gettotalrefcount()

    count_refs()
    blocks = block_deltas(run, RUNS, after_each=count_refs)
    ref_deltas = [after - before for before, after in zip(refs, refs[1:], strict=False)]
    assert not grew_every_run(ref_deltas), f"references grew in every run: {ref_deltas}"
    assert not grew_every_run(blocks), f"blocks grew in every run: {blocks}"
