"""How calls reach the methods: positional and keyword binding, count and keyword
errors, the exact-int test of a footer's position, and the two other call paths
(the argument-tuple call and a raw vector call)."""

from __future__ import annotations

import inspect
import itertools
from types import SimpleNamespace

import pytest
from conftest import (
    FUNCTION_TYPE,
    Boom,
    Key,
    call_with_dict,
    last_entry,
    module_entries,
    vectorcall,
)
from plain_source import LINE

from korvane.coordinate import Coordinate
from korvane.footer import Footer

F, C = LINE["footer"], LINE["coordinate"]
DRAW = ("korvane.footer.Footer.draw", "korvane/footer", F["def_draw"])
PLACE = ("korvane.footer.Footer.set_draw_position", "korvane/footer", F["def_place"])
INIT = ("korvane.coordinate.Coordinate.__init__", "korvane/coordinate", C["def_init"])
REPR = ("korvane.coordinate.Coordinate.__repr__", "korvane/coordinate", C["def_repr"])
GET_XY = ("korvane.coordinate.Coordinate.get_xy", "korvane/coordinate", C["def_get_xy"])


class Surface:
    """Measures every text as (1, 2) and records what it is asked to do (its own: the
    cases compare each call, by name, with the arguments bound)."""

    def __init__(self):
        self.calls = []

    def get_text_dimension(self, name, font, font_size):
        self.calls.append(("get_text_dimension", name, font, font_size))
        return (1, 2)

    def draw_text(self, x, y, name, font, font_size, font_colour):
        self.calls.append(("draw_text", x, y, name, font, font_size, font_colour))


class EqualToAll(str):
    """A keyword name that claims to equal every parameter name."""

    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


class RaisingKey(str):
    """A keyword name whose comparison fails."""

    def __eq__(self, other):
        raise Boom(f"compared with {other}")

    __hash__ = str.__hash__


class MyInt(int):
    pass


@pytest.fixture
def env():
    """A footer with its own coordinate, a surface it was placed with, and a second one."""
    footer = Footer("x", coord=Coordinate())
    placed, other = Surface(), Surface()
    footer.set_draw_position(3, 4, placed)
    placed.calls.clear()
    return SimpleNamespace(f=footer, p=placed, q=other, c=Coordinate())


def drawn(x, y):
    return [("draw_text", x, y, "x", None, None, None)]


# ---------------------------------------------------------------------------
# Successful binding


PLACEMENTS = {
    "positional": lambda e: e.f.set_draw_position(7, 8, e.q),
    "through the class": lambda e: Footer.set_draw_position(e.f, 7, 8, e.q),
    "mixed": lambda e: e.f.set_draw_position(7, painter=e.q, y=8),
    "mixed, keywords in order": lambda e: e.f.set_draw_position(7, 8, painter=e.q),
    "self by keyword": lambda e: Footer.set_draw_position(self=e.f, x=7, y=8, painter=e.q),
    "self by keyword last": lambda e: Footer.set_draw_position(painter=e.q, y=8, x=7, self=e.f),
    "instance positional, rest by keyword": lambda e: Footer.set_draw_position(
        e.f, y=8, x=7, painter=e.q
    ),
    "str subclass keywords": lambda e: e.f.set_draw_position(
        **{Key("painter"): e.q, Key("x"): 7, Key("y"): 8}
    ),
    # Equal to every name: binds the first parameter still open, which is y.
    "str subclass equal to all": lambda e: e.f.set_draw_position(
        7, **{EqualToAll("anything"): 8, "painter": e.q}
    ),
    "keyword names that are not interned": lambda e: e.f.set_draw_position(
        **{"".join(["pain", "ter"]): e.q, "x": 7, "y": 8}
    ),
    "empty keyword dict": lambda e: e.f.set_draw_position(7, 8, e.q, **{}),
    "argument-tuple call": lambda e: FUNCTION_TYPE.__call__(
        Footer.set_draw_position, e.f, 7, **{"painter": e.q, "y": 8}
    ),
    "argument-tuple call from C": lambda e: call_with_dict(
        Footer.set_draw_position, (e.f,), {"y": 8, "x": 7, "painter": e.q}
    ),
    "argument-tuple call, str subclass key": lambda e: call_with_dict(
        Footer.set_draw_position, (e.f, 7, 8), {Key("painter"): e.q}
    ),
    "vector call with keyword names": lambda e: vectorcall(
        Footer.set_draw_position, (e.f, 7, e.q, 8), ("painter", "y")
    ),
    "vector call with the offset bit": lambda e: vectorcall(
        Footer.set_draw_position, (e.f, 7, 8, e.q), offset=True
    ),
    "vector call with an empty keyword tuple": lambda e: vectorcall(
        Footer.set_draw_position, (e.f, 7, 8, e.q), ()
    ),
}


