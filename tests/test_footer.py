"""The Footer record: constructor, defaults, the data-class methods and the module's globals."""

import dataclasses
import inspect
import sys

import pytest
from plain_source import LINE

import korvane.coordinate
import korvane.footer
import korvane.painter
from korvane.coordinate import Coordinate
from korvane.footer import Footer

FIELDS = [
    # name, annotation, init, default (MISSING: none)
    ("name", "str", True, dataclasses.MISSING),
    ("font", "str", True, None),
    ("font_size", "int", True, None),
    ("font_colour", "str", True, None),
    ("coord", "Coordinate", True, Footer.coord),
    ("width", "int", False, 0),
    ("height", "int", False, 0),
    ("painter", "Painter", False, dataclasses.MISSING),
]


def test_defaults():
    footer = Footer("x")
    assert vars(footer) == {
        "name": "x",
        "font": None,
        "font_size": None,
        "font_colour": None,
        "coord": Footer.coord,
    }
    assert (footer.width, footer.height) == (0, 0)
    with pytest.raises(AttributeError, match="^'Footer' object has no attribute 'painter'$"):
        footer.painter  # noqa: B018


def test_shared_default_coordinate():
    first, second = Footer("a"), Footer("b", font="Sans")
    assert type(Footer.coord) is Coordinate
    assert first.coord is second.coord is Footer.coord
    own = Coordinate()
    assert Footer("c", coord=own).coord is own


def test_positional_and_keyword_arguments():
    coord = Coordinate()
    by_position = Footer("n", "f", 10, "red", coord)
    by_keyword = Footer(coord=coord, font_colour="red", font_size=10, font="f", name="n")
    expected = {"name": "n", "font": "f", "font_size": 10, "font_colour": "red", "coord": coord}
    assert vars(by_position) == vars(by_keyword) == expected


def test_values_are_stored_as_given():
    marker = object()
    footer = Footer(5, font=marker, font_size="big", coord=None)
    assert (footer.name, footer.font, footer.font_size, footer.coord) == (5, marker, "big", None)


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((), {}, "Footer.__init__() missing 1 required positional argument: 'name'"),
        (
            ("n", "f", 10, "red", None, 0),
            {},
            "Footer.__init__() takes from 2 to 6 positional arguments but 7 were given",
        ),
        (("x",), {"width": 5}, "Footer.__init__() got an unexpected keyword argument 'width'"),
        (("x",), {"height": 5}, "Footer.__init__() got an unexpected keyword argument 'height'"),
        (("x",), {"painter": 5}, "Footer.__init__() got an unexpected keyword argument 'painter'"),
    ],
    ids=["no-name", "six-positionals", "width", "height", "painter"],
)
def test_constructor_errors(args, kwargs, message):
    with pytest.raises(TypeError) as excinfo:
        Footer(*args, **kwargs)
    assert str(excinfo.value) == message


def test_constructor_signature():
    parameters = inspect.signature(Footer).parameters
    assert [(p.name, p.kind, p.default, p.annotation) for p in parameters.values()] == [
        (name, inspect.Parameter.POSITIONAL_OR_KEYWORD, default, annotation)
        for name, annotation, init, default in FIELDS
        if init
        for default in [inspect.Parameter.empty if default is dataclasses.MISSING else default]
    ]


def test_repr_and_equality_need_the_painter():
    coord = Coordinate()
    first, second = Footer("x", coord=coord), Footer("x", coord=coord)
    with pytest.raises(AttributeError, match="'painter'$"):
        repr(first)
    with pytest.raises(AttributeError, match="'painter'$"):
        first == second  # noqa: B015
    # Another class is refused before any field is read.
    assert (first == object()) is False
    assert (first != "x") is True

    surface = korvane.painter.Painter()
    first.painter = second.painter = surface
    assert repr(first) == (
        f"Footer(name='x', font=None, font_size=None, font_colour=None, coord={coord!r},"
        f" width=0, height=0, painter={surface!r})"
    )
    assert first == second
    second.width = 1
    assert first != second


