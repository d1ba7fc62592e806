"""The coordinate record: construction, text form, position pair, and the class itself."""

from __future__ import annotations

import builtins
import sys
from types import SimpleNamespace

import pytest
from conftest import Boom, last_entry, module_entries

import korvane.coordinate
from korvane.coordinate import Coordinate, Side

INIT = "korvane.coordinate.Coordinate.__init__"
REPR = "korvane.coordinate.Coordinate.__repr__"
GET_XY = "korvane.coordinate.Coordinate.get_xy"
FILE = "korvane/coordinate"
NEW = "pos: (0,0), side: Side.NONE, connected: False"


def coordinate(x_pos=0, y_pos=0, side=Side.NONE, connected=False) -> Coordinate:
    c = Coordinate()
    c.x_pos, c.y_pos, c.side, c.connected = x_pos, y_pos, side, connected
    return c


class Text:
    """Formats as the text it was given, whatever format is asked for."""

    def __init__(self, text):
        self.text = text

    def __format__(self, spec):
        return self.text


class FormatFails:
    def __format__(self, spec):
        raise Boom("cannot format")


class Plain(str):
    pass


class TaggedInt(int):
    def __format__(self, spec):
        return "tagged int"


class TaggedStr(str):
    def __format__(self, spec):
        return "tagged str"


class TaggedFloat(float):
    def __format__(self, spec):
        return "tagged float"


# ---------------------------------------------------------------------------
# Construction


def test_new_coordinate():
    c = Coordinate()
    assert list(vars(c).items()) == [
        ("x_pos", 0),
        ("y_pos", 0),
        ("side", Side.NONE),
        ("connected", False),
    ]
    assert type(c.x_pos) is int and type(c.y_pos) is int
    assert c.side is Side.NONE and c.connected is False
    assert c.get_xy() == (0, 0)


def test_init_resets_an_existing_coordinate():
    c = coordinate(3, 4, Side.TOP, True)
    c.extra = "kept"
    assert c.__init__() is None
    assert list(vars(c).items()) == [
        ("x_pos", 0),
        ("y_pos", 0),
        ("side", Side.NONE),
        ("connected", False),
        ("extra", "kept"),
    ]


def init_after_own_attribute(cls):
    class Sub(cls):
        def __init__(self):
            self.first = 1
            super().__init__()

    return Sub()


def init_after_deletions(cls):
    c = cls()
    c.extra = 5
    del c.x_pos, c.side
    c.__init__()
    return c


def init_of_a_bare_instance(cls):
    c = object.__new__(cls)
    cls.__init__(c)
    return c


