"""The compiled modules against their plain-Python twin, on random sequences of operations.

``twin/korvane_behaviour_twin`` holds the statements of ``korvane.coordinate`` and
``korvane.footer`` written in Python. A state machine makes the same objects on both sides
and runs every operation on both: coordinates and footers are made, changed, deleted from,
described, placed on drawing surfaces of many shapes and drawn. After each step it compares
what came back (the values, or the exception's type, message, notes and attributes), what
every object holds (its ``__dict__``, in order) and what every surface was asked to do.
Whatever plain Python does there is what the compiled modules must do; the places where
they are known to differ are listed once, in KNOWN_DIFFERENCES.
"""

from __future__ import annotations

import math
import re
import sys
from collections import OrderedDict
from collections.abc import Callable
from contextlib import contextmanager
from dataclasses import dataclass
from decimal import Decimal

import korvane_behaviour_twin.coordinate  # on the path that conftest sets up
import korvane_behaviour_twin.footer
import pytest
from conftest import Boom, Key
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, rule

import korvane.coordinate
import korvane.footer

pytestmark = pytest.mark.heavy

BUILT, TWIN = 0, 1
# (coordinate module, footer module) of each side.
MODULES = (
    (korvane.coordinate, korvane.footer),
    (korvane_behaviour_twin.coordinate, korvane_behaviour_twin.footer),
)


# ---------------------------------------------------------------------------
# Where the compiled modules differ from plain Python, on purpose or known


@dataclass(frozen=True)
class Difference:
    """A known difference. With `kind` and `twin` set, an exception of that type whose
    message the twin's pattern matches must carry `built(match)` (a pattern) on the compiled
    side, and the attributes in `ignore` are not compared; the other entries say what the
    twin does by hand, or what the machine leaves out."""

    what: str
    reason: str
    kind: type[BaseException] | None = None
    twin: str | None = None
    built: Callable[[re.Match[str]], str] | None = None
    ignore: tuple[str, ...] = ()


# Every count and keyword error of the compiled binding.
BINDING_ERROR = (
    r"\w+\(\) (?:takes (?:exactly|at least|at most) \d+ positional arguments? \(\d+ given\)"
    r"|got multiple values for keyword argument '\w+'"
    r"|got an unexpected keyword argument '\w+')"
)


def _plural(count: str) -> str:
    return "" if count == "1" else "s"


# What a RecursionError of the compiled side says. Up to 3.13 the interpreter's guard of C
# recursion counts calls ('maximum recursion depth exceeded while calling a Python object');
# from 3.14 on it measures the C stack ('Stack overflow (used 8156 kB) while calling a
# Python object'). Where Python frames (a watched object's hooks) come between the C calls,
# the limit of Python frames may be met first.
if sys.version_info >= (3, 14):
    RECURSION_ERROR = r"(?:maximum recursion depth exceeded|Stack overflow \(used \d+ kB\)).*"
else:
    RECURSION_ERROR = r"maximum recursion depth exceeded.*"


