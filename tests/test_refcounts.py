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
from types import SimpleNamespace

import pytest
from conftest import FUNCTION_TYPE, Boom, Key
from leakcheck import grew_every_run

from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer

REPEAT = 500
# Runs before counting. The attribute caches hold references to what they remember (class
# attributes, functions, globals) and refill only after a few misses, so entries left by
# earlier tests are replaced during the first runs; counting starts once they are.
WARMUP = 50


class Pair:
    """An iterator over two items, reused for every measurement."""

    def __init__(self, first, second):
        self.items = (first, second)
        self.index = 0

    def __iter__(self):
        self.index = 0
        return self

    def __next__(self):
        if self.index == 2:
            raise StopIteration
        self.index += 1
        return self.items[self.index - 1]


class Surface:
    """Returns the same measurement object every time, and keeps nothing it is given."""

    def __init__(self, measurement):
        self.measurement = measurement

    def get_text_dimension(self, name, font, font_size):
        return self.measurement

    def draw_text(self, x, y, name, font, font_size, font_colour):
        return self.measurement


class Raising(Surface):
    def draw_text(self, *args):
        raise Boom


def fresh(text: str) -> str:
    """An equal str that is not the interned object."""
    return "".join(list(text))


@pytest.fixture
def w():
    """The objects that the operations use and the test watches."""
    e = SimpleNamespace()
    e.x, e.y = 10**30, -(10**30)  # neither cached nor immortal
    e.width, e.height = object(), object()
    e.as_tuple = Surface((e.width, e.height))
    e.as_list = Surface([e.width, e.height])
    e.pair = Pair(e.width, e.height)
    e.as_iterator = Surface(e.pair)
    e.of_three = Surface((e.width, e.height, e.x))
    e.raising = Raising(None)
    e.c = Coordinate()
    e.f = Footer("text", font="font", font_size=e.x, font_colour="colour", coord=e.c)
    e.f.set_draw_position(e.x, e.y, e.as_tuple)
    e.shared = Footer("shared")  # placed on the default coordinate
    e.default = Footer.coord
    e.value = object()
    e.key = Key("painter")
    e.unknown = fresh("colour")
    e.painter_name = fresh("painter")
    try:
        e.f.set_draw_position(True, e.y, e.as_tuple)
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
    "tuple surface": lambda e: e.as_tuple,
    "measured tuple": lambda e: e.as_tuple.measurement,
    "measured list": lambda e: e.as_list.measurement,
    "measured iterator": lambda e: e.pair,
    "footer": lambda e: e.f,
    "coordinate": lambda e: e.c,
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

# name -> (operation, the exception it raises or None)
OPERATIONS = {
    "place, tuple": (lambda e: e.f.set_draw_position(e.x, e.y, e.as_tuple), None),
    "place, list": (lambda e: e.f.set_draw_position(e.x, e.y, e.as_list), None),
    "place, iterator": (lambda e: e.f.set_draw_position(e.x, e.y, e.as_iterator), None),
    "place, by keyword": (
        lambda e: e.f.set_draw_position(painter=e.as_tuple, y=e.y, x=e.x),
        None,
    ),
    "place, str subclass keyword": (
        lambda e: e.f.set_draw_position(e.x, e.y, **{e.key: e.as_tuple}),
        None,
    ),
    "place, equal keyword": (
        lambda e: e.f.set_draw_position(e.x, e.y, **{e.painter_name: e.as_tuple}),
        None,
    ),
    "place, call slot": (
        lambda e: FUNCTION_TYPE.__call__(
            Footer.set_draw_position, e.f, e.x, e.y, painter=e.as_tuple
        ),
        None,
    ),
    "place on the default coordinate": (
        lambda e: e.shared.set_draw_position(e.x, e.y, e.as_tuple),
        None,
    ),
    "place, three values": (lambda e: e.f.set_draw_position(e.x, e.y, e.of_three), ValueError),
    "place, type test with a note": (
        lambda e: e.f.set_draw_position(True, e.y, e.as_tuple),
        TypeError,
    ),
    "place, type test": (lambda e: e.f.set_draw_position(e.x, e.value, e.as_tuple), TypeError),
    "place, count error": (lambda e: e.f.set_draw_position(e.x, e.y), TypeError),
    "place, multiple values": (
        lambda e: e.f.set_draw_position(e.x, e.y, e.as_tuple, **{e.painter_name: e.value}),
        TypeError,
    ),
    "draw": (lambda e: e.f.draw(), None),
    "draw, by keyword": (lambda e: e.f.draw(painter=e.as_tuple), None),
    "draw through the class": (lambda e: Footer.draw(self=e.f), None),
    "draw on the default coordinate": (lambda e: e.shared.draw(e.as_tuple), None),
    "draw, unexpected keyword": (lambda e: e.f.draw(**{e.unknown: e.value}), TypeError),
    "draw, surface raises": (lambda e: e.f.draw(e.raising), Boom),
    "draw, not a surface": (lambda e: e.f.draw(e.value), AttributeError),
    "Coordinate()": (lambda e: Coordinate(), None),
    "__init__ again": (lambda e: e.c.__init__(), None),
    "Coordinate(value)": (lambda e: Coordinate(e.value), TypeError),
    "repr": (lambda e: repr(e.c), None),
    "get_xy": (lambda e: e.c.get_xy(), None),
    "bound method": (lambda e: e.f.draw, None),
    "method attributes": (
        lambda e: [
            getattr(Footer.draw, name)
            for name in (
                "__code__",
                "__defaults__",
                "__kwdefaults__",
                "__annotations__",
                "__name__",
                "__qualname__",
                "__doc__",
                "__module__",
                "__globals__",
                "__closure__",
                "__dict__",
            )
        ],
        None,
    ),
}


@pytest.mark.parametrize(("operation", "expected"), OPERATIONS.values(), ids=OPERATIONS.keys())
def test_reference_counts_stay_flat(w, operation, expected):
    def run():
        try:
            operation(w)
        except Exception as exc:
            if expected is None or type(exc) is not expected:
                raise
        else:
            assert expected is None, f"no {expected.__name__} raised"

    for _ in range(WARMUP):
        run()
    gc.collect()
    before = {name: sys.getrefcount(get(w)) for name, get in WATCHED.items()}
    for _ in range(REPEAT):
        run()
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
