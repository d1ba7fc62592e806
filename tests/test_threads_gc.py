"""The cyclic garbage collector and threads.

Method objects are tracked and report what they own; cycles through any attribute that
can hold an object are collected; a collection started from inside a call (by the surface,
by a value's __format__, by a keyword's comparison, by an iterator) leaves the call intact;
and threads calling every method at once, on shared and on separate objects, get correct
results.
"""

from __future__ import annotations

import gc
import os
import sys
import threading
import time

import pytest
from conftest import PROGRAMS

from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer

METHODS = {
    "draw": Footer.draw,
    "set_draw_position": Footer.set_draw_position,
    "__init__": Coordinate.__init__,
    "__repr__": Coordinate.__repr__,
    "get_xy": Coordinate.get_xy,
}
UNDER_SANITIZER = "asan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.parametrize("fn", METHODS.values(), ids=METHODS.keys())
def test_method_objects_report_what_they_own(fn):
    assert gc.is_tracked(fn)
    # The name, docstring, annotations and attribute dictionary are made on first access,
    # and owned from then on.
    owned = [fn.__globals__, fn.__code__, fn.__annotations__, fn.__dict__, fn.__qualname__]
    owned += [fn.__name__, fn.__module__]
    if fn.__defaults__ is not None:
        owned.append(fn.__defaults__)
    if fn.__doc__ is not None:
        owned.append(fn.__doc__)
    referents = gc.get_referents(fn)
    for obj in owned:
        assert any(r is obj for r in referents), obj


def test_cycles_through_method_attributes_are_collected(tree):
    # Each failed import of the footer leaves `draw` in a cycle through one attribute.
    collected = tree.check_json(PROGRAMS / "method_cycles.py")
    assert collected == dict.fromkeys(collected, True)
    assert len(collected) == 7


# --- collections started from inside calls ----------------------------------------------


class Collecting:
    """A surface that runs a full collection in each of its calls (its own: the collections
    are what the tests are about)."""

    def __init__(self, size):
        self.size = size
        self.drawn = []

    def get_text_dimension(self, name, font, font_size):
        gc.collect()
        return self.size

    def draw_text(self, *args):
        gc.collect()
        self.drawn.append(args)


class CollectingIterator:
    def __init__(self, items):
        self.items = list(items)

    def __iter__(self):
        return self

    def __next__(self):
        gc.collect()
        if not self.items:
            raise StopIteration
        return self.items.pop(0)


class CollectingFormat:
    def __format__(self, spec):
        gc.collect()
        return "formatted"


class CollectingKey(str):
    def __eq__(self, other):
        gc.collect()
        return str.__eq__(self, other)

    __hash__ = str.__hash__


# Its own too: it collects, then raises.
class CollectingRaises:
    def get_text_dimension(self, *args):
        gc.collect()
        raise LookupError("measure")

    def draw_text(self, *args):
        gc.collect()
        raise LookupError("draw")


def test_collection_inside_placing_and_drawing():
    surface = Collecting((30, 12))
    footer = Footer("text", font="Sans", coord=Coordinate())
    for _ in range(3):
        measured = Collecting(CollectingIterator([garbage_maker(), 7]))
        assert footer.set_draw_position(3, 4, measured)[::3] == (3, 7)
        key = CollectingKey("painter")  # compared with the parameter names
        assert footer.set_draw_position(1, 2, **{key: surface}) == (1, 2, 30, 12)
        footer.draw()
        footer.draw(painter=surface)
    assert surface.drawn == [(1, 2, "text", "Sans", None, None)] * 6
    with pytest.raises(LookupError, match="measure"):
        footer.set_draw_position(5, 6, CollectingRaises())
    with pytest.raises(LookupError, match="draw"):
        footer.draw(CollectingRaises())
    assert footer.coord.get_xy() == (5, 6)


def garbage_maker():
    """A value that leaves a cycle behind for the next collection."""
    cycle = []
    cycle.append(cycle)
    return object()


def test_collection_inside_repr():
    c = Coordinate()
    c.x_pos, c.side, c.connected = CollectingFormat(), Side.TOP, CollectingFormat()
    for _ in range(3):
        assert repr(c) == "pos: (formatted,0), side: Side.TOP, connected: formatted"


# --- threads ----------------------------------------------------------------------------


class Surface:
    """Measures every text as its length by 10; records nothing, to stay thread-neutral.
    Its own: the measured width tells each thread's footer from the others'."""

    def get_text_dimension(self, name, font, font_size):
        return (len(name), 10)

    def draw_text(self, x, y, name, font, font_size, font_colour):
        return None


def exercise(shared, stop, errors, index):
    """Calls every method until `stop`, on shared and on the thread's own objects."""
    own_coord = Coordinate()
    own = Footer(f"thread{index}", coord=own_coord)
    surface = Surface()
    calls = 0
    try:
        while not stop.is_set():
            x, y = index, calls
            assert own.set_draw_position(x, y, surface) == (x, y, len(own.name), 10)
            assert own.set_draw_position(painter=surface, y=y, x=x) == (x, y, len(own.name), 10)
            own.draw()
            own.draw(surface)
            assert own_coord.get_xy() == (x, y)
            assert repr(own_coord) == f"pos: ({x},{y}), side: Side.NONE, connected: False"
            own_coord.__init__()
            assert own_coord.get_xy() == (0, 0)
            # The shared objects: any thread may have moved them in between.
            placed = shared.set_draw_position(x, y, surface)
            assert placed[2:] == (len(shared.name), 10)
            shared.draw()
            sx, sy = shared.coord.get_xy()
            assert isinstance(sx, int) and isinstance(sy, int)
            assert repr(shared.coord).endswith(", side: Side.NONE, connected: False")
            try:
                own.set_draw_position(True, y, surface)
            except TypeError as exc:
                assert len(exc.__notes__) == 1
            try:
                own.draw(surface, 1)
            except TypeError as exc:
                assert str(exc) == "draw() takes at most 2 positional arguments (3 given)"
            Coordinate()
            if calls % 200 == 0:
                gc.collect()
            calls += 1
    except BaseException as exc:  # reported by the main thread
        errors.append(exc)
    return calls


def test_threads_calling_every_method():
    shared = Footer("shared", coord=Coordinate())
    shared.set_draw_position(0, 0, Surface())
    stop = threading.Event()
    errors: list[BaseException] = []
    counts: list[int] = []
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # switch threads often, inside and between the calls
    try:
        threads = [
            threading.Thread(target=lambda i=i: counts.append(exercise(shared, stop, errors, i)))
            for i in range(8)
        ]
        for thread in threads:
            thread.start()
        time.sleep(0.5 if UNDER_SANITIZER else 2.0)
        stop.set()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert errors == []
    assert len(counts) == 8 and all(count > 0 for count in counts)
    print(f"threads: {sum(counts)} rounds of every method in 8 threads")


def test_threads_importing_at_once(tree):
    # The host's import lock lets one thread initialise; the others get that module.
    assert tree.check_program(PROGRAMS / "threaded_imports.py").split() == ["[]", "8", "1", "True"]