KNOWN_DIFFERENCES = (
    Difference(
        "binding errors",
        "The methods bind their own arguments and word their count and keyword errors in "
        "the C style ('draw() takes at most 2 positional arguments (3 given)'), where Python "
        "names the qualified function ('Footer.draw() takes from 1 to 2 positional arguments "
        "but 3 were given'); given too many positional arguments and a wrong keyword at once, "
        "the compiled binding reports the count first and Python the keyword. Only that both "
        "sides raise a binding TypeError is compared.",
        TypeError,
        twin=r"(?:Coordinate|Footer)\.\w+\(\) (?:takes|missing|got) .*",
        built=lambda m: BINDING_ERROR,
    ),
    Difference(
        "too few values in a measurement",
        "The measurement is unpacked by hand, with the message 'need more than N values to "
        "unpack' where Python says 'not enough values to unpack (expected 2, got N)'. The "
        "count must agree.",
        ValueError,
        twin=r"not enough values to unpack \(expected 2, got (?P<n>\d+)\)",
        built=lambda m: re.escape(f"need more than {m['n']} value{_plural(m['n'])} to unpack"),
    ),
    Difference(
        "a measurement that is not iterable",
        "The unpacking takes an iterator with the interpreter's own call, which says "
        "\"'int' object is not iterable\"; Python's unpacking says 'cannot unpack "
        "non-iterable int object'.",
        TypeError,
        twin=r"cannot unpack non-iterable (?P<type>.+) object",
        built=lambda m: re.escape(f"'{m['type']}' object is not iterable"),
    ),
    Difference(
        "recursion through the text form",
        "A coordinate whose attribute leads back to it recurses through C calls only on the "
        "compiled side, so it meets the interpreter's C recursion guard (RECURSION_ERROR) "
        "where the twin meets the limit of Python frames.",
        RecursionError,
        twin=r"maximum recursion depth exceeded.*",
        built=lambda m: RECURSION_ERROR,
    ),
    Difference(
        "the exact-int test of x and y",
        "Python does not enforce annotations. The twin tests `type(x) is int` by hand and "
        "raises the compiled module's TypeError, with its note for int subclasses and the "
        "type's C-level name ('decimal.Decimal'), so these are compared as they are.",
    ),
    Difference(
        "the surface's method is looked up after its arguments are read",
        "Python looks up `painter.draw_text` before it evaluates the arguments; the compiled "
        "methods read the footer first. The twin reads the arguments into locals before the "
        "call, so the order is compared as it is.",
    ),
    Difference(
        "traceback entries",
        "Each compiled method adds one entry of its own (module and qualified name, source "
        "path, line), and none for a failed type test; the twin's entries are Python frames. "
        "Tracebacks are not compared.",
    ),
    Difference(
        "code records, names and class namespaces",
        "`__code__`, `__module__`, `__file__` and the order of a class namespace (a Python "
        "class body stores `__annotations__` before `__doc__`) belong to each "
        "implementation. The machine compares behaviour, not introspection.",
    ),
)


if sys.version_info >= (3, 13):
    KNOWN_DIFFERENCES += (
        Difference(
            "the C-level name of a C type made from a spec",
            "From 3.13 on, decimal.Decimal is a heap type made from a type spec, and such a "
            "type's C-level name still carries its module ('decimal.Decimal'), where a class "
            "statement's carries only its name. The twin reckons that name from the heap-type "
            "flag alone and prints 'Decimal'; the compiled side prints the C-level name, as on "
            "3.12. The argument and the bare name must agree.",
            TypeError,
            twin=r"Argument '(?P<arg>\w+)' has incorrect type \(expected int, got (?P<got>\w+)\)",
            built=lambda m: (
                re.escape(f"Argument '{m['arg']}' has incorrect type (expected int, got ")
                + r"[\w.]+\."
                + re.escape(f"{m['got']})")
            ),
        ),
        Difference(
            "the name and object on a failed deletion",
            "From 3.13 on, deleting a missing attribute names the attribute and the object on "
            "the AttributeError only when the instance's dictionary no longer shares its keys "
            "with the class, which the history of the object and its class decides. The "
            "machine takes exactly that decoration off (undecorated_deletion) before comparing.",
        ),
    )


if sys.version_info >= (3, 14):
    KNOWN_DIFFERENCES += (
        Difference(
            "the count of too many values in a measurement",
            "From 3.14 on, Python's unpacking of a tuple or list into two names also counts "
            "what it was given ('too many values to unpack (expected 2, got 3)'); the compiled "
            "unpacking keeps the message without the count, as on 3.12 and 3.13.",
            ValueError,
            twin=r"too many values to unpack \(expected 2, got \d+\)",
            built=lambda m: re.escape("too many values to unpack (expected 2)"),
        ),
    )


def known_difference(kind: type[BaseException], twin_message: str):
    """The entry of KNOWN_DIFFERENCES for this exception of the twin, with its match."""
    for difference in KNOWN_DIFFERENCES:
        if difference.kind is kind:
            match = re.fullmatch(difference.twin, twin_message)
            if match:
                return difference, match
    return None, None


# ---------------------------------------------------------------------------
# Stand-ins: values, measurements and drawing surfaces


class Ended(StopIteration):
    """A StopIteration subclass: it ends an iteration as StopIteration does."""


class Count(int):
    """An int subclass: refused by the exact-int test, with the note."""


class Wide(str):
    """A str subclass: formatted through its type, not used as it is."""


class Formatted:
    def __format__(self, spec):
        return f"formatted {spec!r} \N{GREEK CAPITAL LETTER OMEGA}"


class FormatRaises:
    def __format__(self, spec):
        raise Boom("__format__")


class FormatNotStr:
    def __format__(self, spec):
        return 5


LongName = type("L\N{LATIN CAPITAL LETTER U WITH DIAERESIS}ng" * 50, (), {})


