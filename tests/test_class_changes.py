"""Changes made after the methods have run many times take effect at once.

The methods remember, per attribute name, where the instances of the last class seen keep
the attribute, which function a surface's class provides, and which class `Coordinate` and
`Footer` construct with. These tests warm every path up first, then change a class, an
instance or a module global, and check that the next call behaves as the ordinary
attribute protocol says: descriptors, __setattr__ and __getattr__ added later, class
attributes that become descriptors, instances with their own dictionary, instances that
change class, and surfaces whose methods are replaced or hidden.
"""

from __future__ import annotations

import builtins
import enum
import functools
import json

import pytest
from conftest import PROGRAMS, run_installed

import korvane.coordinate
import korvane.footer
from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer

WARM = 64


def warm(call, times=WARM):
    for _ in range(times):
        result = call()
    return result


# Its own, not the shared one: its methods are lent to classes of other layouts
# (SURFACE_METHODS below), so its measurement is a constant, not an instance attribute.
class Surface:
    def __init__(self):
        self.drawn = []

    def get_text_dimension(self, name, font, font_size):
        return (40, 12)

    def draw_text(self, *args):
        self.drawn.append(args)


@pytest.fixture
def placed():
    footer = Footer("Page 1", "Sans", 12, "red", coord=Coordinate())
    surface = Surface()
    warm(lambda: footer.set_draw_position(3, 4, surface))
    warm(footer.draw)
    warm(lambda: footer.draw(surface))
    surface.drawn.clear()
    return footer, surface


def test_instance_dictionary_order_and_values():
    c = warm(Coordinate)
    assert list(c.__dict__.items()) == [
        ("x_pos", 0),
        ("y_pos", 0),
        ("side", Side.NONE),
        ("connected", False),
    ]
    f = Footer("n", coord=c)
    warm(lambda: f.set_draw_position(5, 6, Surface()))
    assert list(f.__dict__)[-3:] == ["painter", "width", "height"]
    assert (c.__dict__["x_pos"], c.__dict__["y_pos"]) == (5, 6)


def test_deleted_and_restored_attributes():
    c = warm(Coordinate)
    c.x_pos, c.y_pos = 1, 2
    warm(c.get_xy)
    del c.y_pos
    with pytest.raises(AttributeError, match="y_pos"):
        c.get_xy()
    c.y_pos = 7
    assert c.get_xy() == (1, 7)
    assert list(c.__dict__) == ["x_pos", "side", "connected", "y_pos"]


def test_instance_with_its_own_dictionary():
    c = warm(Coordinate)
    c.x_pos, c.y_pos = 1, 2
    warm(c.get_xy)
    vars(c)["x_pos"] = "mine"  # the instance now keeps a dictionary of its own
    assert c.get_xy() == ("mine", 2)
    c.__init__()
    assert vars(c) == {"x_pos": 0, "y_pos": 0, "side": Side.NONE, "connected": False}


def test_data_descriptor_added_to_the_class(monkeypatch):
    c = warm(Coordinate)
    warm(c.get_xy)
    warm(lambda: repr(c))
    seen = []
    prop = property(lambda self: "from property", lambda self, v: seen.append(v))
    monkeypatch.setattr(Coordinate, "x_pos", prop, raising=False)
    new = Coordinate()
    assert seen == [0] and "x_pos" not in vars(new)
    assert c.get_xy() == ("from property", 0)
    assert repr(c).startswith("pos: (from property,0)")
    monkeypatch.undo()
    assert Coordinate().get_xy() == (0, 0)


def test_setattr_and_getattribute_added_to_the_class(monkeypatch):
    c = warm(Coordinate)
    warm(c.get_xy)
    stores = []

    def setattr_(self, name, value):
        stores.append(name)
        object.__setattr__(self, name, value)

    monkeypatch.setattr(Coordinate, "__setattr__", setattr_, raising=False)
    Coordinate()
    assert stores == ["x_pos", "y_pos", "side", "connected"]
    monkeypatch.setattr(
        Coordinate, "__getattribute__", lambda self, name: f"<{name}>", raising=False
    )
    assert Coordinate.get_xy(c) == ("<x_pos>", "<y_pos>")