@pytest.mark.parametrize(
    "make", [init_after_own_attribute, init_after_deletions, init_of_a_bare_instance]
)
def test_init_over_what_the_instance_already_holds(make):
    """__init__ stores at once only into an instance that holds no attribute yet; over
    anything else its four stores go one by one, and the attributes and their order are
    plain Python's."""
    import korvane_behaviour_twin.coordinate as twin

    for _ in range(3):  # the caches have learnt the class
        built, plain = make(Coordinate), make(twin.Coordinate)
        assert [(k, repr(v)) for k, v in vars(built).items()] == [
            (k, repr(v)) for k, v in vars(plain).items()
        ]


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: Coordinate(5), "__init__() takes exactly 1 positional argument (2 given)"),
        (lambda: Coordinate(5, 6), "__init__() takes exactly 1 positional argument (3 given)"),
        (lambda: Coordinate(x_pos=5), "__init__() got an unexpected keyword argument 'x_pos'"),
    ],
    ids=["one position", "two positions", "position by keyword"],
)
def test_constructor_takes_no_arguments(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert last_entry(info.value) == (INIT, FILE, 18)


@pytest.fixture
def side_global():
    """Lets a test change the module global Side; puts the globals back afterwards, in order."""
    saved = dict(vars(korvane.coordinate))
    try:
        yield
    finally:
        namespace = vars(korvane.coordinate)
        namespace.clear()
        namespace.update(saved)
        if hasattr(builtins, "Side"):
            del builtins.Side


def test_init_without_side_global(side_global):
    c = coordinate(7, 8, "a side", "a flag")
    del korvane.coordinate.Side
    with pytest.raises(NameError) as info:
        c.__init__()
    assert str(info.value) == "name 'Side' is not defined"
    assert last_entry(info.value) == (INIT, FILE, 21)
    # No rollback: the position was reset before the lookup failed.
    assert list(vars(c).items()) == [
        ("x_pos", 0),
        ("y_pos", 0),
        ("side", "a side"),
        ("connected", "a flag"),
    ]
    with pytest.raises(NameError):
        Coordinate()


def test_side_looked_up_at_each_construction(side_global):
    before = Coordinate()
    korvane.coordinate.Side = SimpleNamespace(NONE="replaced")
    assert Coordinate().side == "replaced"
    assert before.side is Side.NONE
    # Missing from the module, the name falls back to the builtins.
    del korvane.coordinate.Side
    builtins.Side = SimpleNamespace(NONE="built in")
    assert Coordinate().side == "built in"


def test_side_without_none_member(side_global):
    korvane.coordinate.Side = SimpleNamespace(TOP="TOP")
    with pytest.raises(AttributeError) as info:
        Coordinate()
    assert str(info.value) == "'types.SimpleNamespace' object has no attribute 'NONE'"
    assert last_entry(info.value) == (INIT, FILE, 21)


class RefusesOne(Coordinate):
    """Refuses to store the attribute named by `refused`."""

    refused = None

    def __setattr__(self, name, value):
        if name == type(self).refused:
            raise Boom(name)
        super().__setattr__(name, value)


@pytest.mark.parametrize(
    ("name", "line", "stored"),
    [
        ("x_pos", 19, []),
        ("y_pos", 20, ["x_pos"]),
        ("side", 21, ["x_pos", "y_pos"]),
        ("connected", 22, ["x_pos", "y_pos", "side"]),
    ],
)
def test_init_store_fails(name, line, stored):
    cls = type("Refuses", (RefusesOne,), {"refused": name})
    with pytest.raises(Boom) as info:
        cls()
    assert str(info.value) == name
    # The method's entry, then the frame of the failing __setattr__.
    assert module_entries(info.value) == [(INIT, FILE, line)]
    assert last_entry(info.value)[0] == "__setattr__"


def test_init_stores_through_the_type():
    stores = []

    class Recording(Coordinate):
        def __setattr__(self, name, value):
            stores.append((name, value))
            super().__setattr__(name, value)

    Recording()
    assert stores == [("x_pos", 0), ("y_pos", 0), ("side", Side.NONE), ("connected", False)]


# ---------------------------------------------------------------------------
# Text form

TEXTS = {
    "new": (coordinate(), NEW),
    "changed": (
        coordinate(10, -5, Side.LEFT, True),
        "pos: (10,-5), side: Side.LEFT, connected: True",
    ),
    "big ints": (coordinate(2**100, -(2**70)), f"pos: ({2**100},{-(2**70)})" + NEW[10:]),
    "ints at the edges of 64 bits": (
        coordinate(2**63 - 1, -(2**63), 2**63, -(2**63) - 1),
        f"pos: ({2**63 - 1},{-(2**63)}), side: {2**63}, connected: {-(2**63) - 1}",
    ),
    "zero and minus one": (
        coordinate(0, -1, -10, 10**18),
        "pos: (0,-1), side: -10, connected: " + str(10**18),
    ),
    "floats": (coordinate(1.5, -0.0), "pos: (1.5,-0.0), side: Side.NONE, connected: False"),
    "large and odd floats": (
        coordinate(1e100, float("inf"), float("nan"), 0.1),
        "pos: (1e+100,inf), side: nan, connected: 0.1",
    ),
    "str without quotes": (
        coordinate("left", "", "a'b", "x"),
        "pos: (left,), side: a'b, connected: x",
    ),
    "str of width 2": (coordinate("\u00e9t\u00e9", 1), "pos: (\u00e9t\u00e9,1)" + NEW[10:]),
    "str of width 2 and 3 bytes": (coordinate("\u20ac5", 1), "pos: (\u20ac5,1)" + NEW[10:]),
    "str of width 4": (coordinate(1, "a\U0001f600b"), "pos: (1,a\U0001f600b)" + NEW[10:]),
    "widths mixed": (
        coordinate("\u00e9", "\u20ac", "\U0001f600", "\u00e9\u20ac\U0001f600"),
        "pos: (\u00e9,\u20ac), side: \U0001f600, connected: \u00e9\u20ac\U0001f600",
    ),
    "wide str then ascii": (
        coordinate("\U0001f600", 2, Side.TOP, False),
        "pos: (\U0001f600,2), side: Side.TOP, connected: False",
    ),
    "None": (coordinate(None, None, None, None), "pos: (None,None), side: None, connected: None"),
    "Side members anywhere": (
        coordinate(Side.RIGHT, Side.BOTTOM, Side.TOP, Side.NONE),
        "pos: (Side.RIGHT,Side.BOTTOM), side: Side.TOP, connected: Side.NONE",
    ),
    "bools": (coordinate(True, False), "pos: (True,False), side: Side.NONE, connected: False"),
    "own __format__": (
        coordinate(Text("<x>"), Text(""), Text("\U0001f600"), Text("yes")),
        "pos: (<x>,), side: \U0001f600, connected: yes",
    ),
    # A str subclass keeps its characters apart from the object, a str's own do not.
    "__format__ gives a str subclass": (
        coordinate(Text(Plain("ab")), 1, Text(Plain("\u00e9")), Text(Plain("0"))),
        "pos: (ab,1), side: \u00e9, connected: 0",
    ),
    "subclasses format themselves": (
        coordinate(TaggedInt(1), TaggedStr("s"), TaggedFloat(1.5)),
        "pos: (tagged int,tagged str), side: tagged float, connected: False",
    ),
    "containers": (
        coordinate((1, 2), [3], {"k": "v"}),
        "pos: ((1, 2),[3]), side: {'k': 'v'}, connected: False",
    ),
}


@pytest.mark.parametrize(("c", "text"), TEXTS.values(), ids=TEXTS.keys())
def test_text_form(c, text):
    assert repr(c) == text
    assert str(c) == text
    assert format(c, "") == text
    assert f"{c}" == text
    assert len(text) == 29 + sum(len(format(v, "")) for v in vars(c).values())


@pytest.mark.parametrize(
    ("value", "error"),
    [(FormatFails(), Boom), (Text(5), TypeError), (Text(b"bytes"), TypeError)],
    ids=["__format__ raises", "__format__ returns an int", "__format__ returns bytes"],
)
@pytest.mark.parametrize("attribute", ["x_pos", "y_pos", "side", "connected"])
def test_text_form_format_fails(value, error, attribute):
    """The error of a value's __format__, or the host's for a result that is no str, as
    plain Python's text form raises it (the host's wording changes between versions)."""
    import korvane_behaviour_twin.coordinate as twin

    c, plain = Coordinate(), twin.Coordinate()
    setattr(c, attribute, value)
    setattr(plain, attribute, value)
    with pytest.raises(error) as expected:
        repr(plain)
    with pytest.raises(error) as info:
        repr(c)
    assert str(info.value) == str(expected.value)
    assert module_entries(info.value) == [(REPR, FILE, 25)]
    if error is TypeError:
        assert last_entry(info.value) == (REPR, FILE, 25)


class Recorder(Coordinate):
    """Records each attribute read; its values record when they are rendered."""

    def __init__(self, log):
        super().__init__()
        self.__dict__["log"] = log

    def __getattribute__(self, name):
        if name != "__dict__":
            object.__getattribute__(self, "__dict__")["log"].append(("read", name))
        return object.__getattribute__(self, name)


class Rendered:
    def __init__(self, log, text):
        self.log, self.text = log, text

    def __format__(self, spec):
        self.log.append(("render", self.text))
        return self.text


def recorder(missing=None):
    log = []
    c = Recorder(log)
    for name in ("x_pos", "y_pos", "side", "connected"):
        c.__dict__[name] = Rendered(log, name[0])
    if missing:
        del c.__dict__[missing]
    log.clear()
    return c, log


def test_text_form_reads_and_renders_in_turn():
    c, log = recorder()
    assert repr(c) == "pos: (x,y), side: s, connected: c"
    assert log == [
        ("read", "x_pos"),
        ("render", "x"),
        ("read", "y_pos"),
        ("render", "y"),
        ("read", "side"),
        ("render", "s"),
        ("read", "connected"),
        ("render", "c"),
    ]


def test_text_form_stops_at_the_missing_attribute():
    c, log = recorder(missing="side")
    with pytest.raises(AttributeError) as info:
        repr(c)
    assert str(info.value) == "'Recorder' object has no attribute 'side'"
    assert module_entries(info.value) == [(REPR, FILE, 25)]
    assert log == [
        ("read", "x_pos"),
        ("render", "x"),
        ("read", "y_pos"),
        ("render", "y"),
        ("read", "side"),
    ]


def test_text_form_stops_at_the_failing_value():
    log = []
    c = Coordinate()
    c.x_pos = Rendered(log, "x")
    c.y_pos = FormatFails()
    c.side = Rendered(log, "s")
    with pytest.raises(Boom):
        repr(c)
    assert log == [("render", "x")]


@pytest.mark.parametrize("attribute", ["x_pos", "y_pos", "side", "connected"])
def test_text_form_missing_attribute(attribute):
    c = Coordinate()
    delattr(c, attribute)
    with pytest.raises(AttributeError) as info:
        repr(c)
    assert str(info.value) == f"'Coordinate' object has no attribute '{attribute}'"
    assert last_entry(info.value) == (REPR, FILE, 25)
    if attribute in ("side", "connected"):
        assert c.get_xy() == (0, 0)


# ---------------------------------------------------------------------------
# Position pair


def test_get_xy_returns_the_very_objects():
    x, y = object(), [1]
    c = coordinate(x, y)
    pair = c.get_xy()
    assert type(pair) is tuple and len(pair) == 2
    assert pair[0] is x and pair[1] is y
    c.x_pos, c.y_pos = 3, 4
    assert c.get_xy() == (3, 4)


@pytest.mark.parametrize("attribute", ["x_pos", "y_pos"])
def test_get_xy_missing_attribute(attribute):
    c = Coordinate()
    delattr(c, attribute)
    with pytest.raises(AttributeError) as info:
        c.get_xy()
    assert str(info.value) == f"'Coordinate' object has no attribute '{attribute}'"
    assert last_entry(info.value) == (GET_XY, FILE, 28)


def test_get_xy_reads_x_then_y():
    c, log = recorder()
    Coordinate.get_xy(c)
    assert log == [("read", "x_pos"), ("read", "y_pos")]
    c, log = recorder(missing="x_pos")
    with pytest.raises(AttributeError):
        Coordinate.get_xy(c)
    assert log == [("read", "x_pos")]


# ---------------------------------------------------------------------------
# The class


def test_class():
    assert Coordinate.__name__ == Coordinate.__qualname__ == "Coordinate"
    assert Coordinate.__module__ == "korvane.coordinate"
    assert Coordinate.__doc__ is None
    assert type(Coordinate) is type and Coordinate.__bases__ == (object,)
    # Pickling an instance makes the host cache __slotnames__ on the class; that is not ours.
    # From 3.13 on, a class statement also stores its first line and the names that its
    # methods assign.
    compiler_keys = sys.version_info >= (3, 13)
    first_line = ["__firstlineno__"] if compiler_keys else []
    static_attributes = ["__static_attributes__"] if compiler_keys else []
    assert [name for name in vars(Coordinate) if name != "__slotnames__"] == [
        "__module__",
        *first_line,
        "__annotations__",
        "__init__",
        "__repr__",
        "get_xy",
        *static_attributes,
        "__dict__",
        "__weakref__",
        "__doc__",
    ]
    assert list(Coordinate.__annotations__.items()) == [
        ("x_pos", "int"),
        ("y_pos", "int"),
        ("side", "Side"),
        ("connected", "bool"),
    ]
    assert korvane.coordinate.Coordinate is Coordinate
    assert korvane.coordinate.__test__ == {} and type(korvane.coordinate.__test__) is dict


@pytest.mark.parametrize("attribute", ["x_pos", "y_pos", "side", "connected"])
def test_attributes_exist_only_on_instances(attribute):
    with pytest.raises(AttributeError) as info:
        getattr(Coordinate, attribute)
    assert str(info.value) == f"type object 'Coordinate' has no attribute '{attribute}'"


def test_equality_and_hash_by_identity():
    a, b = Coordinate(), Coordinate()
    assert a == a and a != b and not (a == b)
    assert hash(a) == hash(a) and {a: 1, b: 2}[a] == 1 and len({a, b}) == 2
    with pytest.raises(TypeError):
        a < b  # noqa: B015
    assert Coordinate.__eq__ is object.__eq__ and Coordinate.__hash__ is object.__hash__
    assert Coordinate.__str__ is object.__str__
