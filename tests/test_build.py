"""The built libraries' linkage, and the Side enumeration as the coordinate module makes it."""

from __future__ import annotations

import enum
import shutil
import subprocess
import sys

import pytest
from conftest import LIBS

import korvane.coordinate
from korvane.coordinate import Side

needs = {tool: shutil.which(tool) for tool in ("nm", "readelf")}


def tool_output(tool: str, *args: str) -> str:
    if needs[tool] is None:
        pytest.skip(f"{tool} not found")
    return subprocess.run([tool, *args], capture_output=True, text=True, check=True).stdout


@pytest.mark.parametrize("name", sorted(LIBS))
def test_only_export_is_the_init_function(name):
    out = tool_output("nm", "-D", "--defined-only", str(LIBS[name]))
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == [f"PyInit_{name}"]


@pytest.mark.parametrize("name", sorted(LIBS))
def test_not_linked_against_the_interpreter_or_the_other_module(name):
    out = tool_output("readelf", "-d", str(LIBS[name]))
    needed = [line.split("[")[-1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]
    assert not [lib for lib in needed if "python" in lib.lower()]
    assert not [lib for lib in needed if any(other in lib for other in LIBS)]


def test_the_frames_report_their_shortcuts():
    # Each library has its own frame; both were built alike. A build whose interpreter has
    # a row in the fence's table opens its gate on that interpreter (a gate that stays
    # closed there would mean a pin that no longer agrees); any other build has it closed.
    import korvane.footer

    reports = [
        type(korvane.coordinate.Coordinate.get_xy)._frame_shortcuts(),
        type(korvane.footer.Footer.draw)._frame_shortcuts(),
    ]
    assert reports[0] == reports[1]
    report = reports[0]
    assert set(report) == {"compiled", "row", "gate"}
    if report["compiled"]:
        assert report["row"] == "{}.{}".format(*sys.version_info[:2])
        assert report["gate"] is True
    else:
        assert report == {"compiled": False, "row": None, "gate": False}
    assert "_frame_shortcuts" not in vars(korvane.coordinate)


# The same enumeration written as a plain class statement: what the module must match.
class Twin(enum.Enum):
    TOP = "TOP"
    BOTTOM = "BOTTOM"
    LEFT = "LEFT"
    RIGHT = "RIGHT"
    NONE = ""


# From 3.13 on, the compiler adds these keys to the namespace of every class statement in
# source, and the modules' class statements store them too.
COMPILER_KEYS = (
    {"__firstlineno__", "__static_attributes__"} if sys.version_info >= (3, 13) else set()
)
TWIN_KEYS = list(vars(Twin))


def value_error(value):
    try:
        Side(value)
    except ValueError as exc:
        return str(exc)
    return None


@pytest.mark.parametrize(
    ("actual", "expected"),
    [
        pytest.param(lambda: [m.name for m in Side], [m.name for m in Twin], id="order"),
        pytest.param(
            lambda: [m.value for m in Side], ["TOP", "BOTTOM", "LEFT", "RIGHT", ""], id="values"
        ),
        pytest.param(lambda: len(Side), 5, id="len"),
        pytest.param(lambda: Side("") is Side.NONE, True, id="by-empty-value"),
        pytest.param(
            lambda: Side("TOP") is Side.TOP and Side["TOP"] is Side.TOP, True, id="lookup"
        ),
        pytest.param(lambda: value_error("top"), "'top' is not a valid Side", id="lower-case"),
        pytest.param(lambda: value_error(None), "None is not a valid Side", id="none-value"),
        pytest.param(
            lambda: [
                format(Side.RIGHT, ""),
                str(Side.RIGHT),
                format(Side.NONE, ""),
                str(Side.NONE),
            ],
            ["Side.RIGHT", "Side.RIGHT", "Side.NONE", "Side.NONE"],
            id="text",
        ),
        pytest.param(lambda: repr(Side.NONE), "<Side.NONE: ''>", id="repr"),
        pytest.param(
            lambda: [Side.TOP == "TOP", isinstance(Side.TOP, str)], [False, False], id="not-str"
        ),
        pytest.param(lambda: Side.TOP.name, "TOP", id="name"),
        pytest.param(lambda: korvane.coordinate.Enum is enum.Enum, True, id="enum-global"),
        pytest.param(
            lambda: [Side.__module__, Side.__qualname__, Side.__name__],
            ["korvane.coordinate", "Side", "Side"],
            id="names",
        ),
        pytest.param(
            lambda: [type(Side) is enum.EnumType, Side.__bases__ == (enum.Enum,)],
            [True, True],
            id="class",
        ),
        pytest.param(lambda: "__orig_bases__" in vars(Side), False, id="no-orig-bases"),
        pytest.param(lambda: list(vars(Side)), TWIN_KEYS, id="namespace-like-class-statement"),
        pytest.param(lambda: Side.__doc__, Twin.__doc__, id="doc"),
    ],
)
def test_side(actual, expected):
    assert actual() == expected


# The first line of each class statement in the modules' source (a decorated class starts
# at its decorator), as their tracebacks number it.
FIRST_LINES = {"Side": 4, "Coordinate": 12, "Footer": 27}


@pytest.mark.parametrize("name", FIRST_LINES)
def test_class_namespace_has_what_a_class_statement_gets(name):
    # Plain Python's class statement is the reference: the same keys, in the same order
    # (a class body stores __annotations__ before __doc__, the modules after it), and
    # the same __static_attributes__; __firstlineno__ is the modules' own line.
    import korvane_behaviour_twin.coordinate
    import korvane_behaviour_twin.footer

    import korvane.footer

    module, twin = (
        (korvane.footer, korvane_behaviour_twin.footer)
        if name == "Footer"
        else (korvane.coordinate, korvane_behaviour_twin.coordinate)
    )
    built, plain = vars(getattr(module, name)), vars(getattr(twin, name))

    def order(namespace):
        # Pickling an instance makes the host cache __slotnames__ on the class. From 3.14
        # on a class statement stores its annotations as a function to call when they are
        # asked for (__annotate_func__, with __annotations_cache__ once asked); the
        # modules' classes keep the dictionary of strings itself, which the annotation
        # helpers of every version read as it is.
        skip = ("__doc__", "__annotations__", "__slotnames__")
        skip += ("__annotate_func__", "__annotations_cache__")
        return [key for key in namespace if key not in skip]

    assert order(built) == order(plain)
    assert COMPILER_KEYS <= built.keys()
    if "__static_attributes__" in plain:
        assert built["__static_attributes__"] == plain["__static_attributes__"]
        assert type(built["__static_attributes__"]) is tuple
    if "__firstlineno__" in plain:
        assert built["__firstlineno__"] == FIRST_LINES[name]
