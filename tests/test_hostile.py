"""Callers that pull the ground from under a method: callbacks that drop the last reference
to an argument or to a value the method holds, recursion that passes through C alone,
caches whose remembered objects are removed while code runs, and cycles through function
objects. None of them may crash the interpreter, leak, or give a wrong result.

Each case checks the result and that the dropped object really died (so that the case
exercises what it means to); the ASan build in CI turns any use of freed memory into a
failure even where the result happens to come out right.
"""

from __future__ import annotations

import functools
import gc
import json
import shutil
import sys
import weakref

import pytest
from conftest import LIBS, PROGRAMS, SHORTCUTS, Surface, needs_own_caches, run_installed

from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer


def churn():
    """Collects, then allocates objects of the sizes just freed, so that a method still
    reading freed memory reads something else."""
    gc.collect()
    return [Coordinate() for _ in range(50)] + [Footer(str(i)) for i in range(50)]


class Holder:
    """Owns the only references to the objects under test until a callback drops them,
    together with whatever else `also` lists (a partial's state, a raw argument vector)."""

    def __init__(self):
        self.items = []
        self.also = []

    def drop(self):
        for forget in self.also:
            forget()
        self.items.clear()
        self.junk = churn()


# --- arguments dropped by a call-out --------------------------------------------------------
#
# Only callers written in C can lose their references while a call runs (a Python frame
# holds its call's arguments): list's repr, functools.partial, which lends its own argument
# array and does not hold the callable while calling, and C code with an argument vector.


class Fmt:
    """A coordinate position whose __format__ drops what the holder holds."""

    def __init__(self, holder):
        self.holder = holder

    def __format__(self, spec):
        self.holder.drop()
        return "f"


class DroppingSurface:
    """A surface whose methods drop what the holder holds, then answer (its own: the drop is
    what the cases are about)."""

    def __init__(self, holder):
        self.holder = holder

    def get_text_dimension(self, text, font, font_size):
        self.holder.drop()
        return (7, 8)

    def draw_text(self, *args):
        self.holder.drop()


class DroppingCoordinate(Coordinate):
    """A coordinate whose x_pos property drops what the holder holds, on reading and on
    writing."""

    holder = None

    @property
    def x_pos(self):
        type(self).holder.drop()
        return vars(self)["x"]

    @x_pos.setter
    def x_pos(self, value):
        if type(self).holder is not None:
            type(self).holder.drop()
        vars(self)["x"] = value


def placed_footer():
    return Footer("text", font="font", font_size=3, coord=Coordinate())


def by_partial(method, *fixed, **keywords):
    """A call through a partial of `method` that the drop empties."""

    def call(holder, *items):
        p = functools.partial(method, *fixed, *items, **keywords)
        holder.also.append(lambda: p.__setstate__((print, (), {}, None)))
        del items
        return p()

    return call


def by_bound_partial(name, *fixed):
    def call(holder, target, *rest):
        p = functools.partial(getattr(target, name), *fixed, *rest)
        holder.also.append(lambda: p.__setstate__((print, (), {}, None)))
        del target, rest
        return p()

    return call


def by_raw_vector(method, kwnames=None):
    """A call through the host's vector call with an argument vector that the drop empties."""
    import ctypes

    def call(holder, *items):
        args = (*items[:1], 1, 2, *items[1:])
        n = len(args)
        vector = (ctypes.py_object * n)(*args)
        holder.also.append(lambda: [vector.__setitem__(i, None) for i in range(n)])
        del items, args
        fn = ctypes.pythonapi.PyObject_Vectorcall
        fn.restype = ctypes.py_object
        fn.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
        npos = len(vector) - (len(kwnames) if kwnames else 0)
        names = None if kwnames is None else id(kwnames)
        return fn(method, ctypes.addressof(vector), npos, names)

    return call


def case_repr():
    holder = Holder()
    c = Coordinate()
    c.x_pos = Fmt(holder)
    holder.items.append(c)
    return (
        holder,
        [c],
        lambda: repr(holder.items),
        "[pos: (f,0), side: Side.NONE, connected: False]",
    )


def coordinate_case(call, expected):
    def make():
        holder = Holder()
        c = DroppingCoordinate()
        DroppingCoordinate.holder = holder
        holder.items.append(c)
        return holder, [c], lambda: call(holder, *holder.items), expected

    return make


def footer_case(call, placed=False, expected=(1, 2, 7, 8)):
    def make():
        holder = Holder()
        surface = DroppingSurface(holder)
        f = placed_footer()
        if placed:
            f.set_draw_position(1, 2, DroppingSurface(Holder()))
            f.painter = surface
        holder.items += [f, surface]
        return holder, [f, surface], lambda: call(holder, *holder.items), expected

    return make


