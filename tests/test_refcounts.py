"""Reference counts stay flat: every call, successful or failing, returns what it takes.

Each operation runs many times; the reference count of every object it touches must be the
same afterwards as after one warm-up run (which fills caches such as the traceback entries'
code objects). The objects are those a leak or an over-release would show on: the arguments
and keyword names, the surface and what it returns, the shared default coordinate, the
module globals that the methods look up, the method objects and what their attributes give,
and the texts of the modules' tables that end up in exceptions.

Failing imports repeat in a child interpreter: each failure adds one "init" entry and leaves
no memory behind.
"""

from __future__ import annotations

import gc
import json
import sys
from pathlib import Path

import pytest
from catalogue import REFCOUNTS, environment, perform, taken_by
from leakcheck import grew_every_run

from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer

REPEAT = 500
# Runs before counting. The attribute caches hold references to what they remember (class
# attributes, functions, globals) and refill only after a few misses, so entries left by
# earlier tests are replaced during the first runs; counting starts once they are.
WARMUP = 50


@pytest.fixture
def w():
    """The objects that the operations use and the test watches."""
    # Neither cached nor immortal.
    e = environment(10**30, -(10**30), object(), object(), object())
    try:
        e.f.set_draw_position(True, e.y, e.p)
    except TypeError as exc:
        e.note = exc.__notes__[0]  # the note text of the module's table
    e.code = Footer.draw.__code__
    e.defaults = Footer.draw.__defaults__
    e.annotations = Footer.set_draw_position.__annotations__
    e.qualname = Footer.draw.__qualname__
    e.doc = Footer.draw.__doc__
    e.globals = Footer.draw.__globals__
    e.coordinate_globals = Coordinate.get_xy.__globals__
    where = vars(e.default).copy()
    yield e
    vars(e.default).update(where)  # the shared default coordinate goes back where it was


# Every object below is watched during every operation.
WATCHED = {
    "x": lambda e: e.x,
    "y": lambda e: e.y,
    "width": lambda e: e.width,
    "height": lambda e: e.height,
    "tuple surface": lambda e: e.p,
    "measured tuple": lambda e: e.p.measurement,
    "measured list": lambda e: e.as_list.measurement,
    "measured iterator": lambda e: e.pair,
    "footer": lambda e: e.f,
    "coordinate": lambda e: e.c,
    "placed coordinate": lambda e: e.placed,
    "shared default coordinate": lambda e: e.default,
    "keyword value": lambda e: e.value,
    "str subclass keyword": lambda e: e.key,
    "unknown keyword": lambda e: e.unknown,
    "equal, not interned keyword": lambda e: e.painter_name,
    "note text": lambda e: e.note,
    "code record": lambda e: e.code,
    "defaults": lambda e: e.defaults,
    "annotations": lambda e: e.annotations,
    "qualified name": lambda e: e.qualname,
    "docstring": lambda e: e.doc,
    "footer globals": lambda e: e.globals,
    "coordinate globals": lambda e: e.coordinate_globals,
    "Side": lambda e: Side,
    "Side.NONE": lambda e: Side.NONE,
    "Coordinate": lambda e: Coordinate,
    "Footer": lambda e: Footer,
    "draw": lambda e: Footer.draw,
    "set_draw_position": lambda e: Footer.set_draw_position,
    # Interned, so immortal under 3.12: these guard the identity comparison of keywords.
    "interned painter": lambda e: sys.intern("painter"),
    "interned x": lambda e: sys.intern("x"),
    "interned self": lambda e: sys.intern("self"),
}

OPERATIONS = taken_by(REFCOUNTS)


@pytest.mark.parametrize("op", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_reference_counts_stay_flat(w, op):
    for _ in range(WARMUP):
        perform(op, w)
    gc.collect()
    before = {name: sys.getrefcount(get(w)) for name, get in WATCHED.items()}
    for _ in range(REPEAT):
        perform(op, w)
    gc.collect()
    after = {name: sys.getrefcount(get(w)) for name, get in WATCHED.items()}
    assert {k: after[k] - before[k] for k in before if after[k] != before[k]} == {}


# --- failing imports in a child interpreter ---------------------------------------------

# The child program; it prints one line of JSON a case. The host keeps growing a little (a
# fraction of a block per attempt) over the first few hundred failing imports, pure-Python
# modules alike, so the test fails only when every run grew by half a block per attempt or
# more (a leak of the modules' own, an object or a table per failed initialisation, grows
# by a block or more).
FAILING_IMPORTS_PROGRAM = Path(__file__).parent / "programs" / "failing_imports.py"
LOOPS = 50  # attempts per measured run, as the program makes them


# case -> the one outcome of every attempt: exception, message, its "init" entries
FAILING_IMPORTS = {
    "coordinate: enum without Enum": [
        "ImportError",
        "cannot import name Enum",
        [["init korvane.coordinate", 1]],
    ],
    "coordinate: a member refused": [
        "LookupError",
        "refused",
        [["init korvane.coordinate", 7]],
    ],
    "footer: dataclass refuses": ["LookupError", "refused", [["init korvane.footer", 27]]],
    "footer: Coordinate() raises": [
        "LookupError",
        "no coordinate",
        [["init korvane.footer", 36]],
    ],
    "footer: no coordinate module": [
        "ModuleNotFoundError",
        "import of korvane.coordinate halted; None in sys.modules",
        [["init korvane.footer", 24]],
    ],
}


def test_failing_imports_leave_nothing_behind(tree):
    results = {}
    for line in tree.check_program(FAILING_IMPORTS_PROGRAM).splitlines():
        result = json.loads(line)
        results[result.pop("case")] = result
    assert list(results) == list(FAILING_IMPORTS)
    for case, outcome in FAILING_IMPORTS.items():
        result = results[case]
        assert result["outcomes"] == [json.dumps(outcome)], case
        grown = result["deltas"]
        assert not grew_every_run(grown, LOOPS // 2), f"{case}: blocks grew in every run: {grown}"
        assert result["refs"] == [0] * len(result["refs"]), case
