"""Class creation, global lookup and import-from, as the module bodies and methods use them.

Each case runs in a child interpreter (tests/programs/operations.py) with stand-ins for `enum`
or `korvane.painter`.
"""

from __future__ import annotations

import sys

import pytest
from conftest import PROGRAMS
from plain_source import LINE
from test_loading import init_entry

MEMBERS = ["TOP", "BOTTOM", "LEFT", "RIGHT", "NONE"]

OPERATIONS = PROGRAMS / "operations.py"


def side_case(tree, *setup: str):
    """Imports the coordinate module with the stand-in enum that `setup` names (see
    SIDE_SETUPS in tests/programs/operations.py) and describes its Side, or how the import
    failed, with what the stand-ins recorded."""
    return tree.check_json(OPERATIONS, "side", *setup)


@pytest.mark.parametrize(
    ("setup", "bases", "metaclass"),
    [
        pytest.param("one-class", ["Base"], "type", id="one-class"),
        pytest.param("no-bases", ["object"], "type", id="no-bases"),
        # The winner is the most derived metaclass, whichever base comes first.
        pytest.param("derived-metaclass-second", ["A", "B"], "M2", id="derived-metaclass-second"),
        pytest.param("derived-metaclass-first", ["B", "A"], "M2", id="derived-metaclass-first"),
    ],
)
def test_side_bases_from_mro_entries(tree, setup, bases, metaclass):
    result = side_case(tree, setup)
    # The resolved bases have plain metaclasses, so the members are plain class attributes.
    assert result == {
        "bases": bases,
        "metaclass": metaclass,
        "orig_bases": True,
        "members": ["TOP", "BOTTOM", "LEFT", "RIGHT", ""],
        "module": ["korvane.coordinate", "Side"],
        "side": "",
        "calls": [["mro_entries", True]],
    }


@pytest.mark.parametrize("through_mro_entries", [False, True], ids=["class", "mro-entries"])
def test_side_namespace_from_prepare(tree, through_mro_entries):
    result = side_case(tree, "mro-entries" if through_mro_entries else "class")
    stores = [["set", "__module__", "korvane.coordinate"], ["set", "__qualname__", "Side"]]
    # From 3.13 on, a class statement also stores its first line, and last the names that
    # its methods assign (none), as the compiler has it do.
    compiler_keys = sys.version_info >= (3, 13)
    stores += [["set", "__firstlineno__", 4]] if compiler_keys else []
    stores += [["set", m, "" if m == "NONE" else m] for m in MEMBERS]
    stores += [["set", "__static_attributes__", []]] if compiler_keys else []
    # __orig_bases__ goes into the namespace directly, past its item assignment.
    assert result == {
        "bases": ["Recorded"],
        "metaclass": "Meta",
        "orig_bases": through_mro_entries,
        "members": ["TOP", "BOTTOM", "LEFT", "RIGHT", ""],
        "module": ["korvane.coordinate", "Side"],
        "side": "",
        "calls": [
            *([["mro_entries", True]] if through_mro_entries else []),
            ["prepare", 2, "Side", ["Recorded"], {}],
            *stores,
            ["new", 3, "Side", True, True, {}],
        ],
    }


@pytest.mark.parametrize(
    ("setup", "error", "line"),
    [
        *(
            pytest.param(
                ("store", key),
                ["LookupError", key],
                line,
                id=f"store-{key}",
            )
            for key, line in [
                ("__module__", 4),
                ("__qualname__", 4),
                *zip(MEMBERS, range(5, 10), strict=True),
            ]
        ),
        pytest.param(
            ("mro-entries-list",),
            ["TypeError", "__mro_entries__ must return a tuple"],
            4,
            id="mro-entries-list",
        ),
        pytest.param(
            ("metaclass-conflict",),
            [
                "TypeError",
                "metaclass conflict: the metaclass of a derived class must be a (non-strict)"
                " subclass of the metaclasses of all its bases",
            ],
            4,
            id="metaclass-conflict",
        ),
        pytest.param(
            ("mro-entries-raises",), ["LookupError", "entries"], 4, id="mro-entries-raises"
        ),
        pytest.param(
            # Reading __mro_entries__ fails with something other than AttributeError.
            ("mro-entries-unreadable",),
            ["LookupError", "read"],
            4,
            id="mro-entries-unreadable",
        ),
        pytest.param(("prepare-raises",), ["LookupError", "prepare"], 4, id="prepare-raises"),
        pytest.param(
            ("metaclass-call-raises",), ["LookupError", "new"], 4, id="metaclass-call-raises"
        ),
    ],
)
def test_side_statement_failures(tree, setup, error, line):
    result = side_case(tree, *setup)
    del result["calls"]
    assert result == {
        "error": error,
        "entries": [init_entry("coordinate", line)],
        "bound": {"init korvane.coordinate": ["Enum"]},
    }