ARGUMENT_CASES = {
    "repr of a list": case_repr,
    "get_xy, partial": coordinate_case(by_partial(Coordinate.get_xy), (0, 0)),
    "get_xy, partial of a bound method": coordinate_case(by_bound_partial("get_xy"), (0, 0)),
    "__init__, partial": coordinate_case(by_partial(Coordinate.__init__), None),
    "place, partial": footer_case(
        lambda holder, f, s: by_partial(Footer.set_draw_position)(holder, f, 1, 2, s)
    ),
    "place, partial with keywords": footer_case(
        lambda holder, f, s: by_partial(Footer.set_draw_position, y=2, painter=s)(holder, f, 1)
    ),
    "place, partial of a bound method": footer_case(by_bound_partial("set_draw_position", 1, 2)),
    "place, raw vector call": footer_case(by_raw_vector(Footer.set_draw_position)),
    "place, raw vector call with keywords": footer_case(
        by_raw_vector(Footer.set_draw_position, ("x", "y", "painter"))
    ),
    "draw, partial": footer_case(by_partial(Footer.draw), placed=True, expected=None),
    "draw, partial with the surface": footer_case(
        lambda holder, f, s: by_partial(Footer.draw)(holder, f, s), placed=True, expected=None
    ),
    "draw, partial of a bound method": footer_case(
        lambda holder, f, s: by_bound_partial("draw")(holder, f), placed=True, expected=None
    ),
}


@pytest.mark.parametrize("make", ARGUMENT_CASES.values(), ids=ARGUMENT_CASES.keys())
def test_arguments_dropped_by_a_callout(make):
    holder, objects, run, expected = make()
    targets = [weakref.ref(o) for o in objects]
    del objects
    try:
        assert run() == expected
    finally:
        DroppingCoordinate.holder = None
    assert holder.items == []
    holder.also.clear()
    gc.collect()
    assert [t() for t in targets] == [None] * len(targets)  # really dropped, and not leaked


def test_keyword_equality_that_drops_the_arguments():
    """A keyword name of a str subclass is compared with the host's equality, which runs
    its __eq__ before the value is bound."""
    made = {}

    class Key(str):
        def __eq__(self, other):
            made["holder"].drop()
            return str.__eq__(self, other)

        __hash__ = str.__hash__

    make = footer_case(by_raw_vector(Footer.set_draw_position, (Key("painter"),)))

    def make_and_keep():
        case = make()
        made["holder"] = case[0]
        return case

    test_arguments_dropped_by_a_callout(make_and_keep)


# --- values held across a call-out ----------------------------------------------------------


class Tracked(Coordinate):
    """A coordinate whose position properties run a hook on every access."""

    hook = staticmethod(lambda: None)

    @property
    def x_pos(self):
        type(self).hook()
        return vars(self)["x"]

    @x_pos.setter
    def x_pos(self, value):
        type(self).hook()
        vars(self)["x"] = value

    @property
    def y_pos(self):
        return vars(self)["y"]

    @y_pos.setter
    def y_pos(self, value):
        vars(self)["y"] = value


@pytest.mark.parametrize(
    ("operation", "expected"),
    [
        # x goes to the first coordinate, whose setter swaps in the second (at (2, 2));
        # y and the read-back go to the second.
        pytest.param(
            lambda f, drawn: f.set_draw_position(1, 2, f.painter), (2, 2, 7, 8), id="place"
        ),
        # x is read from the first, whose getter swaps in the second; y from the second.
        pytest.param(lambda f, drawn: (f.draw(), drawn[-1][:2])[1], (1, 2), id="draw"),
        pytest.param(lambda f, drawn: f.coord.get_xy(), (1, 2), id="get_xy"),
        pytest.param(
            lambda f, drawn: repr(f.coord),
            "pos: (1,2), side: Side.NONE, connected: False",
            id="repr",
        ),
    ],
)
def test_coordinate_replaced_while_the_method_holds_it(operation, expected):
    surface = Surface((7, 8))
    drawn = surface.drawn
    f = placed_footer()
    f.set_draw_position(1, 2, surface)

    class Own(Tracked):
        pass

    first = Own()
    first.x_pos, first.y_pos = 1, 2
    f.coord = first
    dropped = weakref.ref(first)
    del first

    def hook():
        # Replace the coordinate the method is using; the old one loses its footer's
        # reference.
        Own.hook = staticmethod(lambda: None)
        replacement = Own()
        replacement.x_pos = replacement.y_pos = 2
        f.coord = replacement
        churn()

    Own.hook = staticmethod(hook)
    assert operation(f, drawn) == expected
    gc.collect()
    assert dropped() is None


def test_surface_and_measurement_dropped_while_held():
    """The surface read from `painter` and the measured values stay the method's own."""
    f = placed_footer()

    # Its own: it measures a new width each time and drops the footer's surface as it draws.
    class Surface:
        def get_text_dimension(self, *args):
            return (Width(), 8)

        def draw_text(self, *args):
            f.painter = None  # the surface the draw read loses its footer's reference
            churn()
            drawn.append(args[:2])

    class Width:
        pass

    drawn = []
    f.set_draw_position(1, 2, Surface())
    surface = weakref.ref(f.painter)
    f.draw()
    gc.collect()
    assert drawn == [(1, 2)] and surface() is None and type(f.width).__name__ == "Width"