@pytest.mark.parametrize("call", PLACEMENTS.values(), ids=PLACEMENTS.keys())
def test_set_draw_position_binds(env, call):
    assert call(env) == (7, 8, 1, 2)
    assert env.f.coord.get_xy() == (7, 8)
    assert env.f.painter is env.q
    assert env.q.calls == [("get_text_dimension", "x", None, None)]


@pytest.mark.parametrize("order", list(itertools.permutations(["x", "y", "painter"])))
def test_set_draw_position_keywords_in_any_order(env, order):
    values = {"x": 7, "y": 8, "painter": env.q}
    assert env.f.set_draw_position(**{name: values[name] for name in order}) == (7, 8, 1, 2)
    assert env.f.coord.get_xy() == (7, 8)
    assert env.f.painter is env.q


DRAWS = {
    # (call, which surface draws)
    "remembered": (lambda e: e.f.draw(), "p"),
    "None means remembered": (lambda e: e.f.draw(None), "p"),
    "None by keyword": (lambda e: e.f.draw(painter=None), "p"),
    "given": (lambda e: e.f.draw(e.q), "q"),
    "given by keyword": (lambda e: e.f.draw(painter=e.q), "q"),
    "through the class": (lambda e: Footer.draw(e.f, e.q), "q"),
    "self by keyword": (lambda e: Footer.draw(self=e.f), "p"),
    "self and painter by keyword": (lambda e: Footer.draw(painter=e.q, self=e.f), "q"),
    "instance positional, painter by keyword": (lambda e: Footer.draw(e.f, painter=e.q), "q"),
    "str subclass keyword": (lambda e: e.f.draw(**{Key("painter"): e.q}), "q"),
    "argument-tuple call": (lambda e: FUNCTION_TYPE.__call__(Footer.draw, e.f, painter=e.q), "q"),
    "vector call, self by keyword": (lambda e: vectorcall(Footer.draw, (e.f,), ("self",)), "p"),
}


@pytest.mark.parametrize(("call", "surface"), DRAWS.values(), ids=DRAWS.keys())
def test_draw_binds(env, call, surface):
    assert call(env) is None
    assert getattr(env, surface).calls == drawn(3, 4)
    assert env.f.painter is env.p


COORDINATE_RESULTS = {
    "__init__": None,
    "__repr__": "pos: (5,6), side: Side.NONE, connected: False",
    "get_xy": (5, 6),
}


@pytest.mark.parametrize("by_keyword", [False, True], ids=["positional", "self by keyword"])
@pytest.mark.parametrize("name", COORDINATE_RESULTS)
def test_coordinate_methods_bind_self(name, by_keyword):
    c = Coordinate()
    c.x_pos, c.y_pos = 5, 6
    method = getattr(Coordinate, name)
    assert (method(self=c) if by_keyword else method(c)) == COORDINATE_RESULTS[name]
    assert c.get_xy() == ((0, 0) if name == "__init__" else (5, 6))


# ---------------------------------------------------------------------------
# Count and keyword errors


