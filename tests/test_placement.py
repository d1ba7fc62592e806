"""Placing a footer on a drawing surface, measuring it there, and drawing it."""

import gc
import sys
import traceback

import pytest
from conftest import Boom
from plain_source import LINE

from korvane.coordinate import Coordinate
from korvane.footer import Footer

PLACE = "korvane.footer.Footer.set_draw_position"
DRAW = "korvane.footer.Footer.draw"
# The lines of the footer's statements, in its plain source.
F = LINE["footer"]


class Surface:
    """A drawing surface that records the calls it gets and measures as it is told (its
    own: the cases compare the calls, in order, with the draws and measurements made)."""

    def __init__(self, measure=(30, 12)):
        self.measure = measure
        self.calls = []

    def get_text_dimension(self, *args):
        self.calls.append(("get_text_dimension", args))
        return self.measure

    def draw_text(self, *args):
        self.calls.append(("draw_text", args))
        return "ignored"


class Point:
    """A bare position with class-level defaults, usable as a footer's `coord`."""

    x_pos = 0
    y_pos = 0


def trap(base, get=(), set=()):
    """A subclass of `base` whose reads of the names in `get` and writes of those in `set`
    raise Boom."""

    class Trap(base):
        def __getattribute__(self, name):
            if name in get:
                raise Boom(f"get {name}")
            return super().__getattribute__(name)

        def __setattr__(self, name, value):
            if name in set:
                raise Boom(f"set {name}")
            super().__setattr__(name, value)

    return Trap


def entry(excinfo, raised_inside=False):
    """(function, file, line) of the one traceback entry that the footer added.

    Frames below it may only be those of the test's own stand-ins, and only when
    `raised_inside` says the error came from one of them.
    """
    frames = traceback.extract_tb(excinfo.tb)
    ours = [i for i, frame in enumerate(frames) if frame.filename == "korvane/footer"]
    assert len(ours) == 1, frames
    inner = frames[ours[0] + 1 :]
    assert all(frame.filename == __file__ for frame in inner), frames
    assert bool(inner) == raised_inside, frames
    frame = frames[ours[0]]
    return frame.name, frame.filename, frame.lineno


@pytest.fixture
def default_coord():
    """The shared default coordinate, put back where it was afterwards."""
    coord = Footer.coord
    saved = (coord.x_pos, coord.y_pos)
    yield coord
    coord.x_pos, coord.y_pos = saved


# --- placing -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "place",
    [
        lambda f, s: f.set_draw_position(20, 380, s),
        lambda f, s: f.set_draw_position(20, 380, painter=s),
        lambda f, s: f.set_draw_position(20, painter=s, y=380),
        lambda f, s: f.set_draw_position(x=20, y=380, painter=s),
        lambda f, s: f.set_draw_position(painter=s, y=380, x=20),
        lambda f, s: Footer.set_draw_position(y=380, self=f, painter=s, x=20),
    ],
    ids=["positional", "painter-keyword", "mixed", "keywords", "reordered", "self-keyword"],
)
def test_place(place):
    surface = Surface(measure=[30, 12])
    coord = Coordinate()
    footer = Footer("Page 1", font="Sans", font_size=12, coord=coord)
    result = place(footer, surface)
    assert type(result) is tuple
    assert result == (20, 380, 30, 12)
    assert surface.calls == [("get_text_dimension", ("Page 1", "Sans", 12))]
    assert footer.coord is coord
    assert (coord.x_pos, coord.y_pos) == (20, 380)
    assert footer.painter is surface
    assert (footer.width, footer.height) == (30, 12)


def test_place_again_overwrites():
    first, second = Surface((1, 2)), Surface((3, 4))
    footer = Footer("x", coord=Coordinate())
    footer.set_draw_position(1, 1, first)
    assert footer.set_draw_position(-5, 10**30, second) == (-5, 10**30, 3, 4)
    assert footer.painter is second
    assert first.calls == [("get_text_dimension", ("x", None, None))]


def test_values_are_stored_as_they_come():
    width, height = object(), "tall"
    footer = Footer(["not", "text"], font=b"f", font_size=1.5, coord=Point())
    result = footer.set_draw_position(7, 8, Surface((width, height)))
    assert result == (7, 8, width, height)
    assert footer.width is width and footer.height is height