def test_fields_dropped_by_the_surface_while_it_draws():
    """What draw passes stays alive while the surface drops the footer's references to it,
    once the calls take their quickest way too."""
    f = placed_footer()
    seen = []

    # Its own: its draw_text must be a function of the class, which the caches remember.
    class Surface:
        def get_text_dimension(self, *args):
            return (1, 2)

        def draw_text(self, x, y, name, font, font_size, font_colour):
            f.coord.x_pos = f.coord.y_pos = f.name = f.font = f.font_colour = f.painter = None
            churn()
            seen.append((x, y, name, font, font_colour))

    class Token:
        def __init__(self, tag):
            self.tag = tag

    for i in range(40):
        f.set_draw_position(0, 0, Surface())
        f.coord.x_pos, f.coord.y_pos = Token(i), Token(-i)
        f.name, f.font, f.font_colour = Token(f"n{i}"), Token(f"f{i}"), Token(f"c{i}")
        f.draw()
    assert [tuple(t.tag for t in args) for args in seen] == [
        (i, -i, f"n{i}", f"f{i}", f"c{i}") for i in range(40)
    ]


@pytest.mark.parametrize("field", ["x_pos", "width"])
def test_replaced_value_released_between_the_stores(field):
    """A value that a placing replaces is released right after its own store, before the
    next one is made, also once the caches take the stores together."""
    f = placed_footer()
    surface, other = Surface(), Surface((30, 40))
    for _ in range(40):
        f.set_draw_position(1, 2, surface)
    seen = []

    class Released:
        def __del__(self):
            seen.append((f.coord.x_pos, f.coord.y_pos, f.painter is other, f.width, f.height))

    setattr(f.coord if field == "x_pos" else f, field, Released())
    f.set_draw_position(7, 8, other)
    # x_pos is stored, then released; the width likewise, after the measurement.
    assert seen == [(7, 2, False, 40, 12) if field == "x_pos" else (7, 8, True, 30, 12)]


# --- recursion through C alone -------------------------------------------------------------


def recursing_by_partial():
    f = Footer(1, font=2, coord=Coordinate())
    surface = type("Surface", (), {})()
    f.font_size = surface
    # get_text_dimension(name, font, font_size) is set_draw_position(x, y, painter).
    surface.get_text_dimension = functools.partial(Footer.set_draw_position, f)
    return f, surface


def recursing_by_bound_method():
    f = Footer(1, font=2, coord=Coordinate())
    surface = type("Surface", (), {})()
    f.font_size = surface
    surface.get_text_dimension = f.set_draw_position
    return f, surface


@pytest.mark.parametrize("make", [recursing_by_partial, recursing_by_bound_method])
def test_recursion_through_c_ends_in_recursion_error(make):
    f, surface = make()
    with pytest.raises(RecursionError, match="while calling a Python object"):
        f.set_draw_position(1, 2, surface)
    # The objects stay usable.
    del surface.get_text_dimension
    surface.get_text_dimension = lambda *args: (3, 4)
    assert f.set_draw_position(5, 6, surface) == (5, 6, 3, 4)


def test_recursion_through_construction_ends_in_recursion_error(monkeypatch):
    # Each coordinate's __init__ reads Side.NONE, and this NONE makes a coordinate.
    import korvane.coordinate

    class Recursing:
        @property
        def NONE(self):
            return Coordinate()

    monkeypatch.setattr(korvane.coordinate, "Side", Recursing())
    for _ in range(3):
        with pytest.raises(RecursionError):
            Coordinate()
    monkeypatch.undo()
    # Every level that was entered was left: a construction that kept one level would run
    # out of depth within these (the interpreter allows at most 10,000 levels of C calls).
    assert all(Coordinate().side is Side.NONE for _ in range(12_000))


# --- the surface's methods, however they take their arguments ------------------------------


# Each is the surface's draw_text; the draws pass seven arguments with the surface.
def drawn_exactly(self, x, y, name, font, font_size, font_colour):
    return (x, y, name, font, font_size, font_colour)


def drawn_with_default(self, x, y, name, font, font_size, font_colour, extra="e"):
    return (x, y, name, font, font_size, font_colour, extra)


def drawn_by_star(self, *args):
    return args


def drawn_with_keyword_only(self, x, y, name, font, font_size, font_colour, *, extra="k"):
    return (x, y, name, font, font_size, font_colour, extra)


def drawn_by_closure(self, x, y, name, font, font_size, font_colour):
    def later():
        return (x, y, name, font, font_size, font_colour)

    return later()


def drawn_lazily(self, x, y, name, font, font_size, font_colour):
    yield (x, y, name, font, font_size, font_colour)


DRAW_TEXTS = [
    drawn_exactly,
    drawn_with_default,
    drawn_by_star,
    drawn_with_keyword_only,
    drawn_by_closure,
    drawn_lazily,
]