ERRORS = {
    # Count errors: the instance counts, and so does self.
    "draw() through the class": (
        lambda e: Footer.draw(),
        "draw() takes at least 1 positional argument (0 given)",
        DRAW,
    ),
    "draw(painter=) through the class": (
        lambda e: Footer.draw(painter=e.q),
        "draw() takes at least 1 positional argument (0 given)",
        DRAW,
    ),
    "draw with two": (
        lambda e: e.f.draw(e.q, e.q),
        "draw() takes at most 2 positional arguments (3 given)",
        DRAW,
    ),
    "set_draw_position with two": (
        lambda e: e.f.set_draw_position(1, 2),
        "set_draw_position() takes exactly 4 positional arguments (3 given)",
        PLACE,
    ),
    "set_draw_position with four": (
        lambda e: e.f.set_draw_position(1, 2, e.q, 4),
        "set_draw_position() takes exactly 4 positional arguments (5 given)",
        PLACE,
    ),
    "set_draw_position() through the class": (
        lambda e: Footer.set_draw_position(),
        "set_draw_position() takes exactly 4 positional arguments (0 given)",
        PLACE,
    ),
    "get_xy with one": (
        lambda e: e.c.get_xy(1),
        "get_xy() takes exactly 1 positional argument (2 given)",
        GET_XY,
    ),
    "get_xy() through the class": (
        lambda e: Coordinate.get_xy(),
        "get_xy() takes exactly 1 positional argument (0 given)",
        GET_XY,
    ),
    "__repr__ with two": (
        lambda e: e.c.__repr__(1, 2),
        "__repr__() takes exactly 1 positional argument (3 given)",
        REPR,
    ),
    "__init__ with one through the class": (
        lambda e: Coordinate.__init__(e.c, 1),
        "__init__() takes exactly 1 positional argument (2 given)",
        INIT,
    ),
    # With keywords, the number given is the index of the first required parameter unbound.
    "y unbound after x and painter": (
        lambda e: e.f.set_draw_position(1, painter=e.q),
        "set_draw_position() takes exactly 4 positional arguments (2 given)",
        PLACE,
    ),
    "y unbound, all by keyword": (
        lambda e: e.f.set_draw_position(x=1, painter=e.q),
        "set_draw_position() takes exactly 4 positional arguments (2 given)",
        PLACE,
    ),
    "x unbound": (
        lambda e: e.f.set_draw_position(y=2, painter=e.q),
        "set_draw_position() takes exactly 4 positional arguments (1 given)",
        PLACE,
    ),
    "painter unbound": (
        lambda e: e.f.set_draw_position(y=2, x=1),
        "set_draw_position() takes exactly 4 positional arguments (3 given)",
        PLACE,
    ),
    "self unbound": (
        lambda e: Footer.set_draw_position(x=1, y=2, painter=e.q),
        "set_draw_position() takes exactly 4 positional arguments (0 given)",
        PLACE,
    ),
    # Too many positionals are reported before any keyword is looked at.
    "draw: too many before an unknown keyword": (
        lambda e: e.f.draw(e.q, e.q, colour=1),
        "draw() takes at most 2 positional arguments (3 given)",
        DRAW,
    ),
    "draw: too many before a repeated self": (
        lambda e: Footer.draw(e.f, e.q, e.q, self=e.f),
        "draw() takes at most 2 positional arguments (3 given)",
        DRAW,
    ),
    "set_draw_position: too many before a repeated x": (
        lambda e: e.f.set_draw_position(1, 2, e.q, 4, x=1),
        "set_draw_position() takes exactly 4 positional arguments (5 given)",
        PLACE,
    ),
    # Keyword errors.
    "x twice": (
        lambda e: e.f.set_draw_position(1, 2, e.q, x=3),
        "set_draw_position() got multiple values for keyword argument 'x'",
        PLACE,
    ),
    "self twice on draw": (
        lambda e: e.f.draw(e.q, self=e.f),
        "draw() got multiple values for keyword argument 'self'",
        DRAW,
    ),
    "self twice on get_xy": (
        lambda e: e.c.get_xy(self=e.c),
        "get_xy() got multiple values for keyword argument 'self'",
        GET_XY,
    ),
    "self twice on __init__": (
        lambda e: e.c.__init__(self=e.c),
        "__init__() got multiple values for keyword argument 'self'",
        INIT,
    ),
    "unknown keyword on draw": (
        lambda e: e.f.draw(colour=1),
        "draw() got an unexpected keyword argument 'colour'",
        DRAW,
    ),
    "unknown keyword on __repr__": (
        lambda e: e.c.__repr__(colour=1),
        "__repr__() got an unexpected keyword argument 'colour'",
        REPR,
    ),
    "names compare by case": (
        lambda e: e.f.draw(Painter=e.q),
        "draw() got an unexpected keyword argument 'Painter'",
        DRAW,
    ),
    "a prefix of a name": (
        lambda e: e.f.set_draw_position(1, 2, paint=e.q),
        "set_draw_position() got an unexpected keyword argument 'paint'",
        PLACE,
    ),
    "a longer name": (
        lambda e: e.f.set_draw_position(1, 2, painters=e.q),
        "set_draw_position() got an unexpected keyword argument 'painters'",
        PLACE,
    ),
    "non-ASCII keyword": (
        lambda e: e.f.draw(**{"p\u00e4inter": 1}),
        "draw() got an unexpected keyword argument 'p\u00e4inter'",
        DRAW,
    ),
    "keyword outside the basic plane": (
        lambda e: e.f.draw(**{"\U0001f600": 1}),
        "draw() got an unexpected keyword argument '\U0001f600'",
        DRAW,
    ),
    # An unexpected keyword is reported before a missing required parameter.
    "unknown keyword before missing x, y, painter": (
        lambda e: e.f.set_draw_position(colour=1),
        "set_draw_position() got an unexpected keyword argument 'colour'",
        PLACE,
    ),
    # Keywords are matched one by one in order; the first that fails wins.
    "unknown keyword before a repeated self": (
        lambda e: e.f.draw(colour=1, self=e.f),
        "draw() got an unexpected keyword argument 'colour'",
        DRAW,
    ),
    "repeated self before an unknown keyword": (
        lambda e: e.f.draw(self=e.f, colour=1),
        "draw() got multiple values for keyword argument 'self'",
        DRAW,
    ),
    "str subclass naming a positional": (
        lambda e: e.f.set_draw_position(1, 2, e.q, **{Key("y"): 2}),
        "set_draw_position() got multiple values for keyword argument 'y'",
        PLACE,
    ),
    "str subclass naming nothing": (
        lambda e: e.f.draw(**{Key("colour"): 1}),
        "draw() got an unexpected keyword argument 'colour'",
        DRAW,
    ),
    # A non-str keyword name can reach the binding only through a raw vector call.
    "int keyword name": (
        lambda e: vectorcall(Footer.draw, (e.f, e.q), (1,)),
        "draw() keywords must be strings",
        DRAW,
    ),
    "bytes keyword name after positionals": (
        lambda e: vectorcall(Footer.set_draw_position, (e.f, 1, 2, e.q), (b"painter",)),
        "set_draw_position() keywords must be strings",
        PLACE,
    ),
}