class Given:
    """A value handed to both sides as the very same object."""

    def __init__(self, value, label: str | None = None):
        self.value = value
        self.label = label

    def __repr__(self):
        return self.label or repr(self.value)

    def make(self, machine, side):
        return self.value


class SideMember:
    """The member of each side's own `Side`."""

    def __init__(self, name: str):
        self.name = name

    def __repr__(self):
        return f"Side.{self.name}"

    def make(self, machine, side):
        return MODULES[side][0].Side[self.name]


class Ref:
    """One of the machine's objects, on each side its own counterpart."""

    def __init__(self, kind: str, pick: int):
        self.kind = kind
        self.pick = pick

    def __repr__(self):
        return f"Ref({self.kind!r}, {self.pick})"

    def make(self, machine, side):
        return machine.choose(self).objects[side]


FIXED_VALUES = [
    Given(v)
    for v in [
        0,
        1,
        -7,
        2**70,
        1.5,
        -0.0,
        math.nan,
        math.inf,
        1e300,
        "",
        "text",
        "caf\N{LATIN SMALL LETTER E WITH ACUTE}",
        "\N{GREEK CAPITAL LETTER OMEGA}\N{EURO SIGN}",
        "\N{MUSICAL SYMBOL G CLEF}",
        "mixed \N{LATIN SMALL LETTER E WITH ACUTE} \N{EURO SIGN} \N{MUSICAL SYMBOL G CLEF}",
        "\ud800",
        None,
        True,
        False,
        Count(3),
        Wide("wide \N{MUSICAL SYMBOL G CLEF}"),
        Formatted(),
        FormatRaises(),
        FormatNotStr(),
        (1, 2),
        b"raw",
        Decimal("2.5"),
        OrderedDict(),
        LongName(),
    ]
] + [Given(10**5000, "10**5000")]  # too long for str(): ValueError

SIDE_NAMES = ["TOP", "BOTTOM", "LEFT", "RIGHT", "NONE"]
KINDS = ["coord", "footer", "surface", "any"]


def refs(kind: str):
    """Mostly an object of `kind`, now and then any object."""
    return st.builds(Ref, st.sampled_from([kind, kind, kind, "any"]), st.integers(0, 63))


def weighted(*choices: tuple[int, st.SearchStrategy]) -> st.SearchStrategy:
    """Draws from one of the strategies, each as often as its weight says."""
    return st.sampled_from([s for weight, s in choices for _ in range(weight)]).flatmap(lambda s: s)


ints = st.one_of(st.integers(-5, 9), st.integers()).map(Given)
values = weighted(
    (3, st.sampled_from(FIXED_VALUES)),
    (2, ints),
    (1, st.floats().map(Given)),
    (2, st.text(max_size=6).map(Given)),
    (1, st.sampled_from(SIDE_NAMES).map(SideMember)),
    (2, st.builds(Ref, st.sampled_from(KINDS), st.integers(0, 63))),
)
# Mostly exact ints, so that most placings get past the exact-int test; then values that
# the test refuses, with the note (int subclasses) or without it.
not_exactly_int = st.sampled_from(
    [Given(v) for v in (True, False, Count(3), None, 1.0, "1", Decimal(1), OrderedDict())]
    + [Given(LongName(), "LongName()")]
)
positions = weighted((6, ints), (1, not_exactly_int), (1, values))
# Mostly the machine's surfaces; then false values, which draw() must use as given.
falsy = st.sampled_from([Given(v) for v in (0, "", False, -0.0, OrderedDict(), ())])
surfaces = weighted((4, refs("surface")), (1, falsy), (1, values))


def mostly_bound(calls: dict, bound: int):
    """One of the calls, three times as often one of the first `bound` (which bind)."""
    names = list(calls)
    return st.sampled_from(names[:bound] * 3 + names[bound:])


class Items:
    """An iterator over `items` that records each step on its surface, and that ends by
    raising `end` (StopIteration when None)."""

    def __init__(self, surface, items, end=None):
        self.surface = surface
        self.items = list(items)
        self.end = end

    def __iter__(self):
        return self

    def __next__(self):
        self.surface.calls.append(("next",))
        if self.items:
            return self.items.pop(0)
        raise (self.end or StopIteration)("end")


class IterableTuple(tuple):
    """A tuple subclass: unpacked by iterating, which it records."""

    def __iter__(self):
        self.surface.calls.append(("iter",))
        return super().__iter__()


class IterableList(list):
    def __iter__(self):
        self.surface.calls.append(("iter",))
        return super().__iter__()