def test_class_attribute_that_becomes_a_descriptor(placed, monkeypatch):
    footer, surface = placed
    # Footer.coord is the shared default Coordinate, an instance attribute hides it...
    monkeypatch.setattr(Coordinate, "__get__", lambda self, obj, cls: "got", raising=False)
    assert footer.draw(surface) is None  # still the instance's own coordinate
    # ... until the default's class gains __set__ as well: then it is a data descriptor.
    monkeypatch.setattr(Coordinate, "__set__", lambda self, obj, value: None, raising=False)
    with pytest.raises(AttributeError, match="'str' object has no attribute 'x_pos'"):
        footer.draw(surface)


def test_class_attribute_read_when_the_instance_lacks_it(placed, monkeypatch):
    footer, surface = placed
    del footer.font_colour
    footer.draw(surface)
    assert surface.drawn[-1][-1] is None  # the field's default, a class attribute
    monkeypatch.setattr(Footer, "font_colour", "blue")
    footer.draw(surface)
    assert surface.drawn[-1][-1] == "blue"


@pytest.mark.parametrize("field", ["coord", "name", "font", "font_size", "font_colour", "width"])
def test_class_default_whose_class_becomes_a_data_descriptor(placed, monkeypatch, field):
    # The fields that the methods read are read together while the instance keeps them
    # all; a class attribute of one of them, of a class that gains __get__ and __set__
    # later, takes every read of that field over at once.
    footer, surface = placed

    class Default:
        pass

    monkeypatch.setattr(Footer, field, Default(), raising=False)
    warm(lambda: footer.set_draw_position(3, 4, surface))
    warm(footer.draw)
    monkeypatch.setattr(Default, "__get__", lambda self, obj, cls: "taken", raising=False)
    monkeypatch.setattr(Default, "__set__", lambda self, obj, value: None, raising=False)
    if field == "coord":
        with pytest.raises(AttributeError, match="'str' object has no attribute 'x_pos'"):
            footer.draw()
        return
    surface.drawn.clear()
    placed_at = footer.set_draw_position(5, 6, surface)
    footer.draw()
    drawn = dict(
        zip(["x", "y", "name", "font", "font_size", "font_colour"], surface.drawn[-1], strict=True)
    )
    if field == "width":
        assert placed_at == (5, 6, "taken", 12)
    else:
        assert drawn[field] == "taken"


def test_getattr_hook_and_property_added_to_footer(placed, monkeypatch):
    footer, surface = placed
    monkeypatch.setattr(Footer, "font", property(lambda self: "Serif"))
    footer.draw(surface)
    assert surface.drawn[-1][3] == "Serif"
    monkeypatch.undo()
    del footer.name
    monkeypatch.setattr(Footer, "__getattr__", lambda self, name: f"<{name}>", raising=False)
    footer.draw(surface)
    assert surface.drawn[-1][2] == "<name>"


def test_instance_changes_class(placed):
    footer, surface = placed

    class Loud(Footer):
        @property
        def name(self):
            return "LOUD"

        @name.setter
        def name(self, value):
            pass

    footer.__class__ = Loud
    footer.draw(surface)
    assert surface.drawn[-1][2] == "LOUD"


def test_surface_method_replaced_or_hidden(placed, monkeypatch):
    footer, surface = placed
    calls = []
    monkeypatch.setattr(Surface, "draw_text", lambda self, *args: calls.append(("class", args)))
    footer.draw(surface)
    surface.draw_text = lambda *args: calls.append(("instance", args))
    footer.draw(surface)
    footer.draw()  # the remembered surface is the same object
    assert [who for who, _ in calls] == ["class", "instance", "instance"]
    del surface.draw_text
    footer.draw(surface)
    assert calls[-1][0] == "class"