@pytest.mark.parametrize(("call", "message", "where"), ERRORS.values(), ids=ERRORS.keys())
def test_binding_errors(env, call, message, where):
    with pytest.raises(TypeError) as info:
        call(env)
    assert str(info.value) == message
    assert last_entry(info.value) == where
    assert module_entries(info.value) == [where]
    # A refused call never reaches the body.
    assert env.p.calls == env.q.calls == []
    assert env.f.coord.get_xy() == (3, 4)


@pytest.mark.parametrize(
    ("args", "first"),
    [((1, 2), "painter"), ((1, 2, None), "self")],
    ids=["open parameter", "bound parameter"],
)
def test_keyword_comparison_error_propagates(env, args, first):
    # Compared first with the open parameters; with none open, with the bound ones from self.
    with pytest.raises(Boom) as info:
        env.f.set_draw_position(*args, **{RaisingKey("zz"): env.q})
    assert str(info.value) == f"compared with {first}"
    assert module_entries(info.value) == [PLACE]
    assert env.q.calls == []


@pytest.mark.parametrize(
    "call",
    [
        lambda e: FUNCTION_TYPE.__call__(Footer.draw, e.f, **{1: 2}),
        lambda e: FUNCTION_TYPE.__call__(Footer.draw, e.f, **{"painter": e.q, 1: 2}),
        lambda e: call_with_dict(Footer.draw, (e.f,), {1: 2}),
        lambda e: call_with_dict(Footer.set_draw_position, (e.f, 1), {"y": 2, (): e.q}),
    ],
    ids=["call slot", "call slot, str key first", "from C", "from C, str key first"],
)
def test_argument_tuple_call_refuses_non_str_keys(env, call):
    with pytest.raises(TypeError) as info:
        call(env)
    assert str(info.value) == "keywords must be strings"
    assert env.p.calls == env.q.calls == []