def _subclassed(cls, surface, items):
    made = cls(items)
    made.surface = surface
    return made


class BadIter:
    def __iter__(self):
        return 5


class Indexed:
    """Iterable by the old sequence protocol only."""

    def __init__(self, items):
        self.items = items

    def __getitem__(self, index):
        return self.items[index]


def _generator(surface, items):
    for item in items:
        surface.calls.append(("yield",))
        yield item


def _raise(surface, w, h):
    raise Boom("get_text_dimension")


# What a surface's get_text_dimension returns, from the surface and its width and height.
MEASURES = {
    "tuple": lambda s, w, h: (w, h),
    "list": lambda s, w, h: [w, h],
    "tuple of 3": lambda s, w, h: (w, h, w),
    "tuple of 1": lambda s, w, h: (w,),
    "empty tuple": lambda s, w, h: (),
    "list of 3": lambda s, w, h: [w, h, w],
    "list of 1": lambda s, w, h: [w],
    "empty list": lambda s, w, h: [],
    "iterator of 2": lambda s, w, h: Items(s, [w, h]),
    "iterator of 3": lambda s, w, h: Items(s, [w, h, w]),
    "iterator of 1": lambda s, w, h: Items(s, [w]),
    "empty iterator": lambda s, w, h: Items(s, []),
    "iterator of 1, ended by a StopIteration subclass": lambda s, w, h: Items(s, [w], Ended),
    "iterator of 2, ended by a StopIteration subclass": lambda s, w, h: Items(s, [w, h], Ended),
    "iterator of 1, then raising": lambda s, w, h: Items(s, [w], Boom),
    "iterator of 2, then raising": lambda s, w, h: Items(s, [w, h], Boom),
    "generator of 2": lambda s, w, h: _generator(s, [w, h]),
    "generator of 3": lambda s, w, h: _generator(s, [w, h, w]),
    "tuple subclass of 2": lambda s, w, h: _subclassed(IterableTuple, s, (w, h)),
    "list subclass of 3": lambda s, w, h: _subclassed(IterableList, s, [w, h, w]),
    "sequence protocol of 2": lambda s, w, h: Indexed([w, h]),
    "dict of 2": lambda s, w, h: {"w": w, "h": h},
    "int": lambda s, w, h: 7,
    "None": lambda s, w, h: None,
    "__iter__ not returning an iterator": lambda s, w, h: BadIter(),
    "raising": _raise,
}


class Surface:
    """A drawing surface that records every call and measures as it was made to (its own:
    both sides get one with the same measurement by name, and their calls are compared)."""

    def __init__(self, measure, width, height, draw_raises):
        self.measure = measure
        self.width = width
        self.height = height
        self.draw_raises = draw_raises
        self.calls = []

    def __repr__(self):
        # Without the address, which differs between the sides.
        return f"{type(self).__name__}({self.measure!r})"

    def get_text_dimension(self, *args, **kwargs):
        self.calls.append(("get_text_dimension", args, kwargs))
        return MEASURES[self.measure](self, self.width, self.height)

    def draw_text(self, *args, **kwargs):
        self.calls.append(("draw_text", args, kwargs))
        if self.draw_raises:
            raise Boom("draw_text")
        return "discarded"


class FalseSurface(Surface):
    """A surface that is false: passed to draw(), it is used all the same."""

    def __bool__(self):
        return False


class Blank:
    """An object with neither of a surface's methods."""

    def __repr__(self):
        return "Blank()"


SURFACE_TYPES = {"surface": Surface, "false surface": FalseSurface}


# ---------------------------------------------------------------------------
# Calls, as (through the class?, positional tokens, keyword tokens). Tokens: "F" the
# target, "X" and "Y" the position, "P" the surface, "1" and "None" themselves; a string
# of one-letter tokens stands for the tuple of its letters.