def test_result_is_read_back():
    class Doubled(Coordinate):
        def __setattr__(self, name, value):
            super().__setattr__(name, value * 2 if name in ("x_pos", "y_pos") else value)

    class Rounded(Footer):
        def __setattr__(self, name, value):
            super().__setattr__(name, value + 0.5 if name in ("width", "height") else value)

    footer = Rounded("x", coord=Doubled())
    assert footer.set_draw_position(3, 4, Surface((10, 20))) == (6, 8, 10.5, 20.5)


def test_read_and_write_order():
    log = []

    class Coord(Coordinate):
        def __getattribute__(self, name):
            log.append(("coord", "get", name))
            return super().__getattribute__(name)

        def __setattr__(self, name, value):
            log.append(("coord", "set", name, value))
            super().__setattr__(name, value)

    class Recorded(Footer):
        def __getattribute__(self, name):
            log.append(("footer", "get", name))
            return super().__getattribute__(name)

        def __setattr__(self, name, value):
            log.append(("footer", "set", name, value))
            super().__setattr__(name, value)

    # Its own: it logs every attribute read, in one log with the footer's.
    class RecordingSurface:
        def __getattribute__(self, name):
            log.append(("surface", "get", name))
            return super().__getattribute__(name)

        def get_text_dimension(self, *args):
            log.append(("surface", "call", "get_text_dimension", args))
            return 7, 8

        def draw_text(self, *args):
            log.append(("surface", "call", "draw_text", args))

    surface, other = RecordingSurface(), RecordingSurface()
    footer = Recorded("n", "f", 9, "c", coord=Coord())
    place, draw = footer.set_draw_position, footer.draw
    log.clear()
    assert place(3, 4, surface) == (3, 4, 7, 8)
    assert log == [
        ("footer", "get", "coord"),
        ("coord", "set", "x_pos", 3),
        ("footer", "get", "coord"),
        ("coord", "set", "y_pos", 4),
        ("footer", "set", "painter", surface),
        ("footer", "get", "name"),
        ("footer", "get", "font"),
        ("footer", "get", "font_size"),
        ("surface", "get", "get_text_dimension"),
        ("surface", "call", "get_text_dimension", ("n", "f", 9)),
        ("footer", "set", "width", 7),
        ("footer", "set", "height", 8),
        ("footer", "get", "coord"),
        ("coord", "get", "x_pos"),
        ("footer", "get", "coord"),
        ("coord", "get", "y_pos"),
        ("footer", "get", "width"),
        ("footer", "get", "height"),
    ]

    drawing = [
        ("footer", "get", "coord"),
        ("coord", "get", "x_pos"),
        ("footer", "get", "coord"),
        ("coord", "get", "y_pos"),
        ("footer", "get", "name"),
        ("footer", "get", "font"),
        ("footer", "get", "font_size"),
        ("footer", "get", "font_colour"),
        ("surface", "get", "draw_text"),
        ("surface", "call", "draw_text", (3, 4, "n", "f", 9, "c")),
    ]
    log.clear()
    assert draw() is None
    assert log == [("footer", "get", "painter"), *drawing]
    log.clear()
    assert draw(other) is None
    assert log == drawing


# --- unpacking the measurement -----------------------------------------------------------


class TupleOf(tuple):
    """A tuple that iterates over other items than it holds and refuses `len`."""

    def __new__(cls, held, items):
        self = super().__new__(cls, held)
        self.items = items
        return self

    def __iter__(self):
        return iter(self.items)

    def __len__(self):
        raise AssertionError("sized")


class ListOf(list):
    def __init__(self, held, items):
        super().__init__(held)
        self.items = items

    def __iter__(self):
        return iter(self.items)

    def __len__(self):
        raise AssertionError("sized")


TOO_MANY = "too many values to unpack (expected 2)"
NEED_0 = "need more than 0 values to unpack"
NEED_1 = "need more than 1 value to unpack"