@pytest.mark.parametrize("draw_text", DRAW_TEXTS, ids=lambda f: f.__name__)
def test_every_kind_of_draw_text_gets_its_arguments(draw_text):
    """However the surface's function binds its parameters, every draw, the first ones and
    the ones the caches have learnt, calls it with the same arguments."""
    got = []

    def recorded(self, *args):
        result = draw_text(self, *args)
        got.append(list(result) if draw_text is drawn_lazily else result)

    # Its own class, whose draw_text is the function under test, so the caches learn it.
    Surface_ = type("Surface", (), {"get_text_dimension": lambda self, *a: (5, 6)})
    Surface_.draw_text = draw_text
    f = placed_footer()
    f.set_draw_position(1, 2, Surface_())
    for _ in range(30):
        assert f.draw() is None
    args = (1, 2, "text", "font", 3, None)
    Surface_.draw_text = recorded
    f.draw()
    f.draw(Surface_())
    expected = draw_text(None, *args)
    if draw_text is drawn_lazily:
        expected = list(expected)
    assert got == [expected, expected]


def test_code_of_draw_text_replaced_between_draws():
    """The function the caches hold is called with the code it has when called."""
    seen = []

    class Surface_:
        def get_text_dimension(self, *args):
            return (1, 1)

        def draw_text(self, x, y, name, font, font_size, font_colour):
            seen.append("first")

    def replacement(self, *args):
        seen.append(len(args))

    f = placed_footer()
    f.set_draw_position(0, 0, Surface_())
    for _ in range(20):
        f.draw()
    Surface_.draw_text.__code__ = replacement.__code__
    f.draw()
    assert seen == ["first"] * 20 + [6]


def test_draw_text_recursing_into_draw_ends_in_recursion_error():
    """A surface whose draw_text draws the footer again runs out of depth, however deep the
    interpreter lets Python go, and the objects stay usable."""
    calls = []

    class Surface_:
        def get_text_dimension(self, *args):
            return (1, 1)

        def draw_text(self, x, y, name, font, font_size, font_colour):
            calls.append(x)
            f.draw()

    f = placed_footer()
    f.set_draw_position(3, 4, Surface_())
    limit = sys.getrecursionlimit()
    try:
        sys.setrecursionlimit(400)
        with pytest.raises(RecursionError) as caught:
            f.draw()
    finally:
        sys.setrecursionlimit(limit)
    assert 50 < len(calls) < 400
    # Each level is in the traceback: the surface's frame, then draw's own entry.
    names = [entry.name for entry in caught.traceback][1:-1]
    assert names[:4] == [names[0], "draw_text"] * 2 and names[0].endswith("draw")
    del Surface_.draw_text
    Surface_.draw_text = lambda self, *args: calls.append(args)
    calls.clear()
    f.draw()
    assert calls == [(3, 4, "text", "font", 3, None)]


@pytest.mark.parametrize("hook", ["setprofile", "settrace"])
def test_hooks_see_every_draw_alike(hook):
    """The profiler and the tracer see the same events for every draw, before and after
    the caches learn the surface."""

    class Surface_:
        def get_text_dimension(self, *args):
            return (1, 1)

        def draw_text(self, x, y, name, font, font_size, font_colour):
            return x

    f = placed_footer()
    f.set_draw_position(3, 4, Surface_())
    rounds = []

    def record(frame, event, arg):
        rounds[-1].append((event, frame.f_code.co_name, getattr(arg, "__name__", None)))
        return record

    setter = getattr(sys, hook)
    for _ in range(12):
        rounds.append([])
        setter(record)
        try:
            f.draw()
        finally:
            setter(None)
    assert all(events == rounds[0] for events in rounds)
    assert ("call", "draw_text", None) in rounds[0]


WATCHERS = ["setprofile", "settrace", "monitoring", "local monitoring"]


def watched(hook, codes, action, times=5):
    """Runs `action` `times` times while `hook` watches, with `codes` for the local
    sys.monitoring events; returns the results and the qualified names of the Python
    frames started meanwhile."""
    seen = []
    if hook in ("setprofile", "settrace"):

        def record(frame, event, arg):
            if event == "call":
                seen.append(frame.f_code.co_qualname)
            return record if hook == "settrace" else None

        setter = getattr(sys, hook)
        start, stop = (lambda: setter(record)), (lambda: setter(None))
    else:
        mon = sys.monitoring
        tool = next(i for i in range(6) if mon.get_tool(i) is None)

        def record(code, offset):
            seen.append(code.co_qualname)

        def start():
            mon.use_tool_id(tool, "korvane test")
            mon.register_callback(tool, mon.events.PY_START, record)
            if hook == "monitoring":
                mon.set_events(tool, mon.events.PY_START)
            else:
                for code in codes:
                    mon.set_local_events(tool, code, mon.events.PY_START)

        def stop():
            if hook == "monitoring":
                mon.set_events(tool, 0)
            else:
                for code in codes:
                    mon.set_local_events(tool, code, 0)
            mon.register_callback(tool, mon.events.PY_START, None)
            mon.free_tool_id(tool)

    start()
    try:
        results = [action() for _ in range(times)]
    finally:
        stop()
    return results, seen


@pytest.mark.parametrize("hook", WATCHERS)
def test_watchers_see_the_side_rendered_by_every_repr(hook):
    """A repr renders the side through Enum.__format__ and Enum.__str__ while anything
    watches: the profiler, the tracer and sys.monitoring see both run for every repr,
    after many reprs have run unwatched."""
    import enum

    c = Coordinate()
    for _ in range(64):
        repr(c)
    codes = [enum.Enum.__format__.__code__, enum.Enum.__str__.__code__]
    texts, seen = watched(hook, codes, lambda: repr(c))
    assert texts == ["pos: (0,0), side: Side.NONE, connected: False"] * 5
    assert [q for q in seen if q.startswith("Enum.")] == ["Enum.__format__", "Enum.__str__"] * 5


