"""The leak-loop protocol that the leak tests share, in the test process and in child
interpreters alike.

A case is warmed up first, so that one-off caches and free lists are filled, then run
several times, each run between two collections, counting the memory blocks each run
leaves allocated. A leak grows every run; noise does not.
"""

from __future__ import annotations

import gc
import sys
from collections.abc import Callable


def warm_up(run: Callable[[], object], times: int) -> None:
    for _ in range(times):
        run()


def block_deltas(
    run: Callable[[], object], runs: int, after_each: Callable[[], object] | None = None
) -> list[int]:
    """How many memory blocks each of `runs` runs of `run` left allocated, each between two
    collections; `after_each` is called after each run's count."""
    deltas = []
    for _ in range(runs):
        gc.collect()
        before = sys.getallocatedblocks()
        run()
        gc.collect()
        deltas.append(sys.getallocatedblocks() - before)
        if after_each is not None:
            after_each()
    return deltas


def grew_every_run(deltas: list[int], by: int = 1) -> bool:
    """Whether every run grew by `by` blocks or more: the protocol's sign of a leak."""
    return all(delta >= by for delta in deltas)