def test_side_base_kept_without_mro_entries(tree):
    # A base that is no class and has no __mro_entries__ stays as given; its type is then the
    # metaclass, and the class statement fails as the host's own class statement does.
    result = side_case(tree, "not-a-class")
    assert result["error"] == result["twin"]
    assert result["entries"] == [init_entry("coordinate", 4)]


# --- global lookup --------------------------------------------------------------------------

INIT_ENTRY = [
    "korvane.coordinate.Coordinate.__init__",
    "korvane/coordinate",
    LINE["coordinate"]["init_side"],
]


@pytest.mark.parametrize(
    ("setup", "side", "error"),
    [
        pytest.param("gone", None, ["NameError", "name 'Side' is not defined"], id="gone"),
        pytest.param("builtin-fallback", "builtin", None, id="builtin-fallback"),
        pytest.param("global-before-builtin", "global", None, id="global-before-builtin"),
        # A key of the same hash whose comparison raises: the lookup's own error.
        pytest.param("lookup-raises", None, ["LookupError", "compare"], id="lookup-raises"),
    ],
)
def test_coordinate_init_looks_up_side(tree, setup, side, error):
    # The setups are INIT_SETUPS in tests/programs/operations.py.
    result = tree.check_json(OPERATIONS, "init-side", setup)
    if error is None:
        assert result == {"side": side}
    else:
        # No rollback: the two positions were already reset when the lookup failed.
        assert result == {
            "error": error,
            "entries": [INIT_ENTRY],
            "left": [0, 0, "Side.LEFT", True],
        }


def test_side_looked_up_at_each_call(tree):
    assert tree.check_json(OPERATIONS, "side-each-call") == ["Side.NONE", "other"]


# --- import-from ----------------------------------------------------------------------------

# A painter whose module-level __getattr__ answers for Painter only; other names (such as the
# host's own look-up of __path__) get the usual AttributeError.
GETATTR_PAINTER = """\
def __getattr__(name):
    if name == "Painter":
        {action}
    raise AttributeError(name)
"""


@pytest.mark.parametrize(
    ("painter", "setup", "bound"),
    [
        pytest.param(
            GETATTR_PAINTER.format(action="raise KeyError(name)"),
            "none",
            None,
            id="getattr-keyerror",
        ),
        pytest.param(
            GETATTR_PAINTER.format(action="return 'from getattr'"),
            "none",
            "'from getattr'",
            id="getattr-value",
        ),
        pytest.param(
            GETATTR_PAINTER.format(action="pass"),
            "joined",
            "<module 'joined'>",
            id="getattr-attributeerror-joined-name",
        ),
        pytest.param(
            # The joined name comes from the module's own name, not the name it was imported as.
            "__name__ = 'elsewhere'\n",
            "renamed",
            "<module 'renamed'>",
            id="renamed-module",
        ),
        pytest.param(
            "del __name__\n",
            "joined",
            None,
            id="nameless-module",
        ),
    ],
)
def test_painter_import_from(tree, painter, setup, bound):
    tree.write("korvane/painter.py", painter)
    # What each setup puts in sys.modules: PAINTER_SETUPS in tests/programs/operations.py.
    result = tree.check_json(OPERATIONS, "painter-import-from", setup)
    if bound is not None:
        assert result == {"bound": bound}
    else:
        # The failed read's own error is replaced, not chained.
        assert result == {
            "error": ["ImportError", "cannot import name Painter"],
            "entries": [init_entry("footer", 23)],
            "context": "None",
        }


def test_enum_import_from_with_failing_read(tree):
    result = tree.check_json(OPERATIONS, "enum-failing-read")
    assert result == {
        "error": ["ImportError", "cannot import name Enum"],
        "entries": [init_entry("coordinate", 1)],
        "bound": {"init korvane.coordinate": []},
    }