PLACE_CALLS = {
    "f.set_draw_position(x, y, p)": (False, "XYP", ()),
    "f.set_draw_position(x=x, y=y, painter=p)": (
        False,
        "",
        (("x", "X"), ("y", "Y"), ("painter", "P")),
    ),
    "f.set_draw_position(painter=p, y=y, x=x)": (
        False,
        "",
        (("painter", "P"), ("y", "Y"), ("x", "X")),
    ),
    "f.set_draw_position(x, painter=p, y=y)": (False, "X", (("painter", "P"), ("y", "Y"))),
    "Footer.set_draw_position(f, x, y, p)": (True, "FXYP", ()),
    "Footer.set_draw_position(self=f, x=x, y=y, painter=p)": (
        True,
        "",
        (("self", "F"), ("x", "X"), ("y", "Y"), ("painter", "P")),
    ),
    "f.set_draw_position(**{Key('x'): x, Key('y'): y, Key('painter'): p})": (
        False,
        "",
        ((Key("x"), "X"), (Key("y"), "Y"), (Key("painter"), "P")),
    ),
    "f.set_draw_position(x, y)": (False, "XY", ()),
    "f.set_draw_position(x, y, p, p)": (False, "XYPP", ()),
    "f.set_draw_position(x, y, p, colour=1)": (False, "XYP", (("colour", "1"),)),
    "f.set_draw_position(x, y, p, x=x)": (False, "XYP", (("x", "X"),)),
    "f.set_draw_position(x, painter=p)": (False, "X", (("painter", "P"),)),
    "f.set_draw_position(x, y, p, p, colour=1)": (False, "XYPP", (("colour", "1"),)),
    "Footer.set_draw_position()": (True, "", ()),
}

DRAW_CALLS = {
    "f.draw()": (False, "", ()),
    "f.draw(p)": (False, "P", ()),
    "f.draw(None)": (False, ("None",), ()),
    "f.draw(painter=p)": (False, "", (("painter", "P"),)),
    "f.draw(painter=None)": (False, "", (("painter", "None"),)),
    "Footer.draw(f)": (True, "F", ()),
    "Footer.draw(f, p)": (True, "FP", ()),
    "Footer.draw(self=f)": (True, "", (("self", "F"),)),
    "Footer.draw(painter=p, self=f)": (True, "", (("painter", "P"), ("self", "F"))),
    "f.draw(**{Key('painter'): p})": (False, "", ((Key("painter"), "P"),)),
    "f.draw(p, p)": (False, "PP", ()),
    "f.draw(colour=1)": (False, "", (("colour", "1"),)),
    "f.draw(p, self=f)": (False, "P", (("self", "F"),)),
    "Footer.draw()": (True, "", ()),
    "Footer.draw(f, p, p)": (True, "FPP", ()),
}

# The three Coordinate methods: (method, through the class?, positional, keywords).
COORDINATE_CALLS = {
    "c.get_xy()": ("get_xy", False, "", ()),
    "Coordinate.get_xy(c)": ("get_xy", True, "F", ()),
    "Coordinate.get_xy(self=c)": ("get_xy", True, "", (("self", "F"),)),
    "c.get_xy(1)": ("get_xy", False, "1", ()),
    "c.get_xy(x=1)": ("get_xy", False, "", (("x", "1"),)),
    "Coordinate.get_xy()": ("get_xy", True, "", ()),
    "c.__repr__()": ("__repr__", False, "", ()),
    "Coordinate.__repr__(c)": ("__repr__", True, "F", ()),
    "Coordinate.__repr__(c, 1)": ("__repr__", True, "F1", ()),
    "c.__init__()": ("__init__", False, "", ()),
    "Coordinate.__init__(c)": ("__init__", True, "F", ()),
    "Coordinate.__init__(self=c)": ("__init__", True, "", (("self", "F"),)),
    "Coordinate.__init__(c, 1)": ("__init__", True, "F1", ()),
}

TEXTS = {
    "repr(c)": repr,
    "str(c)": str,
    "format(c, '')": lambda c: format(c, ""),
    "f'{c}'": lambda c: f"{c}",
    "format(c, '>40')": lambda c: format(c, ">40"),
    "hash(c) works": lambda c: hash(c) is not None,
}

NEW_COORDINATE = {
    "Coordinate()": ((), {}),
    "Coordinate(5)": ((5,), {}),
    "Coordinate(x_pos=5)": ((), {"x_pos": 5}),
}

# Attributes of coordinates (the first four) and footers, and of surfaces (width, height).
ATTRIBUTES = [
    "x_pos",
    "y_pos",
    "side",
    "connected",
    "coord",
    "name",
    "font",
    "font_size",
    "font_colour",
    "width",
    "height",
    "painter",
]
FOOTER_KEYWORDS = ["name", "font", "font_size", "font_colour", "coord", "width", "painter"]