@pytest.mark.parametrize("hook", WATCHERS)
def test_watchers_see_the_init_of_every_footer_made(hook):
    """The constructor that dataclasses makes runs for every footer made while anything
    watches, after many footers have been made unwatched, by each form of call."""
    calls = [
        lambda: Footer("x"),
        lambda: Footer("x", "Sans", 12, "red", Footer.coord),
        lambda: Footer("x", font_size=12),
    ]
    for _ in range(64):
        for call in calls:
            call()
    code = Footer.__init__.__code__
    made, seen = watched(hook, [code], lambda: [c() for c in calls])
    assert [q for q in seen if q == code.co_qualname] == [code.co_qualname] * 15
    assert [f.name for footers in made for f in footers] == ["x"] * 15


def test_constructor_released_when_its_class_is_met_anew_changes_the_class():
    """The construction entry holds the last reference to a replaced constructor. Met
    anew, the class drops it while its new constructor is being judged, and a finalizer
    of the old one replaces the constructor again: the footer is made by the one the
    class has when the call makes it, as plain Python (which ran the finalizer earlier)
    makes it too."""
    original = Footer.__init__
    ran = []

    def storing(self, name, font=None):
        self.name = name
        self.font = font

    def other(self, name, font=None):
        self.label = name

    class Replaces:
        def __del__(self):
            ran.append(True)
            Footer.__init__ = other

    def old(self, name):
        self.name = name

    try:
        old.guard = Replaces()
        Footer.__init__ = old
        for _ in range(64):
            Footer(*["x"])
        Footer.__init__ = storing
        del old
        # With the shortcuts on, the construction entry still holds it; without, it is
        # gone already, as with plain Python.
        assert ran == ([] if SHORTCUTS["gate"] else [True])
        made = Footer(*["x"])
        assert ran == [True]
        assert vars(made) == {"label": "x"}
        assert vars(Footer(*["y"])) == {"label": "y"}
    finally:
        Footer.__init__ = original
    assert vars(Footer("z"))["name"] == "z"


def test_operations_raise_the_audit_events_of_the_plain_source(tmp_path):
    """Nothing that the caches or the constructor made without running it do is seen by
    an audit hook: each operation raises the events the plain source raises (none)."""
    out = run_installed(PROGRAMS / "audit_events.py", cwd=tmp_path)
    assert (out.returncode, out.stderr) == (0, "")
    seen = json.loads(out.stdout)
    assert seen["built"] == seen["plain"]


def test_footers_made_at_the_recursion_limit_as_plain_python_makes_them():
    """The constructor's frame counts against the recursion limit, whether it runs or not:
    near the limit, a footer is made or RecursionError raised at the same depths as with
    the plain source."""
    import korvane_plain.footer as plain

    def depth():
        frame, n = sys._getframe(), 0
        while frame is not None:
            frame, n = frame.f_back, n + 1
        return n

    def outcomes(make):
        for _ in range(64):
            make()

        def at(n):
            return at(n - 1) if n else make()

        seen = []
        for n in range(40):
            try:
                at(n)
                seen.append("made")
            except RecursionError:
                seen.append("recursion")
        return seen

    old = sys.getrecursionlimit()
    sys.setrecursionlimit(depth() + 30)
    try:
        for args in [("x",), ("x", "Sans", 12, "red", Footer.coord)]:
            ours = outcomes(lambda args=args: Footer(*args))
            theirs = outcomes(lambda args=args: plain.Footer(*args))
            assert ours == theirs and "made" in ours and "recursion" in ours
    finally:
        sys.setrecursionlimit(old)


def test_side_text_when_the_lookup_of_str_runs_code(monkeypatch):
    """A key of enum's globals whose hash is that of "str" has its __eq__ run by every
    lookup of str there; it renders members of another enumeration, which take the
    places of every remembered text while the side's text is being checked."""
    import enum

    Many = enum.Enum("Many", [f"M{i}" for i in range(12)])
    c, other = Coordinate(), Coordinate()
    running = []

    class Collider:
        def __hash__(self):
            return hash("str")

        def __eq__(self, key):
            if not running:
                running.append(True)
                try:
                    for member in Many:
                        other.side = member
                        repr(other)
                finally:
                    running.clear()
            return False

    for _ in range(64):
        repr(c)
    monkeypatch.setitem(vars(enum), Collider(), None)
    assert [repr(c) for _ in range(3)] == ["pos: (0,0), side: Side.NONE, connected: False"] * 3
    assert repr(other) == "pos: (0,0), side: Many.M11, connected: False"


def test_member_text_with_the_enum_module_blocked(monkeypatch):
    import enum

    Fresh = enum.Enum("Fresh", ["A"])
    c = Coordinate()
    c.side = Fresh.A
    monkeypatch.setitem(sys.modules, "enum", None)
    assert [repr(c) for _ in range(3)] == ["pos: (0,0), side: Fresh.A, connected: False"] * 3


