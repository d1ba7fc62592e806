"""Random calls of every method: random arguments, keywords, instances and surfaces.

Each example calls one method through one of four ways in (the class's function, a bound
method, the call slot with a keyword dictionary, or a raw vector call whose keyword names
may repeat or not be strings) with random positional and keyword arguments. Whatever
happens must be a result that fits the arguments, or an exception in one of the forms the
modules and the host raise for such calls, or the exception that a surface or a value
raised on purpose. Anything else, a SystemError above all, fails.

`pytest --hypothesis-show-statistics` reports the number of examples tried.
"""

from __future__ import annotations

import re
from types import SimpleNamespace

from conftest import Boom, vectorcall
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer

FUZZ = settings(
    max_examples=300,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

PARAMETERS = {
    "__init__": ("self",),
    "__repr__": ("self",),
    "get_xy": ("self",),
    "set_draw_position": ("self", "x", "y", "painter"),
    "draw": ("self", "painter"),
}
METHODS = {
    "__init__": Coordinate.__init__,
    "__repr__": Coordinate.__repr__,
    "get_xy": Coordinate.get_xy,
    "set_draw_position": Footer.set_draw_position,
    "draw": Footer.draw,
}


class Text(str):
    """A str subclass, as a value and as a keyword name."""


class Number(int):
    """An int subclass, refused by the exact-int test (with the note)."""


class Unformattable:
    def __format__(self, spec):
        raise Boom("format")


class FormatsAsText:
    """Formats as a str subclass (whose characters live apart from the object)."""

    def __init__(self, text):
        self.text = text

    def __format__(self, spec):
        return Text(self.text)


class Surface:
    """Measures with `measure` (a value, or a callable made anew each time) and records
    the text it draws; `raising` makes drawing fail. Its own: the fuzzed cases choose all
    three, and compare what it drew with plain Python's."""

    def __init__(self, measure, raising=False):
        self.measure = measure
        self.raising = raising
        self.drawn = []

    def get_text_dimension(self, name, font, font_size):
        return self.measure() if callable(self.measure) else self.measure

    def draw_text(self, x, y, name, font, font_size, font_colour):
        if self.raising:
            raise Boom("draw_text")
        self.drawn.append((x, y, name, font, font_size, font_colour))
        return "ignored"


def generator(items, fail_after=None):
    def make():
        for i, item in enumerate(items):
            if i == fail_after:
                raise Boom("iterator")
            yield item

    return make


# --- strategies -------------------------------------------------------------------------


def mostly(usual, other):
    """`usual` three times in four (a plain one_of would weigh each of their branches)."""
    return st.sampled_from([usual, usual, usual, other]).flatmap(lambda strategy: strategy)


scalars = st.one_of(
    st.integers(-5, 5),
    st.integers(),
    st.integers(min_value=-(2**300), max_value=2**300),
    st.booleans(),
    st.floats(),
    st.none(),
    st.text(max_size=4),
    st.text(max_size=4).map(Text),
    st.integers(-5, 5).map(Number),
    st.just(Side.LEFT),
    st.builds(Unformattable),
    st.text(max_size=4).map(FormatsAsText),
    st.just(10**5000),  # too long for the host to render
)
items = st.lists(scalars, max_size=4)
measurements = st.one_of(
    items.map(tuple),
    items,
    st.tuples(items, st.one_of(st.none(), st.integers(0, 3))).map(lambda t: generator(*t)),
    scalars,
)
surfaces = st.one_of(
    st.builds(Surface, measurements, st.booleans()),
    st.builds(SimpleNamespace),  # no surface methods at all
    st.none(),
)
coordinates = st.builds(
    lambda x, y, side, connected: _coordinate(x, y, side, connected),
    scalars,
    scalars,
    st.one_of(st.sampled_from(Side), scalars),
    scalars,
)


def _coordinate(x, y, side, connected):
    c = Coordinate()
    c.x_pos, c.y_pos, c.side, c.connected = x, y, side, connected
    return c


footers = st.builds(
    lambda name, font, size, colour, coord, painter: _footer(
        name, font, size, colour, coord, painter
    ),
    scalars,
    scalars,
    scalars,
    scalars,
    mostly(
        coordinates, st.one_of(st.none(), st.builds(SimpleNamespace, x_pos=scalars, y_pos=scalars))
    ),
    st.one_of(st.just(None), surfaces),
)


def _footer(name, font, size, colour, coord, painter):
    f = Footer(name, font, size, colour, coord)
    if painter is not None:
        f.painter = painter
    return f


arguments = st.one_of(scalars, surfaces, coordinates, footers)
ALL_NAMES = sorted({name for names in PARAMETERS.values() for name in names})
keyword_names = st.one_of(
    st.sampled_from(ALL_NAMES),  # interned: matched by identity
    st.sampled_from(ALL_NAMES).map(lambda s: "".join(list(s))),  # equal, not interned
    st.sampled_from(ALL_NAMES).map(Text),  # a str subclass equal to a name
    st.sampled_from(["colour", "x_pos", "Painter", "paint", "selff", ""]),
    st.text(max_size=6),
    st.text(max_size=6).map(Text),
)
# Keyword names that only the call slot and a raw vector call can pass.
odd_keyword_names = st.one_of(keyword_names, st.integers(0, 3), st.none())
CONVENTIONS = ["function", "bound", "call slot", "vector call"]
ODD_CONVENTIONS = ("call slot", "vector call")


# --- calling ----------------------------------------------------------------------------


def vector_call(fn, args, keywords):
    """PyObject_Vectorcall(fn, args + values, len(args), names): names may repeat."""
    names = tuple(name for name, _ in keywords)
    return vectorcall(fn, (*args, *(value for _, value in keywords)), names or None)


def call(method, convention, args, keywords):
    fn = METHODS[method]
    kwargs = dict(keywords)
    if convention == "function":
        return fn(*args, **kwargs)
    if convention == "bound":
        return getattr(args[0], method)(*args[1:], **kwargs)
    if convention == "call slot":
        return type(fn).__call__(fn, *args, **kwargs)
    return vector_call(fn, args, keywords)


# --- what may come out ------------------------------------------------------------------

COUNT = re.compile(
    r"(?P<name>\w+)\(\) takes (?P<how>exactly|at least|at most) (?P<n>\d+) "
    r"positional argument(?P<s>s?) \((?P<given>\d+) given\)"
)
MULTIPLE = re.compile(
    r"(?P<name>\w+)\(\) got multiple values for keyword argument '(?P<kw>.*)'", re.DOTALL
)
UNEXPECTED = re.compile(
    r"(?P<name>\w+)\(\) got an unexpected keyword argument '(?P<kw>.*)'", re.DOTALL
)
NOT_STRINGS = re.compile(r"(?:(?P<name>\w+)\(\) )?keywords must be strings")
TYPE_TEST = re.compile(
    r"Argument '(?P<arg>x|y)' has incorrect type \(expected int, got (?P<got>.+)\)"
)
NOT_ITERABLE = re.compile(r"'.+' object is not iterable")
NO_ATTRIBUTE = re.compile(r".*has no attribute '\w+'.*", re.DOTALL)
TOO_MANY = re.compile(r"too many values to unpack \(expected 2\)")
TOO_FEW = re.compile(r"need more than (0 values|1 value) to unpack")
FORMS = [COUNT, MULTIPLE, UNEXPECTED, NOT_STRINGS, TYPE_TEST, NOT_ITERABLE, TOO_MANY, TOO_FEW]
HEAP_TYPE = 1 << 9
NOTE = "This argument check is stricter than the typing rules of PEP 484"

# The counts each method states: (how, number) by the number given.
STATED = {
    "set_draw_position": lambda given: ("exactly", 4),
    "draw": lambda given: ("at least", 1) if given < 1 else ("at most", 2),
}


def type_name(cls):
    """The host's own name of a type: its name for classes made at run time, and for
    static types the name they were defined with (which carries the module's, outside
    builtins)."""
    if cls.__flags__ & HEAP_TYPE or cls.__module__ == "builtins":
        return cls.__name__
    return f"{cls.__module__}.{cls.__name__}"


def check_binding_error(method, exc):
    """A binding error of `method`, in one of the forms of the binding."""
    message = str(exc)
    params = PARAMETERS[method]
    if m := COUNT.fullmatch(message):
        assert m["name"] == method
        how, n = STATED.get(method, lambda given: ("exactly", 1))(int(m["given"]))
        given = int(m["given"])
        assert (m["how"], int(m["n"])) == (how, n)
        assert {"exactly": given != n, "at least": given < n, "at most": given > n}[how]
        assert m["s"] == ("" if n == 1 else "s")
        return True
    if m := MULTIPLE.fullmatch(message):
        assert m["name"] == method and m["kw"] in params, message
        return True
    if m := UNEXPECTED.fullmatch(message):
        assert m["name"] == method and m["kw"] not in params, message
        return True
    if m := NOT_STRINGS.fullmatch(message):
        assert m["name"] in (None, method), message
        return True
    return False


def check(method, convention, args, keywords):
    """Calls `method` and checks the outcome; returns the result or the exception."""
    try:
        result = call(method, convention, args, keywords)
    except TypeError as exc:
        message = str(exc)
        if check_binding_error(method, exc):
            return exc
        if m := TYPE_TEST.fullmatch(message):
            # x is tested before y; bool and other int subclasses get the note.
            v = bound_values(method, args, keywords)
            refused = "x" if type(v["x"]) is not int else "y"
            assert (m["arg"], m["got"]) == (refused, type_name(type(v[refused])))
            notes = getattr(exc, "__notes__", [])
            assert len(notes) == isinstance(v[refused], int), notes
            assert all(note.startswith(NOTE) for note in notes)
            return exc
        assert NOT_ITERABLE.fullmatch(message), message
        assert method == "set_draw_position"
        return exc
    except ValueError as exc:
        if method == "__repr__":  # the host's limit on rendering a huge int
            assert str(exc).startswith("Exceeds the limit (4300 digits)"), str(exc)
            return exc
        assert method == "set_draw_position"
        assert TOO_MANY.fullmatch(str(exc)) or TOO_FEW.fullmatch(str(exc)), str(exc)
        return exc
    except AttributeError as exc:
        assert NO_ATTRIBUTE.fullmatch(str(exc)), str(exc)
        return exc
    except Boom as exc:
        return exc
    return result


def bound_values(method, args, keywords):
    """The parameter values of a call that bound without error: positionals in order, then
    each keyword to the parameter it equals; draw's painter defaults to None."""
    params = PARAMETERS[method]
    values = dict(zip(params, args, strict=False))
    for name, value in keywords:
        values[next(p for p in params if p == name)] = value
    if method == "draw":
        values.setdefault("painter", None)
    return values


def check_result(method, args, keywords, result):
    """What a successful call returned and changed."""
    v = bound_values(method, args, keywords)
    self = v["self"]
    if method == "__init__":
        assert result is None
        assert (self.x_pos, self.y_pos, self.side, self.connected) == (0, 0, Side.NONE, False)
    elif method == "__repr__":
        parts = [format(getattr(self, a), "") for a in ("x_pos", "y_pos", "side", "connected")]
        assert result == "pos: ({},{}), side: {}, connected: {}".format(*parts)
    elif method == "get_xy":
        assert result[0] is self.x_pos and result[1] is self.y_pos and len(result) == 2
    elif method == "set_draw_position":
        assert type(v["x"]) is int and type(v["y"]) is int
        assert self.painter is v["painter"]
        assert self.coord.x_pos is v["x"] and self.coord.y_pos is v["y"]
        expected = (self.coord.x_pos, self.coord.y_pos, self.width, self.height)
        assert len(result) == 4 and all(a is b for a, b in zip(result, expected, strict=True))
    else:
        assert result is None
        surface = v["painter"] if v["painter"] is not None else self.painter
        c = self.coord
        drawn = (c.x_pos, c.y_pos, self.name, self.font, self.font_size, self.font_colour)
        assert surface.drawn[-1] == drawn


def keyword_list(names):
    return st.lists(st.tuples(names, arguments), max_size=4)


# Values that pass the binding and the type test more often than not.
ints = st.one_of(st.integers(), st.integers(min_value=-(2**100), max_value=2**100))
pairs = st.lists(scalars, min_size=2, max_size=2)
fitting_surfaces = st.builds(
    Surface, st.one_of(pairs.map(tuple), pairs, pairs.map(generator)), st.booleans()
)
FITTING = {
    "x": mostly(ints, scalars),
    "y": mostly(ints, scalars),
    "painter": mostly(fitting_surfaces, surfaces),
}
name_forms = st.sampled_from([str, lambda s: "".join(list(s)), Text])


@st.composite
def fitting_calls(draw, method, instances):
    """A call that names every parameter once: the first ones positionally, the others
    by keyword in any order and in any form of name; an optional one may be left out."""
    params = PARAMETERS[method]
    values = [draw(instances)] + [draw(FITTING[p]) for p in params[1:]]
    if method == "draw" and draw(st.booleans()):
        values.pop()
    given = draw(st.integers(0, len(values)))
    named = draw(st.permutations(range(given, len(values))))
    keywords = [(draw(name_forms)(params[i]), values[i]) for i in named]
    return draw(st.sampled_from(CONVENTIONS)), values[:given], keywords


def calls(method, instances):
    """(convention, args, keywords): the instance is usually the first positional, or
    given as self= among the keywords, or missing."""
    return fitting_calls(method, instances) | st.tuples(
        st.sampled_from(CONVENTIONS),
        st.one_of(
            st.tuples(instances, st.lists(arguments, max_size=4)).map(lambda t: [t[0], *t[1]]),
            st.lists(arguments, max_size=3),
        ),
    ).flatmap(
        lambda t: st.tuples(
            st.just(t[0]),
            st.just(t[1]),
            keyword_list(odd_keyword_names if t[0] in ODD_CONVENTIONS else keyword_names),
        )
    )


OWNER = {"set_draw_position": Footer, "draw": Footer}


def run(method, convention, args, keywords):
    # A bound method is read from an instance of the method's own class.
    if convention == "bound" and not (args and isinstance(args[0], OWNER.get(method, Coordinate))):
        convention = "function"
    outcome = check(method, convention, args, keywords)
    if isinstance(outcome, BaseException):
        form = next((p.pattern[:24] for p in FORMS if p.fullmatch(str(outcome))), str(outcome)[:24])
        event(f"{type(outcome).__name__}: {form}")
    else:
        event("result")
        check_result(method, args, keywords, outcome)


@FUZZ
@given(calls("__init__", coordinates))
def test_coordinate_init(case):
    run("__init__", *case)


@FUZZ
@given(calls("__repr__", coordinates))
def test_coordinate_repr(case):
    run("__repr__", *case)


@FUZZ
@given(calls("get_xy", coordinates))
def test_coordinate_get_xy(case):
    run("get_xy", *case)


@FUZZ
@given(calls("set_draw_position", footers))
def test_footer_set_draw_position(case):
    run("set_draw_position", *case)


@FUZZ
@given(calls("draw", footers))
def test_footer_draw(case):
    run("draw", *case)


FIELDS = ("name", "font", "font_size", "font_colour", "coord")
field_names = mostly(
    st.sampled_from(FIELDS[1:]).flatmap(lambda n: name_forms.map(lambda form: form(n))),
    st.sampled_from(["name", "self", "colour", "fonts", ""]),
)


def construction(cls, way, args, keywords):
    """What calling `cls` gives: its attributes in order (the shared default coordinate named
    as such), or the exception's type and message."""
    try:
        if way == "call":
            f = cls(*args, **dict(keywords))
        else:  # a raw vector call, whose keyword names may repeat
            f = vectorcall(cls, [*args, *(v for _, v in keywords)], tuple(k for k, _ in keywords))
    except Exception as e:
        return type(e).__name__, str(e)
    return [(k, "default" if v is cls.coord else v) for k, v in vars(f).items()]


@FUZZ
@given(
    mostly(st.lists(scalars, min_size=1, max_size=6), st.just([])),
    st.lists(st.tuples(field_names, scalars), max_size=4),
    st.sampled_from(["call", "vector call"]),
)
def test_footer_construction_as_the_plain_source(args, keywords, way):
    """A footer made from random arguments and keyword names has the attributes, or raises
    the error, that the plain source's gives."""
    import korvane_plain.footer

    ours = construction(Footer, way, args, keywords)
    event("made" if isinstance(ours, list) else ours[0])
    assert ours == construction(korvane_plain.footer.Footer, way, args, keywords)