def test_surface_method_hidden_on_a_new_instance(placed):
    # The first instance ever to hide the name adds it to what instances of the
    # class can hold.
    footer, _ = placed

    # A class of its own: the caches must not have seen it before.
    class Fresh:
        def get_text_dimension(self, *args):
            return (1, 2)

        def draw_text(self, *args):
            return "class"

    seen = []
    a = Fresh()
    warm(lambda: footer.draw(a))
    b = Fresh()
    b.draw_text = lambda *args: seen.append(args)
    footer.draw(b)
    assert len(seen) == 1
    b.get_text_dimension = lambda *args: [9, 8]
    assert footer.set_draw_position(1, 2, b) == (1, 2, 9, 8)


SURFACE_METHODS = {
    "get_text_dimension": Surface.get_text_dimension,
    "draw_text": Surface.draw_text,
}


def test_surface_method_that_removes_itself(placed):
    footer, _ = placed
    remove = []  # changed without touching the class or the instance

    class Once:
        def draw_text(self, *args):
            if remove:
                del Once.draw_text

    surface = Once()
    warm(lambda: footer.draw(surface))
    remove.append(True)
    assert footer.draw(surface) is None
    with pytest.raises(AttributeError, match="'Once' object has no attribute 'draw_text'"):
        footer.draw(surface)


@pytest.mark.parametrize(
    "surface_class",
    [
        pytest.param(type("Slotted", (), {"__slots__": (), **SURFACE_METHODS}), id="slots"),
        pytest.param(
            type("Hooked", (), {"__getattr__": lambda self, name: None, **SURFACE_METHODS}),
            id="getattr",
        ),
    ],
)
def test_surfaces_of_other_layouts(surface_class):
    footer = Footer("n", coord=Coordinate())
    surface = object.__new__(surface_class)
    if hasattr(surface, "__dict__"):
        surface.drawn = []
    assert warm(lambda: footer.set_draw_position(1, 2, surface)) == (1, 2, 40, 12)


def test_surfaces_of_several_classes_by_turns():
    footer = Footer("n", coord=Coordinate())

    def surface(width):
        return type(f"S{width}", (), {"get_text_dimension": lambda self, *a: (width, 1)})()

    surfaces = [surface(w) for w in range(5)]
    for _ in range(40):
        for w, s in enumerate(surfaces):
            assert footer.set_draw_position(1, 2, s) == (1, 2, w, 1)


# More classes than the caches hold at one name (they spread over its sets by their version
# tags, which classes made in a row mostly get in a row): every set meets more classes than
# it has ways, and entries are evicted and filled again throughout.
MANY = 64


def layout_class(i, base=Coordinate):
    """A subclass whose instances keep x_pos and y_pos at slots of their own (after i % 5
    other attributes), so that an entry of another class reads the wrong slot."""
    pads = [f"pad{j}" for j in range(i % 5)]

    def __init__(self):
        for pad in pads:
            setattr(self, pad, "pad")
        base.__init__(self)

    return type(f"Layout{i}", (base,), {"__init__": __init__})


def measuring_surface(i):
    """A surface of a class of its own, measuring every text (i, 1)."""
    return type(f"Measuring{i}", (), {"get_text_dimension": lambda self, *a: (i, 1)})()


def test_many_classes_by_turns_then_changed():
    classes = [layout_class(i) for i in range(MANY)]
    footers = [Footer("n", coord=cls()) for cls in classes]
    surfaces = [measuring_surface(i) for i in range(MANY)]

    def check(changed):
        for _ in range(8):
            for i, (f, s) in enumerate(zip(footers, surfaces, strict=True)):
                x, width = ("p", i + 100) if i in changed else (i, i)
                assert f.set_draw_position(i, -i, s) == (x, -i, width, 1)
                assert f.coord.get_xy() == (x, -i)

    check(changed=())
    # Classes met long ago (their entries evicted, or in a set whose ways others hold now)
    # change: x_pos becomes a data descriptor that keeps no value, the measurement another.
    changed = range(0, MANY, 7)
    for i in changed:
        classes[i].x_pos = property(lambda self: "p", lambda self, value: None)
        type(surfaces[i]).get_text_dimension = lambda self, *a, i=i: (i + 100, 1)
    check(changed)
    for i in changed:
        del classes[i].x_pos
    assert [f.coord.get_xy() for f in footers[:8]] == [(i, -i) for i in range(8)]