# --- caches whose remembered objects go away ------------------------------------------------


class Finalized:
    """An object whose finalizer calls back into the modules."""

    def __init__(self, callback):
        self.callback = callback

    def __del__(self):
        self.callback()


# CPython 3.12's own type-attribute cache trusts a class's version tag while a store into
# the class frees the old value, so code that the old value's finalizer runs in that window
# and looks the attribute up crashes plain Python too (a function calling a method that a
# weak-reference callback of the method runs into). The modules' caches own what they
# remember, so the old value outlives the store and the window never opens (see
# needs_own_caches).


def meet_many_classes():
    # Coordinates of more classes than the caches hold at one name, read in turn: the
    # read caches of x_pos and y_pos stop remembering every class met.
    classes = [type(f"Other{i}", (Coordinate,), {}) for i in range(64)]
    for _ in range(8):
        for cls in classes:
            cls().get_xy()


def finalized_attribute(callback):
    """A class attribute whose finalizer calls `callback`, and a weak reference to it."""
    value = Finalized(callback)
    return value, weakref.ref(value)


def function_attribute(callback):
    """A function, which only the class will hold, and a weak reference to it whose
    callback calls `callback`."""

    def value(self):
        return None

    return value, weakref.ref(value, lambda _: callback())


@needs_own_caches
@pytest.mark.parametrize("make_attribute", [finalized_attribute, function_attribute])
@pytest.mark.parametrize("many_classes_before", [False, True])
def test_class_attribute_removed_while_remembered(make_attribute, many_classes_before):
    results = []
    if many_classes_before:
        meet_many_classes()

    class Sub(Coordinate):
        pass

    c = Sub()
    Sub.x_pos, marker = make_attribute(lambda: results.append(c.get_xy()))
    # The read cache remembers Sub, and the class attribute with it, from the first read
    # on, even when it has stopped remembering every class it meets.
    for _ in range(1 if many_classes_before else 40):
        assert c.get_xy() == (0, 0)
    del Sub.x_pos
    for _ in range(40):
        assert c.get_xy() == (0, 0)
    gc.collect()
    assert marker() is None and results and all(r == (0, 0) for r in results)


def test_classes_freed_while_remembered_and_made_anew():
    # Each class dies with entries of every cache still naming it; the next one is often
    # made where it was, with another layout and another measurement, and must not be
    # taken for it. What the dead class's entries own (its y_pos) goes when they are
    # replaced, and its finalizer then reads through the caches being filled.
    results, markers = [], []
    for i in range(40):
        pads = [f"pad{j}" for j in range(i % 5)]

        def __init__(self, pads=pads):
            for pad in pads:
                setattr(self, pad, "pad")
            Coordinate.__init__(self)

        attribute, marker = finalized_attribute(lambda: results.append(Coordinate().get_xy()))
        cls = type("Fleeting", (Coordinate,), {"__init__": __init__, "y_pos": attribute})
        surface = type("Fleeting", (), {"get_text_dimension": lambda self, *a, i=i: (i, 1)})()
        del attribute
        f = Footer("n", coord=cls())
        for _ in range(4):
            assert f.set_draw_position(i, -i, surface) == (i, -i, i, 1)
            assert f.coord.get_xy() == (i, -i)
        markers.append(marker)
        del cls, surface, f, __init__
        churn()
    meet_many_classes()
    gc.collect()
    dead = sum(marker() is None for marker in markers)
    assert dead > 0 and results == [(0, 0)] * dead


@needs_own_caches
def test_surface_method_removed_while_remembered():
    results = []
    f = placed_footer()

    # Its own: its method is a function that only the class holds, and the case removes it.
    class Surface:
        pass

    def get_text_dimension(self, *args):
        return (7, 8)

    Surface.get_text_dimension = get_text_dimension
    surface = Surface()

    # When the function dies, the placement is tried again from its weak-reference callback.
    def callback(_):
        try:
            results.append(f.set_draw_position(1, 2, surface))
        except AttributeError as exc:
            results.append(type(exc))

    ref = weakref.ref(get_text_dimension, callback)
    del get_text_dimension
    for _ in range(40):
        assert f.set_draw_position(1, 2, surface) == (1, 2, 7, 8)
    del Surface.get_text_dimension
    for _ in range(40):
        with pytest.raises(AttributeError):
            f.set_draw_position(1, 2, surface)
    gc.collect()
    assert ref() is None and results == [AttributeError]


@needs_own_caches
def test_class_attribute_of_the_side_class_removed_while_remembered():
    import korvane.coordinate as module

    results = []

    class FakeSide:
        pass

    FakeSide.NONE = Finalized(lambda: results.append(Coordinate().side))
    marker = weakref.ref(FakeSide.NONE)
    saved = module.Side
    module.Side = FakeSide
    try:
        for _ in range(40):
            assert Coordinate().side is FakeSide.NONE
        FakeSide.NONE = "plain"
        for _ in range(40):
            assert Coordinate().side == "plain"
    finally:
        module.Side = saved
    gc.collect()
    assert marker() is None and results and all(r in {"plain", Side.NONE} for r in results)


