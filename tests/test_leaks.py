"""Leak checks for the error paths of binding and of the methods.

Each case runs in a loop the way the interpreter's own reference-leak hunter does it:
a few warm-up runs, then several measured runs with a collection before and after each,
comparing the number of allocated memory blocks. A case fails only when every measured
run grew, so one-off caches and free lists do not count. The objects that a case passes
in must also keep their reference counts, which block counts alone would not show.
"""

from __future__ import annotations

import sys
from types import SimpleNamespace

import pytest
from conftest import FUNCTION_TYPE, Boom, Key, call_with_dict, vectorcall
from leakcheck import block_deltas, grew_every_run, warm_up

import korvane.coordinate
from korvane.coordinate import Coordinate
from korvane.footer import Footer

WARMUPS, RUNS, LOOPS = 3, 6, 200


class Surface:
    """Measures with whatever `measure()` gives and draws nothing."""

    def __init__(self, measure=lambda: (1, 2)):
        self.measure = measure

    def get_text_dimension(self, name, font, font_size):
        return self.measure()

    def draw_text(self, x, y, name, font, font_size, font_colour):
        pass


class FailingSurface(Surface):
    def draw_text(self, *args):
        raise Boom("draw_text")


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


def make_env():
    e = SimpleNamespace(token=object(), p=Surface(), c=Coordinate())
    e.f = Footer("x", coord=Coordinate())
    e.f.set_draw_position(3, 4, e.p)
    e.fresh = Footer("y", coord=Coordinate())
    e.nowhere = Footer("z", coord=None)
    e.sideless = Coordinate()
    del e.sideless.side
    e.placeless = Coordinate()
    del e.placeless.x_pos
    e.refuses = RefusesConnected.__new__(RefusesConnected)
    e.wide = Coordinate()
    e.wide.x_pos, e.wide.y_pos, e.wide.side = "\u00e9", "\U0001f600", 1.5
    e.unformattable = Coordinate()
    e.unformattable.side = FormatFails()
    e.misformatted = Coordinate()
    e.misformatted.connected = FormatsAnInt()
    return e


def shaped(result):
    return Surface(lambda: result() if callable(result) else result)