def test_side_global_and_member_changes(monkeypatch):
    warm(Coordinate)

    class Other:
        NONE = "none"

    monkeypatch.setattr(korvane.coordinate, "Side", Other)
    assert Coordinate().side == "none"
    Other.NONE = "changed"
    assert Coordinate().side == "changed"
    monkeypatch.undo()
    assert Coordinate().side is Side.NONE


def test_side_member_behind_a_metaclass_descriptor(monkeypatch):
    class Meta(type):
        pass

    class Other(metaclass=Meta):
        NONE = "from class"

    monkeypatch.setattr(korvane.coordinate, "Side", Other)
    assert warm(Coordinate).side == "from class"
    Meta.NONE = property(lambda cls: "from metaclass")
    assert Coordinate().side == "from metaclass"
    del Meta.NONE
    assert warm(Coordinate).side == "from class"


class Loud(str):
    def __format__(self, fmt):
        return "loud"


def text_form(c):
    """What repr(c) must be, with the side rendered by format() itself."""
    return f"pos: ({c.x_pos},{c.y_pos}), side: {format(c.side, '')}, connected: {c.connected}"


def rename(cls, name):
    """Renames `cls` and returns what names it back (a class's own __name__ is not in its
    dictionary, which monkeypatch would restore it to)."""
    old = cls.__name__
    cls.__name__ = name
    return lambda: setattr(cls, "__name__", old)


# Everything that the text of an enumeration member is made from, or made by, changed
# after repr has rendered the member many times; a change that monkeypatch cannot undo
# returns its own undoing.
MEMBER_CHANGES = {
    "the member's _name_": lambda mp: mp.setattr(Side.NONE, "_name_", "MOVED"),
    "the class's __name__": lambda mp: rename(Side, "Edge"),
    "the class's __str__": lambda mp: mp.setattr(Side, "__str__", lambda s: "own", raising=False),
    "the class's __format__": lambda mp: mp.setattr(
        Side, "__format__", lambda s, fmt: "formatted", raising=False
    ),
    "Enum.__str__": lambda mp: mp.setattr(enum.Enum, "__str__", lambda s: "base"),
    "the code of Enum.__str__": lambda mp: mp.setattr(
        enum.Enum.__str__, "__code__", (lambda s: "code").__code__
    ),
    "the code of Enum.__format__": lambda mp: mp.setattr(
        enum.Enum.__format__, "__code__", (lambda s, fmt: "code").__code__
    ),
    "str in the enum module": lambda mp: mp.setattr(enum, "str", Loud, raising=False),
    "str in the builtins": lambda mp: mp.setattr(builtins, "str", Loud),
    "the metaclass's __getattribute__": lambda mp: mp.setattr(
        enum.EnumType,
        "__getattribute__",
        lambda cls, name: "Meta" if name == "__name__" else type.__getattribute__(cls, name),
        raising=False,
    ),
}


@pytest.mark.parametrize("change", MEMBER_CHANGES.values(), ids=MEMBER_CHANGES.keys())
def test_side_text_follows_everything_format_reads(monkeypatch, change):
    c = Coordinate()
    assert warm(lambda: repr(c)) == "pos: (0,0), side: Side.NONE, connected: False"
    with monkeypatch.context() as mp:
        undo = change(mp)
        try:
            expected = text_form(c)
            assert "Side.NONE" not in expected
            assert [repr(c) for _ in range(3)] == [expected] * 3
        finally:
            if undo is not None:
                undo()
    assert warm(lambda: repr(c)) == "pos: (0,0), side: Side.NONE, connected: False"