class Watched:
    """Mixed into a Coordinate or Footer: records in `log` every read, write and deletion of
    an attribute that the modules use, so that the order of access is compared too."""

    def __new__(cls, *args, **kwargs):
        self = super().__new__(cls)
        object.__setattr__(self, "log", [])
        return self

    def __getattribute__(self, name):
        if name in ATTRIBUTES:
            object.__getattribute__(self, "log").append(("get", name))
        return super().__getattribute__(name)

    def __setattr__(self, name, value):
        if name in ATTRIBUTES:
            self.log.append(("set", name))
        super().__setattr__(name, value)

    def __delattr__(self, name):
        if name in ATTRIBUTES:
            self.log.append(("del", name))
        super().__delattr__(name)


# Each side's Coordinate and Footer, plain or watched.
CLASSES = [
    {
        (kind, watched): type(f"Watched{cls.__name__}", (Watched, cls), {}) if watched else cls
        for kind, cls in (("coord", coordinate.Coordinate), ("footer", footer.Footer))
        for watched in (False, True)
    }
    for coordinate, footer in MODULES
]


def default_coordinate(side):
    """The one Coordinate that every footer made without its own shares."""
    return MODULES[side][1].Footer.__dataclass_fields__["coord"].default


@contextmanager
def side_hidden(module, hidden: bool):
    """Deletes the module global `Side` while the block runs, when `hidden` says so."""
    saved = module.Side
    if hidden:
        del module.Side
    try:
        yield
    finally:
        module.Side = saved


def shown(value) -> str:
    """repr() for a failure message, which must not fail itself (10**5000, cycles)."""
    try:
        return repr(value)
    except Exception as exc:
        return f"<repr() raised {type(exc).__name__}>"


@dataclass
class Pair:
    kind: str
    objects: tuple  # (built, twin)


class Raised:
    def __init__(self, exc: BaseException):
        self.exc = exc


# ---------------------------------------------------------------------------
# The machine


def undecorated_deletion(outcome, target, name: str) -> None:
    """Takes `name` and `obj` off the AttributeError of deleting a missing attribute.

    From 3.13 on, the interpreter's generic attribute deletion names the attribute and the
    object on that error only when the instance's dictionary has left the form that shares
    its keys with the class; 3.12 never does. Which form an object's dictionary is in comes
    from the history of the object and of its class, not from the modules, and both sides
    delete through the same call here. Only exactly that decoration is taken off."""
    if isinstance(outcome, Raised) and type(outcome.exc) is AttributeError:
        if outcome.exc.name == name and outcome.exc.obj is target:
            outcome.exc.name = outcome.exc.obj = None