def test_unhashable():
    assert Footer.__hash__ is None
    with pytest.raises(TypeError, match="^unhashable type: 'Footer'$"):
        hash(Footer("x"))


def test_class_attributes():
    for name in ("name", "painter"):
        with pytest.raises(AttributeError):
            getattr(Footer, name)
    assert (Footer.font, Footer.font_size, Footer.font_colour) == (None, None, None)
    assert (Footer.width, Footer.height) == (0, 0)
    assert type(Footer) is type
    assert Footer.__bases__ == (object,)
    assert (Footer.__name__, Footer.__qualname__, Footer.__module__) == (
        "Footer",
        "Footer",
        "korvane.footer",
    )
    assert Footer.__doc__ == "Footer class for drawing footer"
    assert Footer.__match_args__ == ("name", "font", "font_size", "font_colour", "coord")


def test_class_namespace_order():
    # The entries made before the decorator ran, in the order they were made; the
    # decorator's own additions follow them. From 3.13 on, a class statement also stores
    # its first line and the names that its methods assign.
    compiler_keys = sys.version_info >= (3, 13)
    first_line = ["__firstlineno__"] if compiler_keys else []
    static_attributes = ["__static_attributes__"] if compiler_keys else []
    assert list(vars(Footer))[: 11 + 2 * compiler_keys] == [
        "__module__",
        *first_line,
        "__doc__",
        "__annotations__",
        "font",
        "font_size",
        "font_colour",
        "coord",
        "width",
        "height",
        "set_draw_position",
        "draw",
        *static_attributes,
    ]


def test_annotations_and_fields():
    assert list(Footer.__annotations__.items()) == [(n, a) for n, a, _, _ in FIELDS]
    fields = dataclasses.fields(Footer)
    assert [(f.name, f.type, f.init, f.default) for f in fields] == FIELDS
    assert all(f.default_factory is dataclasses.MISSING for f in fields)
    params = Footer.__dataclass_params__
    assert (params.init, params.repr, params.eq, params.order, params.frozen) == (
        True,
        True,
        True,
        False,
        False,
    )


@pytest.mark.parametrize(
    ("method", "doc", "defaults", "annotations", "signature", "code"),
    [
        (
            Footer.set_draw_position,
            "Set the position of the footer to be drawn",
            None,
            [("x", "int"), ("y", "int"), ("painter", "Painter"), ("return", "tuple")],
            "(self, x: 'int', y: 'int', painter: 'Painter') -> 'tuple'",
            ("set_draw_position", 4, ("self", "x", "y", "painter"), LINE["footer"]["def_place"]),
        ),
        (
            Footer.draw,
            "Draw the footer",
            (None,),
            [("painter", "Painter")],
            "(self, painter: 'Painter' = None)",
            ("draw", 2, ("self", "painter"), LINE["footer"]["def_draw"]),
        ),
    ],
    ids=["set_draw_position", "draw"],
)
def test_methods(method, doc, defaults, annotations, signature, code):
    name = code[0]
    assert vars(Footer)[name] is method
    assert (method.__name__, method.__qualname__, method.__module__) == (
        name,
        f"Footer.{name}",
        "korvane.footer",
    )
    assert method.__doc__ == doc
    assert method.__defaults__ == defaults
    assert method.__kwdefaults__ is None
    assert list(method.__annotations__.items()) == annotations
    assert method.__globals__ is vars(korvane.footer)
    assert str(inspect.signature(method)) == signature
    record = method.__code__
    assert (record.co_name, record.co_argcount, record.co_varnames, record.co_firstlineno) == code
    assert record.co_filename == "korvane/footer"


def test_module_globals():
    assert korvane.footer.dataclass is dataclasses.dataclass
    assert korvane.footer.field is dataclasses.field
    assert korvane.footer.Painter is korvane.painter.Painter
    assert korvane.footer.Coordinate is korvane.coordinate.Coordinate
    assert type(korvane.footer.__test__) is dict
    assert korvane.footer.__test__ == {}