@pytest.mark.parametrize(
    ("measure", "message"),
    [
        ((), NEED_0),
        ((1,), NEED_1),
        ((1, 2, 3), TOO_MANY),
        ([], NEED_0),
        ([1], NEED_1),
        ([1, 2, 3], TOO_MANY),
        (TupleOf((1, 2), [1, 2, 3]), TOO_MANY),
        (TupleOf((1, 2, 3), [1]), NEED_1),
        (ListOf([1, 2], []), NEED_0),
        (ListOf([], [1, 2, 3]), TOO_MANY),
        (iter(()), NEED_0),
        ({"only": 1}, NEED_1),
    ],
)
def test_wrong_measurement(measure, message):
    coord = Coordinate()
    footer = Footer("x", coord=coord)
    footer.set_draw_position(1, 2, Surface((10, 20)))
    surface = Surface(measure)
    with pytest.raises(ValueError) as excinfo:
        footer.set_draw_position(5, 6, surface)
    assert str(excinfo.value) == message
    assert entry(excinfo) == (PLACE, "korvane/footer", F["measure"])
    # No rollback: position and surface are stored, the earlier size stays.
    assert (coord.x_pos, coord.y_pos, footer.painter) == (5, 6, surface)
    assert (footer.width, footer.height) == (10, 20)


@pytest.mark.parametrize(
    "measure",
    [
        TupleOf((), ["w", "h"]),
        ListOf([1, 2, 3], ["w", "h"]),
        ["w", "h"],
        ("w", "h"),
        {"w": 1, "h": 2},
    ],
    ids=["tuple-subclass", "list-subclass", "list", "tuple", "dict"],
)
def test_measurement_of_two(measure):
    footer = Footer("x", coord=Coordinate())
    assert footer.set_draw_position(1, 2, Surface(measure)) == (1, 2, "w", "h")


def test_generator_measurement():
    drawn = []

    def items(count):
        for i in range(count):
            drawn.append(i)
            yield f"item{i}"

    footer = Footer("x", coord=Coordinate())
    assert footer.set_draw_position(1, 2, Surface(items(2))) == (1, 2, "item0", "item1")
    for count, message in [(0, NEED_0), (1, NEED_1), (3, TOO_MANY), (5, TOO_MANY)]:
        drawn.clear()
        with pytest.raises(ValueError) as excinfo:
            footer.set_draw_position(1, 2, Surface(items(count)))
        assert str(excinfo.value) == message
        # Never more than three items are drawn, and a third is drawn before refusing.
        assert drawn == list(range(min(count, 3)))
        assert (footer.width, footer.height) == ("item0", "item1")


class Items:
    """An iterator giving `items`, then raising `end` (an exception class) at each step."""

    def __init__(self, items, end):
        self.items = list(items)
        self.end = end
        self.steps = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.steps += 1
        if self.items:
            return self.items.pop(0)
        raise self.end("end")


class Exhausted(StopIteration):
    pass


@pytest.mark.parametrize(
    ("items", "message"), [((), NEED_0), ((1,), NEED_1), ((1, 2, 3), TOO_MANY)]
)
def test_stop_iteration_subclass_ends_the_items(items, message):
    footer = Footer("x", coord=Coordinate())
    with pytest.raises(ValueError) as excinfo:
        footer.set_draw_position(1, 2, Surface(Items(items, Exhausted)))
    assert str(excinfo.value) == message
    assert excinfo.value.__context__ is None
    assert footer.set_draw_position(1, 2, Surface(Items((8, 9), Exhausted))) == (1, 2, 8, 9)


@pytest.mark.parametrize("count", [0, 1, 2])
def test_error_from_the_items_passes_through(count):
    footer = Footer("x", coord=Coordinate())
    items = Items(range(count), Boom)
    with pytest.raises(Boom, match="^end$") as excinfo:
        footer.set_draw_position(1, 2, Surface(items))
    assert items.steps == count + 1
    assert entry(excinfo, raised_inside=True) == (PLACE, "korvane/footer", F["measure"])
    assert "width" not in vars(footer) and "height" not in vars(footer)


@pytest.mark.parametrize(
    ("measure", "message"),
    [(5, "'int' object is not iterable"), (None, "'NoneType' object is not iterable")],
)
def test_measurement_not_iterable(measure, message):
    coord = Coordinate()
    footer = Footer("x", coord=coord)
    surface = Surface(measure)
    with pytest.raises(TypeError) as excinfo:
        footer.set_draw_position(3, 4, surface)
    assert str(excinfo.value) == message
    assert entry(excinfo) == (PLACE, "korvane/footer", F["measure"])
    assert "width" not in vars(footer) and "height" not in vars(footer)
    assert (coord.x_pos, coord.y_pos, footer.painter) == (3, 4, surface)


