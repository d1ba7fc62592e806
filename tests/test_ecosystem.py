"""The compiled classes and methods under the standard library's tools: introspection,
documentation, type hints, the data-class helpers, pickling and copying."""

from __future__ import annotations

import copy
import dataclasses
import enum
import inspect
import pickle
import pydoc
import sys
import typing

import korvane_behaviour_twin.coordinate  # on the path that conftest sets up
import korvane_behaviour_twin.footer
import pytest

from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer
from korvane.painter import DrawnText, Painter

METHODS = [
    Footer.set_draw_position,
    Footer.draw,
    Coordinate.__init__,
    Coordinate.__repr__,
    Coordinate.get_xy,
]

ROUND_TRIPS = [
    *(
        pytest.param(
            lambda obj, p=protocol: pickle.loads(pickle.dumps(obj, p)), id=f"pickle{protocol}"
        )
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1)
    ),
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
]


def coordinate() -> Coordinate:
    c = Coordinate()
    c.x_pos, c.y_pos, c.side, c.connected = 10, -5.5, Side.LEFT, True
    return c


def placed() -> Footer:
    """A footer with its own coordinate, placed and drawn once on a new painter."""
    footer = Footer("Page 1", font="Sans", font_size=12, font_colour="grey", coord=Coordinate())
    footer.set_draw_position(20, 380, Painter())
    footer.draw()
    return footer


def state(value: object) -> object:
    """What `value` holds, recursively, in a form that compares by value: coordinates and
    painters compare by identity, so their attributes (in order) stand in for them."""
    if isinstance(value, list | tuple):
        return type(value), [state(item) for item in value]
    if hasattr(value, "__dict__") and not isinstance(value, enum.Enum):
        return type(value), [(name, state(item)) for name, item in vars(value).items()]
    return value


# ---------------------------------------------------------------------------
# Introspection


@pytest.mark.parametrize(
    ("method", "signature"),
    [
        (
            lambda: Footer.set_draw_position,
            "(self, x: 'int', y: 'int', painter: 'Painter') -> 'tuple'",
        ),
        (lambda: Footer.draw, "(self, painter: 'Painter' = None)"),
        (lambda: Coordinate.__init__, "(self)"),
        (lambda: Coordinate.__repr__, "(self) -> 'str'"),
        (lambda: Coordinate.get_xy, "(self) -> '(int, int)'"),
        (lambda: placed().set_draw_position, "(x: 'int', y: 'int', painter: 'Painter') -> 'tuple'"),
        (lambda: placed().draw, "(painter: 'Painter' = None)"),
        (lambda: Coordinate().__init__, "()"),
        (lambda: Coordinate().__repr__, "() -> 'str'"),
        (lambda: Coordinate().get_xy, "() -> '(int, int)'"),
    ],
    ids=[f"{kind}-{m.__name__}" for kind in ("unbound", "bound") for m in METHODS],
)
def test_signature(method, signature):
    sig = inspect.signature(method())
    assert str(sig) == signature
    assert {p.kind for p in sig.parameters.values()} <= {inspect.Parameter.POSITIONAL_OR_KEYWORD}


@pytest.mark.parametrize(
    ("obj", "hints"),
    [
        pytest.param(
            lambda: Footer,
            {"name": str, "font": str, "font_size": int, "font_colour": str}
            | {"coord": Coordinate, "width": int, "height": int, "painter": Painter},
            id="Footer",
        ),
        pytest.param(
            lambda: Coordinate,
            {"x_pos": int, "y_pos": int, "side": Side, "connected": bool},
            id="Coordinate",
        ),
        pytest.param(
            lambda: Footer.set_draw_position,
            {"x": int, "y": int, "painter": Painter, "return": tuple},
            id="set_draw_position",
        ),
        pytest.param(
            lambda: placed().set_draw_position,
            {"x": int, "y": int, "painter": Painter, "return": tuple},
            id="bound-set_draw_position",
        ),
        pytest.param(lambda: Footer.draw, {"painter": Painter}, id="draw"),
        pytest.param(lambda: Coordinate.__init__, {}, id="__init__"),
        pytest.param(lambda: Coordinate().__repr__, {"return": str}, id="bound-__repr__"),
    ],
)
def test_type_hints_resolve_to_the_classes(obj, hints):
    assert typing.get_type_hints(obj()) == hints


