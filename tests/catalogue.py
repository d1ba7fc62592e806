"""One catalogue of the public operations, errors included, for the runs that repeat them:
the leak loop, the reference counts, the allocation failures and memcheck.

An operation is described by what it calls, made from an environment of objects before it
runs: `make(env)` gives the callable, its positional arguments and its keywords, which a run
calls as many times as it needs. The allocation-failure run needs that form: it makes the
call straight from its own frame, with no Python function made or entered on the way. Each
run builds its environment with values of its own (the reference-count run wants objects
that are neither cached nor immortal, the allocation-failure run values whose results it can
pin), and takes the rows whose `runs` name it; memcheck takes them all.

The quiet surfaces that the runs share, which record nothing, are in tests/surfaces.py.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from functools import partial
from operator import attrgetter
from types import SimpleNamespace

from conftest import FUNCTION_TYPE, Boom, Key, call_with_dict, vectorcall
from plain_source import LINE
from surfaces import FailingSurface, MeasuringSurface, QuietSurface

import korvane.coordinate
from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer

LEAKS, REFCOUNTS, NOMEMORY = "leaks", "refcounts", "nomemory"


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


class RaisingKey(str):
    def __eq__(self, other):
        raise Boom("compare")

    __hash__ = str.__hash__


class FormatFails:
    def __format__(self, spec):
        raise Boom("format")


class FormatsAnInt:
    def __format__(self, spec):
        return 5


class RefusesConnected(Coordinate):
    def __setattr__(self, name, value):
        if name == "connected":
            raise Boom(name)
        super().__setattr__(name, value)


# Generator functions, not generator expressions: calling one makes no function, which the
# allocation-failure run needs.
def generate(*items):
    yield from items


def failing_iterator():
    yield 1
    raise Boom("measure")


def with_side(value, call):
    """Runs `call` with the coordinate module's global Side replaced (or removed)."""
    saved = korvane.coordinate.Side
    try:
        if value is None:
            del korvane.coordinate.Side
        else:
            korvane.coordinate.Side = value
        return call()
    finally:
        korvane.coordinate.Side = saved


def fresh(text: str) -> str:
    """An equal str that is not the interned object."""
    return "".join(list(text))


def environment(x, y, width, height, value) -> SimpleNamespace:
    """The objects the operations work on: `x` and `y` are ints to place at, every surface
    measures `width` and `height` in some form, and `value` is an object of no use to the
    operations."""
    e = SimpleNamespace(x=x, y=y, width=width, height=height, value=value)
    e.p = QuietSurface((width, height))
    e.as_list = QuietSurface([width, height])
    e.pair = Pair(width, height)
    e.as_iterator = QuietSurface(e.pair)
    e.as_generator = MeasuringSurface(partial(generate, width, height))
    e.of_three = QuietSurface((width, height, value))
    e.generator_of_three = MeasuringSurface(partial(generate, width, value, height))
    e.of_one = QuietSurface([value])
    e.of_none = QuietSurface(())
    e.not_iterable = QuietSurface(5)
    e.iterator_raises = MeasuringSurface(failing_iterator)
    e.failing = FailingSurface((width, height))
    e.c = Coordinate()
    e.f = Footer("text", font="font", font_size=x, font_colour="colour", coord=e.c)
    e.f.set_draw_position(x, y, e.p)
    e.fresh = Footer("fresh", coord=Coordinate())
    e.unplaced = Footer("unplaced", coord=Coordinate())
    e.nowhere = Footer("nowhere", coord=None)
    e.shared = Footer("shared")  # placed on the default coordinate
    e.default = Footer.coord
    e.placed = Coordinate()
    e.placed.x_pos, e.placed.y_pos, e.placed.side, e.placed.connected = x, y, Side.LEFT, True
    e.wide = Coordinate()
    e.wide.x_pos, e.wide.y_pos, e.wide.side = "\u00e9", "\U0001f600", 1.5
    e.sideless = Coordinate()
    del e.sideless.side
    e.placeless = Coordinate()
    del e.placeless.x_pos
    e.unformattable = Coordinate()
    e.unformattable.side = FormatFails()
    e.misformatted = Coordinate()
    e.misformatted.connected = FormatsAnInt()
    e.refuses = RefusesConnected.__new__(RefusesConnected)
    e.key = Key("painter")
    e.unknown = fresh("colour")
    e.painter_name = fresh("painter")
    return e


def call(func, /, *args, **kwargs):
    """The triple of an operation. Positional-only, so that no keyword name of the call is
    compared with the parameter's name (a RaisingKey would raise there)."""
    return func, args, kwargs