def test_global_changed_while_a_dictionary_watcher_runs_code():
    """Dictionary watchers are told of a change before it is made. One that runs code which
    constructs a coordinate sees the old `Side`; afterwards the new one must be seen, and the
    old one must not be used once it is freed."""
    testcapi = pytest.importorskip("_testcapi")
    import korvane.coordinate as module

    seen = []

    class NewSide:
        NONE = "new"

        def __str__(self):  # the watcher formats the value being stored
            seen.append(Coordinate().side)
            return "new side"

    def old_side():
        return type("OldSide", (), {"NONE": "old"})

    saved = module.Side
    module.Side = old_side()
    old = weakref.ref(module.Side)
    watcher = testcapi.add_dict_watcher(0)
    try:
        for _ in range(3):
            assert Coordinate().side == "old"
        testcapi.watch_dict(watcher, vars(module))
        module.Side = NewSide()
        churn()
        assert seen == ["old"]
        assert Coordinate().side == "new"
        gc.collect()
        assert old() is None
    finally:
        testcapi.unwatch_dict(watcher, vars(module))
        testcapi.clear_dict_watcher(watcher)
        module.Side = saved
    assert Coordinate().side is Side.NONE


def test_classes_changed_by_the_collector_mid_call():
    """A gc callback that changes classes and drops attributes runs at every collection,
    which a threshold of 1 makes happen inside the methods' allocations."""

    class Sub(Coordinate):
        pass

    # Its own: the collector's callback below rebinds its method on the class.
    class Surface:
        def get_text_dimension(self, *args):
            return (7, 8)

        def draw_text(self, *args):
            pass

    state = {"n": 0}
    coords = [Sub() for _ in range(8)]
    footers = [Footer("x", coord=c) for c in coords]

    def changer(phase, info):
        state["n"] += 1
        n = state["n"]
        if n % 3 == 0:
            Sub.extra = n  # a new class version
        if n % 5 == 0:
            Surface.get_text_dimension = Surface.get_text_dimension
        if n % 7 == 0 and coords:
            coords.pop().__class__ = Coordinate

    gc.callbacks.append(changer)
    threshold = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        for _ in range(30):
            for f in footers:
                assert f.set_draw_position(1, 2, Surface()) == (1, 2, 7, 8)
                f.draw()
                assert f.coord.get_xy() == (1, 2)
                assert repr(f.coord) == "pos: (1,2), side: Side.NONE, connected: False"
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(changer)
    assert state["n"] > 0


# --- function objects in reference cycles ---------------------------------------------------

# The attributes of a method that the cycles of tests/programs/function_cycles.py go through.
CYCLES = [
    "__module__",
    "__name__",
    "__qualname__",
    "__doc__",
    "__defaults__",
    "__kwdefaults__",
    "__annotations__",
    "__dict__",
]


@pytest.mark.parametrize("attribute", CYCLES)
def test_function_in_a_cycle_is_collected(tree, attribute):
    out = tree.check_program(PROGRAMS / "function_cycles.py", attribute)
    assert out.split() == ["1"]


# --- a failed initialisation under another name ---------------------------------------------

FAILED_UNDER_ANOTHER_NAME = PROGRAMS / "failed_under_another_name.py"


@pytest.mark.parametrize("name", ["coordinate", "footer"])
def test_failed_initialisation_under_another_name_leaves_no_entry(tree, name):
    # The library loaded as a top-level module registers itself under its full name as well;
    # when its body then fails, that entry goes with it, so that a later import of the full
    # name runs the initialisation again instead of returning the failed module.

    shutil.copy(LIBS[name], tree.root / LIBS[name].name)
    out = tree.check_program(FAILED_UNDER_ANOTHER_NAME, name)
    assert out.splitlines() == [
        "failed: False",
        "then: ['Coordinate']" if name == "coordinate" else "then: ['Coordinate', 'Footer']",
    ]


def test_failed_initialisation_keeps_an_entry_it_did_not_add(tree):
    shutil.copy(LIBS["coordinate"], tree.root / LIBS["coordinate"].name)
    out = tree.check_program(FAILED_UNDER_ANOTHER_NAME, "coordinate", "placeholder")
    assert out.splitlines() == ["failed: True", "kept: True"]


# --- methods called on objects of other classes -------------------------------------------


class Slotted:
    __slots__ = ("x_pos", "y_pos", "side", "connected", "coord", "painter")


@pytest.mark.parametrize(
    "make", [lambda: 10**30, object, lambda: "text", Slotted], ids=["int", "object", "str", "slots"]
)
def test_methods_on_objects_of_other_classes(make):
    """Taken from the class, the methods accept any object as `self`; one without the
    instance layout the caches know must take the ordinary way, never be read as if it
    had it (a fresh coordinate's stores are the first thing __init__ tries)."""
    for _ in range(3):  # the caches have seen Coordinate and Footer by now
        Coordinate()
        Footer("x", coord=Coordinate()).set_draw_position(1, 2, Surface())
    target = make()
    for call in (
        lambda: Coordinate.__init__(target),
        lambda: Coordinate.get_xy(target),
        lambda: Coordinate.__repr__(target),
        lambda: Footer.set_draw_position(target, 1, 2, Surface()),
        lambda: Footer.draw(target, Surface()),
    ):
        try:
            call()
        except (AttributeError, TypeError):
            pass
    if isinstance(target, Slotted):
        Coordinate.__init__(target)
        assert Coordinate.get_xy(target) == (0, 0)