def test_eval_str_resolves_annotations():
    sig = inspect.signature(Footer.set_draw_position, eval_str=True)
    assert str(sig) == "(self, x: int, y: int, painter: korvane.painter.Painter) -> tuple"
    assert inspect.signature(Footer.draw, eval_str=True).parameters["painter"].annotation is Painter


def test_the_pair_annotation_is_no_type():
    # "(int, int)" evaluates to a tuple of two classes, not to a type: get_type_hints treats
    # it as it does for a Python function annotated the same way (up to 3.13 it refuses it,
    # "Forward references must evaluate to types", from 3.14 on it hands the tuple over),
    # while the annotation helpers of inspect hand the tuple over.
    def twin(self):
        raise NotImplementedError

    twin.__annotations__ = {"return": "(int, int)"}

    def hints(obj):
        try:
            return typing.get_type_hints(obj)
        except TypeError as exc:
            return TypeError, str(exc)

    for obj in (Coordinate.get_xy, Coordinate().get_xy, twin):
        assert hints(obj) == hints(twin)
        assert inspect.get_annotations(obj, eval_str=True) == {"return": (int, int)}
        assert inspect.signature(obj, eval_str=True).return_annotation == (int, int)


def pydoc_signature(obj) -> str:
    """The signature that pydoc writes for `obj` of the twin, plain Python on this
    interpreter, up to its doc: on a line of its own, or for a long one from 3.13 on a line
    for each parameter; from 3.14 on with the string annotations unquoted. A class's comes
    as it shows inside the class's help."""
    text = pydoc.plaintext.document(obj)
    if isinstance(obj, type):
        text = text.partition("\n")[2]
    doc = pydoc.getdoc(obj)
    if doc:
        text = text[: text.index(doc.splitlines()[0])]
    return text.rstrip(" |\n")


TWIN_FOOTER = korvane_behaviour_twin.footer.Footer
TWIN_COORDINATE = korvane_behaviour_twin.coordinate.Coordinate


@pytest.mark.parametrize(
    ("cls", "sections"),
    [
        pytest.param(
            Footer,
            {
                "class Footer(builtins.object)": [
                    pydoc_signature(TWIN_FOOTER),
                    "Footer class for drawing footer",
                ],
                "Methods defined here:": [
                    f"{pydoc_signature(TWIN_FOOTER.draw)}\n |      Draw the footer\n",
                    f"{pydoc_signature(TWIN_FOOTER.set_draw_position)}"
                    "\n |      Set the position of the footer to be drawn\n",
                ],
                "Data and other attributes defined here:": [
                    "__match_args__ = ('name', 'font', 'font_size', 'font_colour', 'coord')",
                    "font = None",
                    "height = 0",
                    "width = 0",
                ],
            },
            id="Footer",
        ),
        pytest.param(
            Coordinate,
            {
                "Methods defined here:": [
                    f"{pydoc_signature(vars(TWIN_COORDINATE)[name])}\n"
                    for name in ("__init__", "__repr__", "get_xy")
                ]
            },
            id="Coordinate",
        ),
    ],
)
def test_help(capsys, cls, sections):
    help(cls)
    text = capsys.readouterr().out
    assert text.startswith(f"Help on class {cls.__name__} in module {cls.__module__}:")
    parts = text.split(" |  ---")
    for heading, lines in sections.items():
        part = next(part for part in parts if heading in part)
        for line in lines:
            assert line in part


# ---------------------------------------------------------------------------
# Data-class helpers