@dataclass(frozen=True)
class Operation:
    name: str
    make: Callable[[SimpleNamespace], tuple]
    # The exception the operation raises, or None when it succeeds.
    raises: type[BaseException] | None
    # The runs besides memcheck that take the operation.
    runs: frozenset[str] = frozenset()
    # For the allocation-failure run, in its environment (environment(1, 2, 30, 12, ...)):
    # the repr of the result, or the exception's message.
    shown: str | None = None
    # For the allocation-failure run: the traceback entries that the exception carries,
    # as (method, line).
    entries: tuple[tuple[str, int], ...] = ()

    def outcome(self) -> list[str]:
        """The normal outcome, as the allocation-failure run describes it."""
        return ["ok" if self.raises is None else self.raises.__name__, self.shown]


def runs(*names: str) -> frozenset[str]:
    return frozenset(names)


L, R, N = runs(LEAKS), runs(REFCOUNTS), runs(NOMEMORY)
PLACE, DRAW, INIT = "set_draw_position", "draw", "__init__"
# The lines of the methods' statements, in the modules' plain source.
F, C = LINE["footer"], LINE["coordinate"]
PLACED = "(1, 2, 30, 12)"
METHOD_ATTRIBUTES = (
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

OPERATIONS = (
    # Binding: count errors, some after values were bound.
    Operation("too few", lambda e: call(Footer.draw), TypeError, L),
    Operation("too many", lambda e: call(e.f.draw, e.p, e.value), TypeError, L),
    Operation(
        "too many with keywords",
        lambda e: call(e.f.draw, e.p, e.value, colour=e.value),
        TypeError,
        L,
    ),
    Operation(
        "missing after keywords",
        lambda e: call(e.f.set_draw_position, e.value, painter=e.p),
        TypeError,
        L,
    ),
    Operation("missing self", lambda e: call(Footer.draw, painter=e.value), TypeError, L),
    Operation("get_xy with an argument", lambda e: call(e.c.get_xy, e.value), TypeError, L),
    Operation(
        "count error",
        lambda e: call(e.f.set_draw_position, e.x, e.y),
        TypeError,
        R | N,
        "set_draw_position() takes exactly 4 positional arguments (3 given)",
        ((PLACE, F["def_place"]),),
    ),
    Operation(
        "count error, Coordinate(value)",
        lambda e: call(Coordinate, e.value),
        TypeError,
        R | N,
        "__init__() takes exactly 1 positional argument (2 given)",
        ((INIT, C["def_init"]),),
    ),
    Operation("__init__ with a keyword", lambda e: call(e.c.__init__, x_pos=e.value), TypeError),
    # Binding: keyword errors.
    Operation(
        "multiple values",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.p, x=e.value),
        TypeError,
        L | N,
        "set_draw_position() got multiple values for keyword argument 'x'",
        ((PLACE, F["def_place"]),),
    ),
    Operation(
        "multiple values, equal keyword",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.p, **{e.painter_name: e.value}),
        TypeError,
        R,
    ),
    Operation(
        "unexpected keyword",
        lambda e: call(e.f.draw, colour=e.value),
        TypeError,
        L | N,
        "draw() got an unexpected keyword argument 'colour'",
        ((DRAW, F["def_draw"]),),
    ),
    Operation(
        "unexpected keyword, not interned",
        lambda e: call(e.f.draw, **{e.unknown: e.value}),
        TypeError,
        R,
    ),
    Operation(
        "unexpected non-ASCII keyword",
        lambda e: call(e.f.draw, **{"p\u00e4": e.value}),
        TypeError,
        L,
    ),
    Operation(
        "str subclass, multiple values",
        lambda e: call(e.f.set_draw_position, e.value, 2, e.p, **{Key("y"): e.value}),
        TypeError,
        L,
    ),
    Operation(
        "str subclass, comparison raises",
        lambda e: call(e.f.set_draw_position, e.value, 2, **{RaisingKey("zz"): e.value}),
        Boom,
        L,
    ),
    Operation("str subclass binds", lambda e: call(e.f.draw, **{Key("painter"): e.p}), None, L),
    Operation(
        "non-str keyword name",
        lambda e: call(vectorcall, Footer.draw, (e.f, e.value), (1,)),
        TypeError,
        L,
    ),
    # The argument-tuple call. A keyword that is not a str is passed in a dict of our own:
    # the interpreter would refuse it on the way into call().
    Operation(
        "call slot, non-str key",
        lambda e: (FUNCTION_TYPE.__call__, (Footer.draw, e.f), {"painter": e.p, 1: e.value}),
        TypeError,
        L | N,
        "keywords must be strings",
    ),
    Operation(
        "call slot from C, non-str key",
        lambda e: call(call_with_dict, Footer.set_draw_position, (e.f, 1), {"y": e.value, 1: e.p}),
        TypeError,
        L,
    ),
    Operation(
        "place, call slot",
        lambda e: call(
            FUNCTION_TYPE.__call__, Footer.set_draw_position, e.f, e.x, painter=e.p, y=e.y
        ),
        None,
        L | R | N,
        PLACED,
    ),
    Operation(
        "call slot, body fails",
        lambda e: call(FUNCTION_TYPE.__call__, Footer.draw, e.f, painter=e.value),
        AttributeError,
        L,
    ),
    # The exact-int test, with and without its note.
    Operation(
        "type test with its note",
        lambda e: call(e.f.set_draw_position, True, e.y, e.p),
        TypeError,
        L | R | N,
        "Argument 'x' has incorrect type (expected int, got bool)",
    ),
    Operation(
        "type test without a note",
        lambda e: call(e.f.set_draw_position, e.x, e.value, e.p),
        TypeError,
        R | N,
        "Argument 'y' has incorrect type (expected int, got object)",
    ),
    Operation(
        "type test of x without a note",
        lambda e: call(e.f.set_draw_position, e.value, 2, e.p),
        TypeError,
        L,
    ),
    Operation(
        "bool y by keyword",
        lambda e: call(e.f.set_draw_position, y=True, x=1, painter=e.p),
        TypeError,
        L,
    ),
    # Coordinate methods.
    Operation(
        "Coordinate()",
        lambda e: call(Coordinate),
        None,
        R | N,
        "pos: (0,0), side: Side.NONE, connected: False",
    ),
    Operation("__init__ again", lambda e: call(e.c.__init__), None, R),
    # Footers, whose constructor dataclasses makes.
    Operation(
        "Footer(name)",
        lambda e: call(Footer, "made"),
        None,
        L | R | N,
        "{'name': 'made', 'font': None, 'font_size': None, 'font_colour': None, "
        "'coord': pos: (0,0), side: Side.NONE, connected: False}",
    ),
    Operation(
        "Footer by keywords",
        lambda e: call(Footer, name="made", font="font", coord=e.placed),
        None,
        L | R | N,
        "{'name': 'made', 'font': 'font', 'font_size': None, 'font_colour': None, "
        "'coord': pos: (1,2), side: Side.LEFT, connected: True}",
    ),
    Operation(
        "Footer without a name",
        lambda e: call(Footer, font=e.value),
        TypeError,
        L | R | N,
        "Footer.__init__() missing 1 required positional argument: 'name'",
    ),
    Operation(
        "repr",
        lambda e: call(repr, e.placed),
        None,
        R | N,
        "'pos: (1,2), side: Side.LEFT, connected: True'",
    ),
    Operation("str", lambda e: call(str, e.placed), None),
    Operation("format", lambda e: call(format, e.placed, ""), None),
    Operation(
        "repr, mixed widths",
        lambda e: call(repr, e.wide),
        None,
        L | N,
        repr("pos: (\u00e9,\U0001f600), side: 1.5, connected: False"),
    ),
    Operation("get_xy", lambda e: call(e.placed.get_xy), None, R | N, "(1, 2)"),
    Operation("repr, missing side", lambda e: call(repr, e.sideless), AttributeError, L),
    Operation("repr, __format__ raises", lambda e: call(repr, e.unformattable), Boom, L),
    Operation("repr, __format__ gives an int", lambda e: call(repr, e.misformatted), TypeError, L),
    Operation("get_xy, missing x_pos", lambda e: call(e.placeless.get_xy), AttributeError, L),
    Operation("__init__, no Side", lambda e: call(with_side, None, e.c.__init__), NameError, L),
    Operation(
        "__init__, Side without NONE",
        lambda e: call(with_side, SimpleNamespace(), e.c.__init__),
        AttributeError,
        L,
    ),
    Operation("__init__, store refused", lambda e: call(e.refuses.__init__), Boom, L),
    Operation("Side by value", lambda e: call(Side, "TOP"), None),
    Operation("Side by the empty value", lambda e: call(Side, ""), None),
    Operation("Side's members", lambda e: call(list, Side), None),
    # Footer methods: placing.
    Operation(
        "place, tuple",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.p),
        None,
        L | R | N,
        PLACED,
    ),
    Operation(
        "place, list",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.as_list),
        None,
        R | N,
        PLACED,
    ),
    Operation(
        "place, iterator", lambda e: call(e.f.set_draw_position, e.x, e.y, e.as_iterator), None, R
    ),
    Operation(
        "place, generator",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.as_generator),
        None,
        N,
        PLACED,
    ),
    Operation(
        "place, by keyword",
        lambda e: call(e.f.set_draw_position, painter=e.p, y=e.y, x=e.x),
        None,
        R | N,
        PLACED,
    ),
    Operation(
        "place, str subclass keyword",
        lambda e: call(e.f.set_draw_position, e.x, e.y, **{e.key: e.p}),
        None,
        R | N,
        PLACED,
    ),
    Operation(
        "place, equal keyword",
        lambda e: call(e.f.set_draw_position, e.x, e.y, **{e.painter_name: e.p}),
        None,
        R,
    ),
    Operation(
        "place on the default coordinate",
        lambda e: call(e.shared.set_draw_position, e.x, e.y, e.p),
        None,
        R,
    ),
    Operation(
        "place, coord None",
        lambda e: call(e.nowhere.set_draw_position, 1, 2, e.p),
        AttributeError,
        L,
    ),
    Operation(
        "place, not a surface",
        lambda e: call(e.fresh.set_draw_position, 1, 2, e.value),
        AttributeError,
        L,
    ),
    Operation(
        "place, three values",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.of_three),
        ValueError,
        L | R | N,
        "too many values to unpack (expected 2)",
        ((PLACE, F["measure"]),),
    ),
    Operation(
        "place, one value",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.of_one),
        ValueError,
        L | N,
        "need more than 1 value to unpack",
        ((PLACE, F["measure"]),),
    ),
    Operation(
        "place, no value",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.of_none),
        ValueError,
    ),
    Operation(
        "place, generator of three",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.generator_of_three),
        ValueError,
        L | N,
        "too many values to unpack (expected 2)",
        ((PLACE, F["measure"]),),
    ),
    Operation(
        "place, iterator raises",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.iterator_raises),
        Boom,
        L,
    ),
    Operation(
        "place, not iterable",
        lambda e: call(e.f.set_draw_position, e.x, e.y, e.not_iterable),
        TypeError,
        L | N,
        "'int' object is not iterable",
        ((PLACE, F["measure"]),),
    ),
    # Footer methods: drawing.
    Operation("draw, remembered surface", lambda e: call(e.f.draw), None, L | R | N, "None"),
    Operation("draw, with a surface", lambda e: call(e.f.draw, e.p), None, N, "None"),
    Operation("draw, by keyword", lambda e: call(e.f.draw, painter=e.p), None, R),
    Operation("draw through the class", lambda e: call(Footer.draw, self=e.f), None, R),
    Operation("draw on the default coordinate", lambda e: call(e.shared.draw, e.p), None, R),
    Operation(
        "draw, nothing remembered",
        lambda e: call(e.unplaced.draw),
        AttributeError,
        L | N,
        "'Footer' object has no attribute 'painter'",
        ((DRAW, F["draw_remembered"]),),
    ),
    Operation("draw, not a surface", lambda e: call(e.f.draw, e.value), AttributeError, L | R),
    Operation(
        "draw, draw_text raises",
        lambda e: call(e.f.draw, e.failing),
        Boom,
        L | R | N,
        "draw_text",
        ((DRAW, F["draw_call"]),),
    ),
    # The method objects and their attributes, some made on first access.
    Operation("bound method", lambda e: call(getattr, e.f, "draw"), None, R),
    Operation(
        "method attributes", lambda e: call(attrgetter(*METHOD_ATTRIBUTES), Footer.draw), None, R
    ),
    Operation(
        "__name__ of a method", lambda e: call(getattr, Footer.draw, "__name__"), None, N, "'draw'"
    ),
    Operation(
        "__doc__ of a method",
        lambda e: call(getattr, Footer.set_draw_position, "__doc__"),
        None,
        N,
        "'Set the position of the footer to be drawn'",
    ),
    Operation(
        "__annotations__ made empty",
        lambda e: call(getattr, Coordinate.__init__, "__annotations__"),
        None,
        N,
        "{}",
    ),
    Operation(
        "__dict__ of a method",
        lambda e: call(getattr, Coordinate.get_xy, "__dict__"),
        None,
        N,
        "{}",
    ),
)

BY_NAME = {op.name: op for op in OPERATIONS}
assert len(BY_NAME) == len(OPERATIONS), "two operations of one name"


def taken_by(run: str) -> dict[str, Operation]:
    """The operations that `run` takes, by name."""
    return {op.name: op for op in OPERATIONS if run in op.runs}


def perform(op: Operation, env: SimpleNamespace) -> object:
    """Runs `op` once: its result, or the exception it is expected to raise (any other
    exception propagates, as does the missing one)."""
    func, args, kwargs = op.make(env)
    try:
        result = func(*args, **kwargs)
    except Exception as exc:
        if op.raises is None or type(exc) is not op.raises:
            raise
        return exc
    if op.raises is not None:
        raise AssertionError(f"{op.name}: no {op.raises.__name__} raised")
    return result