# name -> (call, expected exception or None for a call that succeeds)
CASES = {
    # Binding: count errors, some after values were bound.
    "too few": (lambda e: Footer.draw(), TypeError),
    "too many": (lambda e: e.f.draw(e.p, e.token), TypeError),
    "too many with keywords": (lambda e: e.f.draw(e.p, e.token, colour=e.token), TypeError),
    "missing after keywords": (lambda e: e.f.set_draw_position(e.token, painter=e.p), TypeError),
    "missing self": (lambda e: Footer.draw(painter=e.token), TypeError),
    "get_xy with an argument": (lambda e: e.c.get_xy(e.token), TypeError),
    # Binding: keyword errors.
    "multiple values": (lambda e: e.f.set_draw_position(e.token, 2, e.p, x=e.token), TypeError),
    "unexpected keyword": (lambda e: e.f.draw(e.token, colour=e.token), TypeError),
    "unexpected non-ASCII keyword": (lambda e: e.f.draw(**{"p\u00e4": e.token}), TypeError),
    "str subclass, multiple values": (
        lambda e: e.f.set_draw_position(e.token, 2, e.p, **{Key("y"): e.token}),
        TypeError,
    ),
    "str subclass, comparison raises": (
        lambda e: e.f.set_draw_position(e.token, 2, **{RaisingKey("zz"): e.token}),
        Boom,
    ),
    "str subclass binds": (lambda e: e.f.draw(**{Key("painter"): e.p}), None),
    "non-str keyword name": (lambda e: vectorcall(Footer.draw, (e.f, e.token), (1,)), TypeError),
    # The argument-tuple call.
    "call slot, non-str key": (
        lambda e: FUNCTION_TYPE.__call__(Footer.draw, e.f, **{"painter": e.token, 1: e.token}),
        TypeError,
    ),
    "call slot from C, non-str key": (
        lambda e: call_with_dict(Footer.set_draw_position, (e.f, 1), {"y": e.token, 1: e.p}),
        TypeError,
    ),
    "call slot, keywords bound": (
        lambda e: FUNCTION_TYPE.__call__(Footer.set_draw_position, e.f, 1, painter=e.p, y=2),
        None,
    ),
    "call slot, body fails": (
        lambda e: FUNCTION_TYPE.__call__(Footer.draw, e.f, painter=e.token),
        AttributeError,
    ),
    # The exact-int test, with and without its note.
    "bool x, with a note": (lambda e: e.f.set_draw_position(True, 2, e.p), TypeError),
    "object x": (lambda e: e.f.set_draw_position(e.token, 2, e.p), TypeError),
    "bool y by keyword": (lambda e: e.f.set_draw_position(y=True, x=1, painter=e.p), TypeError),
    # Coordinate methods.
    "repr, missing side": (lambda e: repr(e.sideless), AttributeError),
    "repr, __format__ raises": (lambda e: repr(e.unformattable), Boom),
    "repr, __format__ gives an int": (lambda e: repr(e.misformatted), TypeError),
    "repr of mixed widths": (lambda e: repr(e.wide), None),
    "get_xy, missing x_pos": (lambda e: e.placeless.get_xy(), AttributeError),
    "__init__, no Side": (lambda e: with_side(None, e.c.__init__), NameError),
    "__init__, Side without NONE": (
        lambda e: with_side(SimpleNamespace(), e.c.__init__),
        AttributeError,
    ),
    "__init__, store refused": (lambda e: e.refuses.__init__(), Boom),
    # Footer methods.
    "place, coord None": (lambda e: e.nowhere.set_draw_position(1, 2, e.p), AttributeError),
    "place, not a surface": (lambda e: e.fresh.set_draw_position(1, 2, e.token), AttributeError),
    "place, three values": (
        lambda e: e.fresh.set_draw_position(1, 2, shaped((1, 2, e.token))),
        ValueError,
    ),
    "place, one value": (lambda e: e.fresh.set_draw_position(1, 2, shaped([e.token])), ValueError),
    "place, generator of three": (
        lambda e: e.fresh.set_draw_position(1, 2, shaped(lambda: iter([1, e.token, 3]))),
        ValueError,
    ),
    "place, iterator raises": (
        lambda e: e.fresh.set_draw_position(1, 2, shaped(failing_iterator)),
        Boom,
    ),
    "place, not iterable": (lambda e: e.fresh.set_draw_position(1, 2, shaped(5)), TypeError),
    "place": (lambda e: e.f.set_draw_position(1, 2, e.p), None),
    "draw, nothing remembered": (lambda e: Footer("w", coord=e.c).draw(), AttributeError),
    "draw, not a surface": (lambda e: e.f.draw(e.token), AttributeError),
    "draw, draw_text raises": (lambda e: e.f.draw(FailingSurface()), Boom),
    "draw": (lambda e: e.f.draw(), None),
}


def run(call, env, expected):
    for _ in range(LOOPS):
        try:
            call(env)
        except Exception as exc:
            if expected is None or type(exc) is not expected:
                raise


@pytest.mark.parametrize(("call", "expected"), CASES.values(), ids=CASES.keys())
def test_no_leak(call, expected):
    env = make_env()
    if expected is None:
        call(env)
    else:
        with pytest.raises(expected):
            call(env)
    warm_up(lambda: run(call, env, expected), WARMUPS)
    watched = [env.token, env.p, env.f, env.c]
    counts = [sys.getrefcount(obj) for obj in watched]
    deltas = block_deltas(lambda: run(call, env, expected), RUNS)
    assert not grew_every_run(deltas), f"blocks grew in every run: {deltas}"
    assert [sys.getrefcount(obj) for obj in watched] == counts