def test_texts_of_many_members_of_several_enumerations():
    class Other(enum.Enum):
        NONE = 0

    Many = enum.Enum("Many", [f"M{i}" for i in range(12)])
    c = Coordinate()
    members = [Side.NONE, Other.NONE, *Many, Side.NONE]
    for _ in range(3):
        for member in members:
            c.side = member
            assert warm(lambda: repr(c), 4) == text_form(c)
    assert text_form(c).endswith("side: Side.NONE, connected: False")


def test_construction_follows_the_class(monkeypatch):
    warm(Coordinate)
    made = []

    def init(self, *args, **kwargs):
        made.append((args, kwargs))

    monkeypatch.setattr(Coordinate, "__init__", init)
    c = Coordinate(1, key=2)
    assert made == [((1,), {"key": 2})] and vars(c) == {}
    monkeypatch.setattr(Coordinate, "__init__", lambda self: 5)
    with pytest.raises(TypeError, match=r"^__init__\(\) should return None, not 'int'$"):
        Coordinate()
    monkeypatch.undo()
    assert vars(warm(Coordinate)) == {
        "x_pos": 0,
        "y_pos": 0,
        "side": Side.NONE,
        "connected": False,
    }


def test_construction_of_footer_follows_the_class(monkeypatch):
    warm(lambda: Footer("a", "b", 1, "c", Coordinate()))
    monkeypatch.setattr(Footer, "__init__", lambda self, *a, **k: setattr(self, "args", (a, k)))
    assert Footer(1, x=2).args == ((1,), {"x": 2})
    monkeypatch.undo()
    f = Footer(name="a", font_colour="c")
    assert (f.name, f.font, f.font_colour) == ("a", None, "c")
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'name'"):
        Footer()


def plain_footer_class():
    import korvane_plain.footer

    return korvane_plain.footer.Footer


def made(cls, *args, **kwargs):
    """What calling `cls` gives: the instance's attributes in order (the shared default
    coordinate named as such), or the TypeError's message."""
    try:
        f = cls(*args, **kwargs)
    except TypeError as e:
        return str(e)

    def shown(v):
        if isinstance(v, list):
            return [shown(item) for item in v]
        return "default" if v is cls.coord else v

    return [(k, shown(v)) for k, v in vars(f).items()]


CALL_FORMS = {
    "all positional": (("x", "Sans", 12, "red", "c"), {}),
    "name alone": (("x",), {}),
    "keywords": (("x",), {"coord": "c", "font": "Sans"}),
    "keywords alone": ((), {"font_colour": "red", "name": "x"}),
    "keyword made at run time": ((), {"".join(["na", "me"]): "x"}),
    "name missing": ((), {"font": "Sans"}),
    "too many": (("x", 1, 2, 3, 4, 5), {}),
    "name twice": (("x",), {"name": "y"}),
    "unknown keyword": (("x",), {"colour": "red"}),
    "self by keyword": (("x",), {"self": 1}),
}


@pytest.mark.parametrize("subclassed", [False, True], ids=["Footer", "subclass"])
@pytest.mark.parametrize("args, kwargs", CALL_FORMS.values(), ids=CALL_FORMS.keys())
def test_footer_binds_every_call_as_its_init_does(args, kwargs, subclassed):
    results = []
    for cls in (Footer, plain_footer_class()):
        if subclassed:
            cls = type("Sub", (cls,), {})
        warm(functools.partial(cls, "w", coord="c"))
        results.append(made(cls, *args, **kwargs))
    assert results[0] == results[1]


def storing_init(self, name, font="f"):
    self.name = name
    self.font = font


def swapping_init(self, name, font="f"):
    self.font = name
    self.name = font


def returning_init(self, name, font="f"):
    self.name = name
    self.font = font
    return 1