# ---------------------------------------------------------------------------
# The exact-int test of x and y

NOTE_SUBCLASS = True
NO_NOTE = False

TYPE_TESTS = {
    "bool x": ((True, 2), "x", "bool", NOTE_SUBCLASS),
    "bool y": ((1, False), "y", "bool", NOTE_SUBCLASS),
    "int subclass x": ((MyInt(1), 2), "x", "MyInt", NOTE_SUBCLASS),
    "str x": (("1", 2), "x", "str", NO_NOTE),
    "float x": ((1.0, 2), "x", "float", NO_NOTE),
    "None x": ((None, 2), "x", "NoneType", NO_NOTE),
    "None y": ((1, None), "y", "NoneType", NO_NOTE),
    "x before y": (("1", True), "x", "str", NO_NOTE),
    "x before y, both bool": ((True, True), "x", "bool", NOTE_SUBCLASS),
}


@pytest.mark.parametrize(
    "by_keyword", [False, True], ids=["positional", "keywords in reverse order"]
)
@pytest.mark.parametrize(
    ("args", "name", "got", "note"), TYPE_TESTS.values(), ids=TYPE_TESTS.keys()
)
def test_type_test(env, args, name, got, note, by_keyword):
    f = Footer("x", coord=Coordinate())
    with pytest.raises(TypeError) as info:
        if by_keyword:
            f.set_draw_position(painter=env.q, y=args[1], x=args[0])
        else:
            f.set_draw_position(*args, env.q)
    exc = info.value
    assert str(exc) == f"Argument '{name}' has incorrect type (expected int, got {got})"
    if note:
        assert len(exc.__notes__) == 1
        assert isinstance(exc.__notes__[0], str) and "PEP 484" in exc.__notes__[0]
    else:
        assert not hasattr(exc, "__notes__")
    # The refusal adds no entry of its own: the innermost frame is this test.
    assert module_entries(exc) == []
    assert last_entry(exc)[1] == __file__
    # Nothing is stored, measured or moved.
    assert f.coord.get_xy() == (0, 0)
    assert "painter" not in vars(f) and (f.width, f.height) == (0, 0)
    assert env.q.calls == []


def test_type_test_through_the_class(env):
    with pytest.raises(TypeError) as info:
        Footer.set_draw_position(env.f, True, 2, env.q)
    assert str(info.value) == "Argument 'x' has incorrect type (expected int, got bool)"
    assert len(info.value.__notes__) == 1
    assert module_entries(info.value) == []


def test_count_error_comes_before_the_type_test(env):
    with pytest.raises(TypeError) as info:
        env.f.set_draw_position(True, 2)
    assert str(info.value) == "set_draw_position() takes exactly 4 positional arguments (3 given)"
    assert not hasattr(info.value, "__notes__")
    assert last_entry(info.value) == PLACE


# ---------------------------------------------------------------------------
# Defaults are fixed in the binding


def test_replacing_defaults_does_not_change_calls(env):
    saved = Footer.draw.__defaults__, Footer.draw.__kwdefaults__
    try:
        Footer.draw.__defaults__ = (5,)
        Footer.draw.__kwdefaults__ = {"painter": 5}
        assert inspect.signature(Footer.draw).parameters["painter"].default == 5
        env.f.draw()
        assert env.p.calls == drawn(3, 4)
        Footer.draw.__defaults__ = None
        env.f.draw()
        assert env.p.calls == drawn(3, 4) * 2
    finally:
        Footer.draw.__defaults__, Footer.draw.__kwdefaults__ = saved
    assert Footer.draw.__defaults__ == (None,)


def test_self_is_any_object():
    # The instance is bound to self whatever its type; the body reads its attributes.
    assert Coordinate.get_xy(SimpleNamespace(x_pos=1, y_pos=2)) == (1, 2)
    assert Coordinate.get_xy(self=SimpleNamespace(x_pos="a", y_pos=None)) == ("a", None)
