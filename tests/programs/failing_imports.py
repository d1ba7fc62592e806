"""Failing imports of the compiled modules, repeated in a child interpreter.

Run by tests/test_refcounts.py in a temporary tree that holds the built libraries. Each case
makes one module's initialisation fail the same way many times over and prints, as one line
of JSON, the outcomes seen, the memory blocks each measured run left and how the reference
counts of the objects involved changed.
"""

# The stand-ins are put in place between the imports.
# ruff: noqa: E402, I001

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))  # tests/, for leakcheck

from leakcheck import block_deltas, warm_up

# The host keeps growing a little (a fraction of a block per attempt) over the first few
# hundred failing imports, pure-Python modules alike: the warm-up is long. Its growth comes
# in bursts (a run of 50 attempts may gain 50 blocks, the next none), so there are six
# measured runs: a leak of the modules' own grows in every one of them.
WARMUPS, RUNS, LOOPS = 1000, 6, 50
import json
import types

# What the stand-ins and json need, with the real enum.
import dataclasses

import korvane
import korvane.painter


def attempt(name):
    try:
        __import__(name)
    except Exception as exc:
        entries, tb = [], exc.__traceback__
        while tb is not None:
            if tb.tb_frame.f_code.co_name.startswith("init "):
                entries.append([tb.tb_frame.f_code.co_name, tb.tb_lineno])
            tb = tb.tb_next
        outcome = [type(exc).__name__, str(exc), entries]
        del exc, tb
        sys.modules.pop(name, None)
        return outcome
    raise SystemExit(name + " imported")


def measure(case, name, watched):
    outcomes = set()

    def loop():
        for _ in range(LOOPS):
            outcomes.add(json.dumps(attempt(name)))

    counts = []
    warm_up(lambda: outcomes.add(json.dumps(attempt(name))), WARMUPS)
    deltas = block_deltas(loop, RUNS, lambda: counts.append([sys.getrefcount(o) for o in watched]))
    refs = [last - first for first, last in zip(counts[0], counts[-1], strict=False)]
    print(json.dumps({"case": case, "deltas": deltas, "refs": refs, "outcomes": sorted(outcomes)}))


class Refusing(dict):
    def __setitem__(self, key, value):
        if key == "LEFT":
            raise LookupError("refused")
        super().__setitem__(key, value)


class RefusingMeta(type):
    @classmethod
    def __prepare__(metacls, name, bases):
        return Refusing()


class RefusingEnum(metaclass=RefusingMeta):
    pass


real_enum = sys.modules["enum"]
sys.modules["enum"] = types.ModuleType("enum")
measure("coordinate: enum without Enum", "korvane.coordinate", [])
stand_in = sys.modules["enum"] = types.ModuleType("enum")
stand_in.Enum = RefusingEnum
measure("coordinate: a member refused", "korvane.coordinate", [RefusingEnum, Refusing])
sys.modules["enum"] = real_enum

import korvane.coordinate  # from here on initialised


def refusing_dataclass(cls):
    raise LookupError("refused")


real_dataclasses = sys.modules["dataclasses"]
stand_in = sys.modules["dataclasses"] = types.ModuleType("dataclasses")
stand_in.field, stand_in.dataclass = dataclasses.field, refusing_dataclass
measure(
    "footer: dataclass refuses",
    "korvane.footer",
    [refusing_dataclass, dataclasses.field, korvane.coordinate.Coordinate, korvane.painter],
)
sys.modules["dataclasses"] = real_dataclasses


class Unmakeable:
    def __init__(self):
        raise LookupError("no coordinate")


real_coordinate = sys.modules["korvane.coordinate"]
stand_in = sys.modules["korvane.coordinate"] = types.ModuleType("korvane.coordinate")
stand_in.Coordinate = Unmakeable
measure("footer: Coordinate() raises", "korvane.footer", [Unmakeable, stand_in])
sys.modules["korvane.coordinate"] = None
measure("footer: no coordinate module", "korvane.footer", [])
sys.modules["korvane.coordinate"] = real_coordinate