INIT_CHANGES = {
    "defaults": lambda cls, mp: mp.setattr(cls.__init__, "__defaults__", ("F", 1, "c", "d")),
    "code": lambda cls, mp: mp.setattr(
        cls.__init__,
        "__code__",
        (lambda self, name, font=0, font_size=0, font_colour=0, coord=0: None).__code__,
    ),
    "__init__ storing other parameters": lambda cls, mp: mp.setattr(cls, "__init__", storing_init),
    "__init__ storing in another order": lambda cls, mp: mp.setattr(cls, "__init__", swapping_init),
    "__init__ returning a value": lambda cls, mp: mp.setattr(cls, "__init__", returning_init),
    "__setattr__": lambda cls, mp: mp.setattr(
        cls, "__setattr__", lambda self, n, v: object.__setattr__(self, n, [v])
    ),
    "property of a field": lambda cls, mp: mp.setattr(
        cls, "font", property(lambda s: 1, lambda s, v: object.__setattr__(s, "_font", v))
    ),
    "default's class gains __set__": lambda cls, mp: mp.setattr(
        type(cls.coord),
        "__set__",
        lambda d, obj, v: vars(obj).__setitem__("set_coord", v),
        raising=False,
    ),
}


@pytest.mark.parametrize("change", INIT_CHANGES.values(), ids=INIT_CHANGES.keys())
def test_footer_construction_follows_changes_to_its_init(monkeypatch, change):
    """Each change made after many footers have been made shows in the next one, as with
    the plain source."""
    results = []
    for cls in (Footer, plain_footer_class()):
        warm(functools.partial(cls, "w"))
        warm(functools.partial(cls, "w", "Sans", 12, "red", "c"))
        change(cls, monkeypatch)
        results.append(
            [made(cls, "x"), made(cls, "x", "Sans", font_size=12), made(cls, "x", 1, 2, 3, 4)]
        )
        monkeypatch.undo()
    assert results[0] == results[1]
    assert made(Footer, "x", "Sans") == made(plain_footer_class(), "x", "Sans")


def test_init_deleted_and_new_set_on_the_class(tmp_path):
    # In a child: neither change can be undone in place. Deleting __init__ moves it
    # to the end of the class's namespace when it comes back, and once __new__ has
    # been assigned the host never gives the class its original construction back.
    # -P and another directory: the installed package, not the source tree.
    out = run_installed(PROGRAMS / "init_and_new.py", cwd=tmp_path)
    assert (out.returncode, out.stderr, out.stdout) == (0, "", "ok\n")


def test_subclasses_construct_the_ordinary_way():
    warm(Coordinate)

    class Sub(Coordinate):
        def __init__(self, x):
            super().__init__()
            self.x_pos = x

    assert [Sub(i).get_xy() for i in range(WARM)][-1] == (WARM - 1, 0)
    assert type(warm(Coordinate)) is Coordinate


def test_construction_from_c_callers():
    # Calls that do not lend a slot in front of their arguments, and calls
    # with keywords, made through the host's own C calls.
    import functools

    warm(Coordinate)
    assert vars(functools.partial(Coordinate)())["side"] is Side.NONE
    with pytest.raises(TypeError, match="unexpected keyword argument 'x_pos'"):
        Coordinate(**{"x_pos": 1})
    f = functools.partial(Footer, "p", coord=Coordinate())()
    assert f.name == "p"


@pytest.mark.parametrize(
    "case",
    [
        pytest.param("read", id="read-getattribute"),
        pytest.param("write", id="write-setattr"),
        pytest.param("method", id="method-getattribute"),
        pytest.param("descriptor", id="read-get-and-set"),
    ],
)
def test_slot_given_to_a_base_while_its_type_watcher_calls_the_methods(case):
    # In a fresh interpreter: a type watcher of the base calls the methods on instances of
    # subclasses while the base is given __getattribute__, __setattr__ or (for the class
    # of a class attribute) __get__ and __set__. The subclasses get new version tags then,
    # before their slots change; what the calls give, in the window and after it, and
    # what the new slot sees, must be plain Python's.
    def run(modules):
        out = run_installed(PROGRAMS / "slot_window.py", modules, case)
        assert out.returncode == 0, out.stderr
        return json.loads(out.stdout)

    built, twin = run("built"), run("twin")
    assert built == twin
    assert twin["window"] and (twin["seen"] or case == "descriptor")