class Differential(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        # The default coordinate is shared by the whole process: start it afresh on both
        # sides, and put it back as it was in teardown().
        self.saved_defaults = [dict(vars(default_coordinate(side))) for side in (BUILT, TWIN)]
        for side in (BUILT, TWIN):
            default = default_coordinate(side)
            vars(default).clear()
            default.__init__()
        self.pairs = [Pair("coord", tuple(default_coordinate(side) for side in (BUILT, TWIN)))]
        self.pairs.append(Pair("surface", tuple(Surface("tuple", 30, 12, False) for _ in "bt")))
        # A watched footer on the default coordinate, so that every example can place one.
        footers = tuple(CLASSES[side]["footer", True]("Page 1") for side in (BUILT, TWIN))
        self.pairs.append(Pair("footer", footers))

    def teardown(self):
        for side, saved in zip((BUILT, TWIN), self.saved_defaults, strict=True):
            default = vars(default_coordinate(side))
            default.clear()
            default.update(saved)

    # -- helpers --------------------------------------------------------------

    def choose(self, ref: Ref) -> Pair:
        pairs = [p for p in self.pairs if ref.kind in ("any", p.kind)] or self.pairs
        return pairs[ref.pick % len(pairs)]

    def canon(self, value, side, index=None):
        """A form of `value` comparable across the sides: the machine's objects by their
        number, Side members by name, exact str by value, tuples, lists and dicts by their
        items, anything else by identity (both sides were given the very same object)."""
        if index is None:
            index = {id(p.objects[side]): n for n, p in enumerate(self.pairs)}
        if id(value) in index:
            return ("object", index[id(value)])
        if type(value) is MODULES[side][0].Side:
            return ("Side", value.name)
        if type(value) is str:
            return ("str", value)
        if type(value) in (tuple, list):
            return (type(value).__name__, *(self.canon(v, side, index) for v in value))
        if type(value) is dict:
            return ("dict", *((k, self.canon(v, side, index)) for k, v in value.items()))
        return ("is", id(value))

    def exception(self, exc: BaseException, side) -> dict:
        record = {
            "type": type(exc),
            "message": str(exc),
            "notes": getattr(exc, "__notes__", None),
            "context": type(exc.__context__),
            "cause": type(exc.__cause__),
        }
        if isinstance(exc, AttributeError | NameError):
            record["name"] = exc.name
        if isinstance(exc, AttributeError):
            record["obj"] = self.canon(exc.obj, side)
        return record

    def run(self, action: Callable[[int], object]) -> list:
        """Runs `action(side)` on both sides; the results or Raised exceptions."""
        outcomes = []
        for side in (BUILT, TWIN):
            logs = [
                (p.objects[side].log, len(p.objects[side].log))
                for p in self.pairs
                if isinstance(p.objects[side], Watched)
            ]
            try:
                outcomes.append(action(side))
            except RecursionError as exc:
                # How deep a recursion goes differs between the sides (KNOWN_DIFFERENCES),
                # so what it read on the way is not logged.
                for log, length in logs:
                    del log[length:]
                outcomes.append(Raised(exc))
            except Exception as exc:
                outcomes.append(Raised(exc))
        return outcomes

    def compare(self, outcomes):
        """Both sides returned the same, or raised the same (up to KNOWN_DIFFERENCES)."""
        built, twin = outcomes
        if isinstance(twin, Raised) or isinstance(built, Raised):
            assert isinstance(built, Raised), f"built returned, twin raised {shown(twin.exc)}"
            assert isinstance(twin, Raised), f"twin returned, built raised {shown(built.exc)}"
            b, t = self.exception(built.exc, BUILT), self.exception(twin.exc, TWIN)
            assert b["type"] is t["type"], (built.exc, twin.exc)
            difference, match = known_difference(t["type"], t["message"])
            if b["message"] != t["message"]:
                assert difference is not None, (b["message"], t["message"])
                expected = difference.built(match)
                assert re.fullmatch(expected, b["message"]), (difference.what, b, t)
            for key in b.keys() - {"message", *(difference.ignore if difference else ())}:
                assert b[key] == t[key], (key, b, t)
        else:
            assert self.canon(built, BUILT) == self.canon(twin, TWIN), (shown(built), shown(twin))

    @staticmethod
    def call(target, cls, method, through_class, positional, keywords, env=None):
        """Calls `method` of `target`, bound or through `cls`, with the tokens' values."""

        def token(t):
            return {"F": target, "1": 1, "None": None, **(env or {})}[t]

        callee = getattr(cls, method) if through_class else getattr(target, method)
        args = [token(t) for t in positional]
        kwargs = {key: token(t) for key, t in keywords}
        return callee(*args, **kwargs)

    # -- rules --------------------------------------------------------------

    @rule(
        how=st.sampled_from(list(NEW_COORDINATE)),
        without_side=st.sampled_from([False] * 5 + [True]),
        watched=st.booleans(),
    )
    def new_coordinate(self, how, without_side, watched):
        args, kwargs = NEW_COORDINATE[how]

        def action(side):
            with side_hidden(MODULES[side][0], without_side):
                return CLASSES[side]["coord", watched](*args, **kwargs)

        outcomes = self.run(action)
        if not isinstance(outcomes[BUILT], Raised) and not isinstance(outcomes[TWIN], Raised):
            self.pairs.append(Pair("coord", tuple(outcomes)))
        self.compare(outcomes)

    @rule(
        name=values,
        rest=st.lists(values, max_size=5),
        keywords=st.dictionaries(st.sampled_from(FOOTER_KEYWORDS), values, max_size=2),
        coord=st.one_of(st.none(), refs("coord")),
        watched=st.booleans(),
    )
    def new_footer(self, name, rest, keywords, coord, watched):
        if coord is not None:
            keywords = {**keywords, "coord": coord}

        def action(side):
            args = [v.make(self, side) for v in [name, *rest]]
            kwargs = {k: v.make(self, side) for k, v in keywords.items()}
            return CLASSES[side]["footer", watched](*args, **kwargs)

        outcomes = self.run(action)
        if not isinstance(outcomes[BUILT], Raised) and not isinstance(outcomes[TWIN], Raised):
            self.pairs.append(Pair("footer", tuple(outcomes)))
        self.compare(outcomes)

    @rule(
        kind=st.sampled_from([*SURFACE_TYPES, "blank"]),
        measure=st.sampled_from(list(MEASURES)),
        width=values,
        height=values,
        draw_raises=st.booleans(),
    )
    def new_surface(self, kind, measure, width, height, draw_raises):
        def make(side):
            if kind == "blank":
                return Blank()
            w, h = width.make(self, side), height.make(self, side)
            return SURFACE_TYPES[kind](measure, w, h, draw_raises)

        self.pairs.append(Pair("surface", (make(BUILT), make(TWIN))))

    @rule(obj=refs("coord"), name=st.sampled_from(ATTRIBUTES[:4]), value=values)
    def set_coordinate_attribute(self, obj, name, value):
        self.set_attribute(obj, name, value)

    @rule(obj=refs("any"), name=st.sampled_from(ATTRIBUTES), value=values)
    def set_attribute(self, obj, name, value):
        pair = self.choose(obj)
        self.compare(
            self.run(lambda side: setattr(pair.objects[side], name, value.make(self, side)))
        )

    @rule(obj=refs("any"), name=st.sampled_from(ATTRIBUTES))
    def delete_attribute(self, obj, name):
        pair = self.choose(obj)
        outcomes = self.run(lambda side: delattr(pair.objects[side], name))
        if sys.version_info >= (3, 13):
            for side, outcome in enumerate(outcomes):
                undecorated_deletion(outcome, pair.objects[side], name)
        self.compare(outcomes)

    @rule(obj=refs("coord"), how=st.sampled_from(list(TEXTS)))
    def text(self, obj, how):
        pair = self.choose(obj)
        self.compare(self.run(lambda side: TEXTS[how](pair.objects[side])))

    @rule(
        obj=refs("coord"),
        how=st.sampled_from(list(COORDINATE_CALLS)),
        without_side=st.sampled_from([False] * 5 + [True]),
    )
    def coordinate_method(self, obj, how, without_side):
        method, through_class, positional, keywords = COORDINATE_CALLS[how]
        pair = self.choose(obj)

        def action(side):
            module = MODULES[side][0]
            with side_hidden(module, without_side):
                return self.call(
                    pair.objects[side],
                    module.Coordinate,
                    method,
                    through_class,
                    positional,
                    keywords,
                )

        self.compare(self.run(action))

    @rule(
        obj=refs("footer"),
        x=positions,
        y=positions,
        surface=surfaces,
        measure=weighted((1, st.none()), (3, st.sampled_from(list(MEASURES)))),
        how=mostly_bound(PLACE_CALLS, 7),
    )
    def place(self, obj, x, y, surface, measure, how):
        """Places a footer; a surface of the machine's is first told how to measure."""
        through_class, positional, keywords = PLACE_CALLS[how]
        pair = self.choose(obj)

        def action(side):
            env = {"X": x.make(self, side), "Y": y.make(self, side), "P": surface.make(self, side)}
            if measure is not None and isinstance(env["P"], Surface):
                env["P"].measure = measure
            footer = MODULES[side][1].Footer
            return self.call(
                pair.objects[side],
                footer,
                "set_draw_position",
                through_class,
                positional,
                keywords,
                env,
            )

        self.compare(self.run(action))

    @rule(
        obj=refs("footer"),
        surface=surfaces,
        how=mostly_bound(DRAW_CALLS, 10),
    )
    def draw(self, obj, surface, how):
        through_class, positional, keywords = DRAW_CALLS[how]
        pair = self.choose(obj)

        def action(side):
            env = {"P": surface.make(self, side)}
            footer = MODULES[side][1].Footer
            return self.call(
                pair.objects[side], footer, "draw", through_class, positional, keywords, env
            )

        self.compare(self.run(action))

    @rule(a=refs("footer"), b=refs("any"))
    def equal(self, a, b):
        first, second = self.choose(a), self.choose(b)
        self.compare(self.run(lambda side: first.objects[side] == second.objects[side]))

    # -- what every object holds ----------------------------------------------

    @invariant()
    def same_state(self):
        for n, pair in enumerate(self.pairs):
            built, twin = (
                self.canon(list(vars(pair.objects[side]).items()), side) for side in (BUILT, TWIN)
            )
            assert built == twin, (n, pair.kind, *(shown(vars(o)) for o in pair.objects))
            if pair.kind == "coord":
                # A coordinate's text form and position are part of what it holds.
                self.compare(self.run(lambda side, pair=pair: repr(pair.objects[side])))
                self.compare(self.run(lambda side, pair=pair: pair.objects[side].get_xy()))


Differential.TestCase.settings = settings(
    max_examples=200,
    stateful_step_count=25,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)
TestDifferential = Differential.TestCase