def test_dataclass_helpers():
    footer = placed()
    names = ["name", "font", "font_size", "font_colour", "coord", "width", "height", "painter"]
    assert [f.name for f in dataclasses.fields(footer)] == names

    as_dict = dataclasses.asdict(footer)
    assert list(as_dict) == names
    assert [state(value) for value in as_dict.values()] == [
        state(getattr(footer, name)) for name in names
    ]
    # The helpers copy what they hold in depth: the coordinate and painter are new objects.
    assert as_dict["coord"] is not footer.coord and as_dict["painter"] is not footer.painter
    assert state(dataclasses.astuple(footer)) == state(tuple(as_dict.values()))

    # replace() builds a new footer through the constructor, so the measurement and the
    # painter, which the constructor does not take, are left behind.
    other = dataclasses.replace(footer, name="Page 2")
    assert (other.name, other.font, other.font_size) == ("Page 2", "Sans", 12)
    assert other.coord is footer.coord
    assert (other.width, other.height) == (0, 0) and not hasattr(other, "painter")
    # From 3.13 on, dataclasses.replace() raises TypeError here, where 3.12's raised ValueError.
    refused = TypeError if sys.version_info >= (3, 13) else ValueError
    with pytest.raises(refused, match="field width is declared with init=False"):
        dataclasses.replace(footer, width=5)

    match footer:
        case Footer(name, font, size, colour, coord):
            assert (name, font, size, colour, coord) == ("Page 1", "Sans", 12, "grey", footer.coord)


# ---------------------------------------------------------------------------
# Pickling and copying


@pytest.mark.parametrize("round_trip", ROUND_TRIPS)
@pytest.mark.parametrize(
    "make",
    [coordinate, lambda: Footer("x", coord=Coordinate()), placed],
    ids=["coordinate", "footer", "placed-footer"],
)
def test_records_keep_their_state(make, round_trip):
    original = make()
    restored = round_trip(original)
    assert restored is not original
    assert state(restored) == state(original)
    if not isinstance(original, Footer) or hasattr(original, "painter"):
        assert repr(restored) == repr(original)


@pytest.mark.parametrize("round_trip", ROUND_TRIPS)
def test_classes_members_and_methods_are_kept_by_reference(round_trip):
    for obj in [Footer, Coordinate, Side, *Side, *METHODS]:
        assert round_trip(obj) is obj, obj


def test_a_shared_coordinate_stays_shared():
    coord = Coordinate()
    pair = [Footer("a", coord=coord), Footer("b", coord=coord)]
    for restored in (pickle.loads(pickle.dumps(pair)), copy.deepcopy(pair)):
        assert restored[0].coord is restored[1].coord is not coord
    assert all(copy.copy(footer).coord is coord for footer in pair)
    # A footer made without a coordinate loses the shared default in a deep copy.
    assert copy.copy(Footer("c")).coord is Footer.coord
    assert copy.deepcopy(Footer("c")).coord is not Footer.coord


def test_bound_method_round_trip():
    footer = placed()
    draw = pickle.loads(pickle.dumps(footer.draw))
    assert draw.__func__ is Footer.draw and draw.__self__ is not footer
    draw()
    assert draw.__self__.painter.drawn == [DrawnText(20, 380, "Page 1", "Sans", 12, "grey")] * 2
    assert len(footer.painter.drawn) == 1


def test_pickles_load_in_a_fresh_interpreter(tree):
    (tree.root / "data.pickle").write_bytes(
        pickle.dumps([placed(), coordinate(), Side.NONE, Footer.draw, Coordinate.get_xy])
    )
    out = tree.check(
        """
        import pickle, sys

        # Loading imports the modules the pickle names.
        with open("data.pickle", "rb") as file:
            footer, coord, side, draw, get_xy = pickle.load(file)
        assert "korvane.footer" in sys.modules
        from korvane.coordinate import Coordinate, Side
        from korvane.footer import Footer

        assert side is Side.NONE and draw is Footer.draw and get_xy is Coordinate.get_xy
        print(footer)
        print(coord, get_xy(coord))
        draw(footer)
        print(footer.painter.drawn[-1])
        """
    )
    assert out.splitlines() == [
        "Footer(name='Page 1', font='Sans', font_size=12, font_colour='grey', coord=pos:"
        " (20,380), side: Side.NONE, connected: False, width=37, height=16,"
        " painter=Painter(width=600, height=400))",
        "pos: (10,-5.5), side: Side.LEFT, connected: True (10, -5.5)",
        "DrawnText(x=20, y=380, text='Page 1', font='Sans', font_size=12, font_colour='grey')",
    ]