# --- result tuples refilled in place --------------------------------------------------------
#
# get_xy and set_draw_position refill their last result when its caller has let go of it, so
# every way of still holding a result, or of reaching it again, must see a tuple that never
# changes, and a result must let go of what it holds as soon as its caller does.


def xy_result(coord, a, b):
    coord.x_pos, coord.y_pos = a, b
    return coord.get_xy()


def placement_result(coord, a, b):
    # a and b come back as the measurement; the position must be exact ints.
    return Footer("x", coord=coord).set_draw_position(1, 2, Surface((a, b)))


# Each method with what its result is made of, for the two values that vary.
RESULTS = {
    "get_xy": (xy_result, lambda a, b: (a, b)),
    "set_draw_position": (placement_result, lambda a, b: (1, 2, a, b)),
}


@pytest.fixture(params=RESULTS.values(), ids=RESULTS.keys())
def result(request):
    return request.param


def test_kept_results_never_change(result):
    """Results kept by the caller, or found again through the collector after the caller let
    go of them, stay as they were made while the method goes on returning others."""
    method, expected = result
    coord = Coordinate()
    kept = []
    for i in range(6):
        kept.append(method(coord, i, -i))
        method(coord, 10**9 + i, 0.5)  # dropped at once, to be refilled by the next call
    last = expected(10**9 + 5, 0.5)
    found = [o for o in gc.get_objects() if type(o) is tuple and o == last and o is not last]
    later = [method(coord, 7, 8) for _ in range(3)]
    assert kept == [expected(i, -i) for i in range(6)]
    assert found in ([], [last])
    assert later == [expected(7, 8)] * 3
    assert len({id(t) for t in kept + found + later}) == len(kept + found + later)


class Number(int):
    pass


class Point:
    pass


@pytest.mark.parametrize("make", [Number, lambda _: Point()], ids=["int subclass", "object"])
def test_results_release_other_objects_with_the_caller(result, make):
    """A result holding anything but small exact ints and exact floats is not kept: what it
    holds dies as soon as the caller and the coordinate let go of it."""
    method, _ = result
    coord = Coordinate()
    value = make(5)
    gone = weakref.ref(value) if not isinstance(value, int) else None
    method(coord, value, 1)
    coord.x_pos = 0
    if gone is not None:
        del value
        assert gone() is None
    else:
        before = sys.getrefcount(value)
        method(coord, 1, 1)
        assert sys.getrefcount(value) == before


def test_what_the_caches_hold_is_freed_at_exit_as_plain_python_frees_it():
    """The caches' references to a surface's class and functions keep its module's globals
    alive past the collector's pass at exit no longer: a finalizer among them runs while the
    module is whole, as with plain Python."""
    outputs = {}
    for modules in ("built", "plain"):
        out = run_installed(PROGRAMS / "exit_order.py", modules)
        assert out.returncode == 0, out.stderr
        outputs[modules] = out.stdout
    assert outputs["built"] == outputs["plain"] == "freed with the module whole: True\n"


@pytest.mark.parametrize("methods", ["get_xy", "set_draw_position", "both"])
def test_dropped_results_of_a_large_int_free_it(methods):
    """An exact int of 20 MB in a result is not kept for refilling either: once the caller
    and the coordinate let go of it, tracemalloc counts what plain Python does."""

    def left(modules):
        out = run_installed(PROGRAMS / "dropped_results.py", modules, methods)
        assert out.returncode == 0, out.stderr
        return json.loads(out.stdout)

    assert left("built") <= left("twin") + 100_000 < 1_000_000


def test_refilled_result_is_tracked_like_a_new_one(result):
    """The collector stops tracking a kept tuple of numbers; the refilled one is tracked
    again, as the tuple a Python function returns is."""
    method, _ = result
    coord = Coordinate()
    method(coord, 1, 2)
    gc.collect()
    assert gc.is_tracked(method(coord, 3, 4))


def test_results_made_while_finalizers_call_the_method(result):
    """With a threshold of 1 the collector runs at every chance it gets, inside the
    surface's Python code that set_draw_position calls among them, and each collection
    finalizes garbage whose finalizer calls the method, keeping some results and dropping
    others, between and within the outer calls."""
    method, expected = result
    coord = Coordinate()
    inner = []

    class Garbage:
        def __init__(self):
            self.cycle = self

        def __del__(self):
            n = len(inner)
            if n % 2:
                method(Coordinate(), -n, n)  # dropped
            inner.append(method(Coordinate(), n, -n))

    threshold = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        outer = []
        for i in range(200):
            Garbage()
            outer.append(method(coord, i, i + 1))
            method(coord, -1, -1)
    finally:
        gc.set_threshold(*threshold)
    assert outer == [expected(i, i + 1) for i in range(200)]
    assert inner == [expected(n, -n) for n in range(len(inner))]
    assert inner