# --- failures while placing --------------------------------------------------------------


def test_argument_check_comes_first():
    coord = Coordinate()
    footer = Footer("x", coord=coord)
    surface = Surface()
    for args, name, got in [
        ((True, 2), "x", "bool"),
        ((1, False), "y", "bool"),
        ((1.0, 2), "x", "float"),
        ((1, None), "y", "NoneType"),
        (("1", 2), "x", "str"),
    ]:
        with pytest.raises(TypeError) as excinfo:
            footer.set_draw_position(*args, surface)
        error = excinfo.value
        assert str(error) == f"Argument '{name}' has incorrect type (expected int, got {got})"
        notes = getattr(error, "__notes__", [])
        if got == "bool":
            assert len(notes) == 1 and "PEP 484" in notes[0]
        else:
            assert notes == []
        assert all(f.filename != "korvane/footer" for f in traceback.extract_tb(excinfo.tb))
    assert (coord.x_pos, coord.y_pos, surface.calls) == (0, 0, [])
    assert "painter" not in vars(footer)


@pytest.mark.parametrize(
    ("call", "message", "line"),
    [
        (
            lambda f, s: f.set_draw_position(1, 2),
            "set_draw_position() takes exactly 4 positional arguments (3 given)",
            F["def_place"],
        ),
        (
            lambda f, s: f.set_draw_position(1, 2, s, 4),
            "set_draw_position() takes exactly 4 positional arguments (5 given)",
            F["def_place"],
        ),
        (
            lambda f, s: f.draw(s, s),
            "draw() takes at most 2 positional arguments (3 given)",
            F["def_draw"],
        ),
    ],
    ids=["two", "four", "draw-two"],
)
def test_argument_count(call, message, line):
    footer = Footer("x", coord=Coordinate())
    surface = Surface()
    with pytest.raises(TypeError) as excinfo:
        call(footer, surface)
    assert str(excinfo.value) == message
    assert entry(excinfo) == (PLACE if line == F["def_place"] else DRAW, "korvane/footer", line)
    assert surface.calls == []


class NoSurface:
    """Offers neither of the two surface methods."""


# The interpreter's own message for setting an attribute of None: from 3.13 on, it adds
# that the object has no __dict__.
NONE_SET_X = "'NoneType' object has no attribute 'x_pos'" + (
    " and no __dict__ for setting new attributes" if sys.version_info >= (3, 13) else ""
)


