"""Every public operation once, errors included, for memcheck: the catalogue's operations,
each in an environment of its own, then what the catalogue does not hold (method objects
pickled, weakly referenced and inspected, defaults replaced, a second interpreter refused).

Run by tests/test_valgrind.py under valgrind; prints "smoke: ok" at the end.
"""

# The helpers' directory goes on the path first.
# ruff: noqa: E402, E731, B018

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))  # tests/, for the helpers

from catalogue import OPERATIONS, environment, perform
from conftest import Key
from surfaces import Boom

for op in OPERATIONS:
    perform(op, environment(1, 2, 30, 12, object()))

import _testcapi
import gc
import inspect
import pickle
import weakref

import korvane.coordinate
from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer
from korvane.painter import Painter


class Shaped:
    """Measures with whatever `make()` gives, and fails to draw: one surface for both the
    measurement's and the drawing's error paths, which MeasuringSurface keeps apart."""

    def __init__(self, make):
        self.make = make

    def get_text_dimension(self, name, font, font_size):
        return self.make()

    def draw_text(self, *args):
        raise Boom("draw_text")


def failing():
    yield 1
    raise Boom("iterator")


def expect(error, call):
    try:
        call()
    except error:
        return
    raise SystemExit(f"no {error.__name__} from {call}")


painter = Painter()
c = Coordinate()
repr(c), str(c), format(c, ""), c.get_xy(), list(Side), Side("TOP"), Side("")
c.x_pos, c.y_pos, c.side, c.connected = "\u00e9", "\U0001f600", 1.5, True
repr(c)
c.__init__()
f = Footer("text", font="Sans", font_size=12, coord=Coordinate())
shared, other = Footer("a"), Footer("b")
f.set_draw_position(1, 2, painter)
f.set_draw_position(painter=painter, y=4, x=3)
f.set_draw_position(1, 2, **{Key("painter"): painter})
f.set_draw_position(1, 2, **{"".join(["pain", "ter"]): painter})
type(Footer.draw).__call__(Footer.set_draw_position, f, 1, painter=painter, y=2)
shared.set_draw_position(5, 6, painter)
other.draw(painter), f.draw(), f.draw(painter), Footer.draw(self=f)
f.set_draw_position(1, 2, Shaped(lambda: [3, 4]))
f.set_draw_position(1, 2, Shaped(lambda: iter((3, 4))))
for make, error in [
    (lambda: (1, 2, 3), ValueError),
    (lambda: [1], ValueError),
    (lambda: (), ValueError),
    (lambda: iter((1, 2, 3)), ValueError),
    (lambda: 5, TypeError),
    (failing, Boom),
]:
    expect(error, lambda make=make: f.set_draw_position(1, 2, Shaped(make)))
expect(Boom, lambda: f.draw(Shaped(None)))
expect(AttributeError, Footer("never placed").draw)
expect(AttributeError, lambda: Footer("nowhere", coord=None).set_draw_position(1, 2, painter))
expect(TypeError, lambda: f.set_draw_position(1, 2))
expect(TypeError, lambda: Footer.draw())
expect(TypeError, lambda: f.draw(painter, 1))
expect(TypeError, lambda: f.set_draw_position(1, 2, painter, x=3))
expect(TypeError, lambda: f.draw(colour=1))
expect(TypeError, lambda: f.set_draw_position(True, 2, painter))
expect(TypeError, lambda: f.set_draw_position(1, "2", painter))
expect(TypeError, lambda: type(Footer.draw).__call__(Footer.draw, f, **{"painter": painter, 1: 2}))
expect(TypeError, lambda: Coordinate(5))
expect(TypeError, lambda: c.get_xy(1))
expect(TypeError, lambda: c.__init__(x_pos=1))
del c.side
expect(AttributeError, lambda: repr(c))
del c.x_pos
expect(AttributeError, c.get_xy)
del korvane.coordinate.Side
expect(NameError, Coordinate)
korvane.coordinate.Side = Side
for fn in (
    Footer.draw,
    Footer.set_draw_position,
    Coordinate.__init__,
    Coordinate.__repr__,
    Coordinate.get_xy,
):
    attributes = [
        fn.__name__,
        fn.__qualname__,
        fn.__doc__,
        fn.__code__,
        fn.__defaults__,
        fn.__kwdefaults__,
        fn.__annotations__,
        fn.__dict__,
        fn.__globals__,
        fn.__module__,
        fn.__closure__,
        repr(fn),
    ]
    inspect.signature(fn), pickle.loads(pickle.dumps(fn)), weakref.ref(fn)
    fn.tag = [fn]
    del fn.tag
Footer.draw.__defaults__ = (5,)  # calls keep using None
f.set_draw_position(1, 2, painter)
f.draw()
Footer.draw.__defaults__ = (None,)
# A second interpreter is refused at the create step.
assert _testcapi.run_in_subinterp("import korvane.coordinate") == -1
gc.collect()
painter.to_svg()
print("smoke: ok")