@pytest.mark.parametrize(
    ("footer", "surface", "error", "line", "inside"),
    [
        (Footer("x", coord=None), Surface(), NONE_SET_X, F["place_x"], 0),
        (trap(Footer, get={"coord"})("x"), Surface(), "get coord", F["place_x"], 1),
        (Footer("x", coord=trap(Point, set={"y_pos"})()), Surface(), "set y_pos", F["place_y"], 1),
        (
            trap(Footer, set={"painter"})("x", coord=Point()),
            Surface(),
            "set painter",
            F["place_painter"],
            1,
        ),
        (
            trap(Footer, get={"name"})("x", coord=Point()),
            Surface(),
            "get name",
            F["measure_args"],
            1,
        ),
        (
            trap(Footer, get={"font"})("x", coord=Point()),
            Surface(),
            "get font",
            F["measure_args"],
            1,
        ),
        (
            trap(Footer, get={"font_size"})("x", coord=Point()),
            Surface(),
            "get font_size",
            F["measure_args"],
            1,
        ),
        (
            Footer("x", coord=Point()),
            NoSurface(),
            "'NoSurface' object has no attribute 'get_text_dimension'",
            F["measure"],
            0,
        ),
        (
            Footer("x", coord=Point()),
            trap(Surface, get={"get_text_dimension"})(),
            "get get_text_dimension",
            F["measure"],
            1,
        ),
        (trap(Footer, set={"width"})("x", coord=Point()), Surface(), "set width", F["measure"], 1),
        (
            trap(Footer, set={"height"})("x", coord=Point()),
            Surface(),
            "set height",
            F["measure"],
            1,
        ),
        (
            Footer("x", coord=trap(Point, get={"x_pos"})()),
            Surface(),
            "get x_pos",
            F["place_result"],
            1,
        ),
        (
            Footer("x", coord=trap(Point, get={"y_pos"})()),
            Surface(),
            "get y_pos",
            F["place_result"],
            1,
        ),
        (
            trap(Footer, get={"width"})("x", coord=Point()),
            Surface(),
            "get width",
            F["place_result"],
            1,
        ),
        (
            trap(Footer, get={"height"})("x", coord=Point()),
            Surface(),
            "get height",
            F["place_result"],
            1,
        ),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_failing_step_of_placing(footer, surface, error, line, inside):
    with pytest.raises(Boom if inside else AttributeError) as excinfo:
        footer.set_draw_position(10, 20, surface)
    assert str(excinfo.value) == error
    assert entry(excinfo, raised_inside=bool(inside)) == (PLACE, "korvane/footer", line)


def test_no_rollback():
    # Up to the failing step everything stays stored; nothing after it is.
    coord = Point()
    footer = trap(Footer, set={"height"})("x", coord=coord)
    surface = Surface((11, 12))
    with pytest.raises(Boom):
        footer.set_draw_position(10, 20, surface)
    assert (coord.x_pos, coord.y_pos) == (10, 20)
    assert vars(footer)["painter"] is surface
    assert vars(footer)["width"] == 11
    assert "height" not in vars(footer)

    failing = Surface()
    failing.get_text_dimension = lambda *args: 1 / 0
    plain = Footer("x", coord=coord)
    with pytest.raises(ZeroDivisionError):
        plain.set_draw_position(30, 40, failing)
    assert (coord.x_pos, coord.y_pos, plain.painter) == (30, 40, failing)
    assert "width" not in vars(plain) and "height" not in vars(plain)


def test_missing_coordinate_stores_nothing():
    footer = Footer("x", coord=None)
    surface = Surface()
    with pytest.raises(AttributeError):
        footer.set_draw_position(1, 2, surface)
    assert set(vars(footer)) == {"name", "font", "font_size", "font_colour", "coord"}
    assert surface.calls == []


# --- drawing -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "draw",
    [lambda f: f.draw(), lambda f: f.draw(None), lambda f: f.draw(painter=None)],
    ids=["no-argument", "None", "keyword-None"],
)
def test_draw_on_the_remembered_surface(draw):
    coord = Coordinate()
    footer = Footer("Page 2", "Serif", 10, "red", coord)
    surface = Surface()
    footer.set_draw_position(40, 50, surface)
    surface.calls.clear()
    before = dict(vars(footer))
    assert draw(footer) is None
    assert surface.calls == [("draw_text", (40, 50, "Page 2", "Serif", 10, "red"))]
    assert vars(footer) == before


def test_draw_uses_the_coordinate_as_it_is_now():
    coord = Coordinate()
    footer = Footer("x", coord=coord)
    surface = Surface()
    footer.set_draw_position(1, 2, surface)
    marker = object()
    coord.x_pos, coord.y_pos = marker, 5
    footer.draw()
    assert surface.calls[-1] == ("draw_text", (marker, 5, "x", None, None, None))


def test_draw_on_another_surface():
    footer = Footer("x", coord=Coordinate())
    remembered, given = Surface(), Surface()
    footer.set_draw_position(1, 2, remembered)

    class FalseSurface(Surface):
        def __bool__(self):
            return False

    false = FalseSurface()
    for surface in (given, false):
        footer.draw(surface)
        assert surface.calls == [("draw_text", (1, 2, "x", None, None, None))]
    assert footer.painter is remembered
    assert [name for name, _ in remembered.calls] == ["get_text_dimension"]


def test_draw_before_placing():
    coord = Coordinate()
    coord.x_pos, coord.y_pos = 3, 4
    footer = Footer("x", font="Sans", coord=coord)
    for draw in (footer.draw, lambda: footer.draw(None)):
        with pytest.raises(AttributeError) as excinfo:
            draw()
        assert str(excinfo.value) == "'Footer' object has no attribute 'painter'"
        assert entry(excinfo) == (DRAW, "korvane/footer", F["draw_remembered"])
    surface = Surface()
    footer.draw(surface)
    assert surface.calls == [("draw_text", (3, 4, "x", "Sans", None, None))]
    assert "painter" not in vars(footer)


@pytest.mark.parametrize(
    ("footer", "surface", "error", "line", "inside"),
    [
        (
            Footer("x", coord=None),
            Surface(),
            "'NoneType' object has no attribute 'x_pos'",
            F["draw_x"],
            0,
        ),
        (trap(Footer, get={"coord"})("x"), Surface(), "get coord", F["draw_x"], 1),
        (Footer("x", coord=trap(Point, get={"x_pos"})()), Surface(), "get x_pos", F["draw_x"], 1),
        (Footer("x", coord=trap(Point, get={"y_pos"})()), Surface(), "get y_pos", F["draw_y"], 1),
        (trap(Footer, get={"name"})("x", coord=Point()), Surface(), "get name", F["draw_name"], 1),
        (trap(Footer, get={"font"})("x", coord=Point()), Surface(), "get font", F["draw_font"], 1),
        (
            trap(Footer, get={"font_size"})("x", coord=Point()),
            Surface(),
            "get font_size",
            F["draw_font_size"],
            1,
        ),
        (
            trap(Footer, get={"font_colour"})("x", coord=Point()),
            Surface(),
            "get font_colour",
            F["draw_font_colour"],
            1,
        ),
        (
            Footer("x", coord=Point()),
            NoSurface(),
            "'NoSurface' object has no attribute 'draw_text'",
            F["draw_call"],
            0,
        ),
        (
            Footer("x", coord=Point()),
            trap(Surface, get={"draw_text"})(),
            "get draw_text",
            F["draw_call"],
            1,
        ),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_failing_step_of_drawing(footer, surface, error, line, inside):
    with pytest.raises(Boom if inside else AttributeError) as excinfo:
        footer.draw(surface)
    assert str(excinfo.value) == error
    assert entry(excinfo, raised_inside=bool(inside)) == (DRAW, "korvane/footer", line)


def test_error_from_the_surface_passes_through():
    class Failing(Surface):
        def draw_text(self, *args):
            raise Boom("no ink")

    footer = Footer("x", coord=Coordinate())
    with pytest.raises(Boom, match="^no ink$") as excinfo:
        footer.draw(Failing())
    assert entry(excinfo, raised_inside=True) == (DRAW, "korvane/footer", F["draw_call"])


# --- the shared default coordinate -------------------------------------------------------


def test_footers_without_coord_share_the_position(default_coord):
    first, second = Footer("first"), Footer("second")
    surface = Surface()
    first.set_draw_position(11, 22, surface)
    assert (default_coord.x_pos, default_coord.y_pos) == (11, 22)
    second.draw(surface)
    assert surface.calls[-1] == ("draw_text", (11, 22, "second", None, None, None))
    second.set_draw_position(33, 44, surface)
    first.draw()
    assert surface.calls[-1] == ("draw_text", (33, 44, "first", None, None, None))
    assert first.coord is second.coord is default_coord


# --- nothing leaks -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "call",
    [
        lambda f: f.set_draw_position(1, 2, Surface((10**20, 10**21))),
        lambda f: f.set_draw_position(10**20, 2, Surface(iter([1, 2, 3]))),
        lambda f: f.set_draw_position(1, 2, Surface(Items([10**20], Exhausted))),
        lambda f: f.set_draw_position(1, 2, Surface(Items([10**20], Boom))),
        lambda f: f.set_draw_position(1, 2, Surface([10**20, 2, 3])),
        lambda f: f.set_draw_position(1, 2, NoSurface()),
        lambda f: f.set_draw_position(1, 2.5, Surface()),
        lambda f: f.set_draw_position(1, 2, Surface(), x=10**20),
        lambda f: f.draw(NoSurface()),
        lambda f: f.draw(Surface(), y=1),
        lambda f: Footer("x").draw(),
    ],
)
def test_no_leak(call):
    footer = Footer("x", coord=Coordinate())

    def run(times):
        for _ in range(times):
            try:
                call(footer)
            except Exception:
                pass

    run(100)
    deltas = []
    for _ in range(3):
        gc.collect()
        before = sys.getallocatedblocks()
        run(300)
        gc.collect()
        deltas.append(sys.getallocatedblocks() - before)
    assert not all(delta > 0 for delta in deltas), deltas
