"""Module initialisation: failing bodies, re-imports, other names, interpreters and versions.

Everything that depends on the state of a fresh process runs in a child interpreter against
the tree's copies of the libraries; the child prints one JSON line that the test compares.
"""

from __future__ import annotations

import builtins
import shutil
import sys

import pytest
from conftest import LIBS, PROGRAMS, find_python

import korvane.coordinate
import korvane.footer

LOADING = PROGRAMS / "loading.py"


def child(tree, *arguments: str, **kwargs):
    """Runs the case of tests/programs/loading.py that `arguments` name in a fresh
    interpreter and returns the JSON of its last line."""
    return tree.check_json(LOADING, *arguments, **kwargs)


def init_entry(module: str, line: int) -> list:
    return [f"init korvane.{module}", f"korvane/{module}", line]


FOOTER_IMPORTS = ["dataclass", "field", "Painter", "Coordinate"]


# --- a failing module body ------------------------------------------------------------------


def test_enum_without_enum_class(tree):
    result = child(tree, "without-enum", "korvane.coordinate")
    assert result == {
        "error": ["ImportError", "cannot import name Enum"],
        "entries": [init_entry("coordinate", 1)],
        "bound": {"init korvane.coordinate": []},
    }


def test_coordinate_failing_inside_footer_import(tree):
    # Each module adds its own single entry: the footer at its import of Coordinate.
    result = child(tree, "without-enum", "korvane.footer")
    assert result == {
        "error": ["ImportError", "cannot import name Enum"],
        "entries": [init_entry("footer", 24), init_entry("coordinate", 1)],
        "bound": {
            "init korvane.footer": ["dataclass", "field", "Painter"],
            "init korvane.coordinate": [],
        },
    }


def test_dataclasses_without_field(tree):
    result = child(tree, "without-field")
    assert result == {
        "error": ["ImportError", "cannot import name field"],
        "entries": [init_entry("footer", 22)],
        "bound": {"init korvane.footer": ["dataclass"]},
    }


def test_painter_without_painter_class(tree):
    tree.write("korvane/painter.py", "X = 1\n")
    result = child(tree, "failing", "korvane.footer")
    assert result == {
        "error": ["ImportError", "cannot import name Painter"],
        "entries": [init_entry("footer", 23)],
        "bound": {"init korvane.footer": ["dataclass", "field"]},
    }


def test_painter_module_named_by_joined_name_is_bound(tree):
    tree.write("korvane/painter.py", "X = 1\n")
    assert child(tree, "painter-by-joined-name") == [True, "Footer"]


def test_painter_raising_while_loading(tree):
    painter = tree.write("korvane/painter.py", 'X = 1\nraise RuntimeError("no surface")\n')
    result = child(tree, "failing", "korvane.footer")
    assert result == {
        "error": ["RuntimeError", "no surface"],
        "entries": [init_entry("footer", 23), ["<module>", str(painter), 2]],
        "bound": {"init korvane.footer": ["dataclass", "field"]},
    }


def test_coordinate_library_missing(tree):
    (tree.package / LIBS["coordinate"].name).unlink()
    result = child(tree, "failing", "korvane.footer")
    assert result == {
        "error": ["ModuleNotFoundError", "No module named 'korvane.coordinate'"],
        "entries": [init_entry("footer", 24)],
        "bound": {"init korvane.footer": ["dataclass", "field", "Painter"]},
    }


# The cases run with a stand-in `dataclasses` whose `field` and `dataclass` call hooks: each
# row names its hooks (see CLASS_STATEMENT_HOOKS in tests/programs/loading.py), which fail
# at the n-th call of `field` (one per field, in field order) or in `dataclass`.
FIELD_LINES = {1: 31, 2: 32, 3: 33, 4: 34, 5: 36, 6: 37, 7: 38, 8: 39}


@pytest.mark.parametrize(
    ("hooks", "error", "line", "bound"),
    [
        *(
            pytest.param(
                ("field-call", str(n)),
                ["LookupError", "stand-in failed"],
                line,
                FOOTER_IMPORTS,
                id=f"field-call-{n}",
            )
            for n, line in FIELD_LINES.items()
        ),
        pytest.param(
            ("default-coordinate-raises",),
            ["LookupError", "stand-in failed"],
            36,
            FOOTER_IMPORTS,
            id="default-coordinate-raises",
        ),
        pytest.param(
            # `field` is looked up before `Coordinate` is called for the coord field.
            ("field-global-gone-before-coord",),
            ["NameError", "name 'field' is not defined"],
            36,
            ["dataclass", "Painter", "Coordinate"],
            id="field-global-gone-before-coord",
        ),
        pytest.param(
            ("field-global-gone",),
            ["NameError", "name 'field' is not defined"],
            33,
            ["dataclass", "Painter", "Coordinate"],
            id="field-global-gone",
        ),
        pytest.param(
            ("dataclass-global-gone",),
            ["NameError", "name 'dataclass' is not defined"],
            27,
            ["field", "Painter", "Coordinate"],
            id="dataclass-global-gone",
        ),
        pytest.param(
            ("dataclass-raises",),
            ["LookupError", "stand-in failed"],
            27,
            FOOTER_IMPORTS,
            id="dataclass-raises",
        ),
        pytest.param(
            # type() itself fails: a field value whose __set_name__ raises.
            ("type-call-raises",),
            ["LookupError", "stand-in failed"],
            28,
            FOOTER_IMPORTS,
            id="type-call-raises",
        ),
    ],
)
def test_footer_class_statement_lines(tree, hooks, error, line, bound):
    result = child(tree, "class-statement", *hooks)
    # Entries of the stand-in's own frames, in the program's file, are left out.
    assert result == {
        "error": error,
        "entries": [init_entry("footer", line)],
        "bound": {"init korvane.footer": bound},
    }


def test_failed_initialisation_starts_over(tree):
    # The stand-in painter keeps the module object that is being initialised.
    tree.write(
        "korvane/painter.py",
        'import sys\nfailed = sys.modules["korvane.footer"]\n',
    )
    result = child(tree, "starts-over")
    coordinate_failure = {
        "error": ["ImportError", "cannot import name Enum"],
        "entries": [init_entry("coordinate", 1)],
        "bound": {"init korvane.coordinate": []},
    }
    footer_failure = {
        "error": ["ImportError", "cannot import name Painter"],
        "entries": [init_entry("footer", 23)],
        "bound": {"init korvane.footer": ["dataclass", "field"]},
    }
    assert result == {
        "first": [coordinate_failure, coordinate_failure],
        "second": [footer_failure, footer_failure],
        "enum": True,
        "sides": ["TOP", "BOTTOM", "LEFT", "RIGHT", "NONE"],
        "fresh": True,
        "failed": ["dataclass", "field"],
        "painter": True,
        "coord": True,
    }


# --- re-import and other names --------------------------------------------------------------


@pytest.mark.parametrize("name", ["korvane.coordinate", "korvane.footer"])
def test_reimport_gives_back_the_initialised_module(tree, name):
    result = child(tree, "reimport", name)
    assert result == [True, True, True, True if name == "korvane.footer" else None]


@pytest.mark.parametrize("preloaded", [False, True], ids=["fresh", "name-taken"])
def test_coordinate_loaded_under_another_name(tree, preloaded):
    shutil.copy(LIBS["coordinate"], tree.root / LIBS["coordinate"].name)
    result = child(tree, "another-name", "name-taken" if preloaded else "fresh")
    assert result == {
        "name": "coordinate",
        "package": "",
        "registered": "placeholder" if preloaded else "same",
        "modules": ["korvane.coordinate"] * 4,
    }


def test_footer_uses_coordinate_loaded_under_another_name(tree):
    shutil.copy(LIBS["coordinate"], tree.root / LIBS["coordinate"].name)
    assert child(tree, "footer-with-another-name") == [True, True]


# --- module attributes and the create step --------------------------------------------------


@pytest.mark.parametrize(
    ("module", "globals_"),
    [
        (korvane.coordinate, ["Enum", "Side", "Coordinate", "__test__"]),
        (korvane.footer, ["dataclass", "field", "Painter", "Coordinate", "Footer", "__test__"]),
    ],
    ids=["coordinate", "footer"],
)
def test_module_attributes(tree, module, globals_):
    # The order of the globals is read in a fresh interpreter: tests in this
    # process rebind module globals and so may reorder them.
    head = ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"]
    names = child(tree, "globals-of", module.__name__)
    assert names == [*head, "__builtins__", *globals_]
    assert module.__builtins__ is builtins
    assert module.__doc__ is None
    assert module.__package__ == "korvane"
    assert not hasattr(module, "__path__")
    assert module.__file__ == module.__spec__.origin
    assert type(module.__loader__).__name__ == "ExtensionFileLoader"
    assert (module.__loader__.name, module.__loader__.path) == (module.__name__, module.__file__)
    assert module.__test__ == {}


# The create-step cases run the library's create step alone (what the extension loader does
# first) on a spec that the row names (see SPECS in tests/programs/loading.py), and list the
# new module's dictionary.
@pytest.mark.parametrize(
    ("spec", "expected"),
    [
        pytest.param(
            "package-member",
            [
                ["__name__", "korvane.coordinate"],
                ["__doc__", None],
                ["__package__", "korvane"],
                ["__loader__", "ExtensionFileLoader"],
                ["__spec__", None],
                ["__file__", "PATH"],
            ],
            id="package-member",
        ),
        pytest.param(
            "top-level",
            [
                ["__name__", "coordinate"],
                ["__doc__", None],
                ["__package__", ""],
                ["__loader__", "ExtensionFileLoader"],
                ["__spec__", None],
                ["__file__", "PATH"],
            ],
            id="top-level",
        ),
        pytest.param(
            "search-locations",
            [
                ["__name__", "a.coordinate"],
                ["__doc__", None],
                ["__package__", "a.coordinate"],
                ["__loader__", "ExtensionFileLoader"],
                ["__spec__", None],
                ["__file__", "PATH"],
                ["__path__", ["here"]],
            ],
            id="search-locations",
        ),
        pytest.param(
            "no-loader-parent-locations",
            [
                ["__name__", "x.coordinate"],
                ["__doc__", None],
                ["__package__", None],
                ["__loader__", None],
                ["__spec__", None],
                ["__file__", "PATH"],
            ],
            id="no-loader-parent-locations",
        ),
        pytest.param(
            "all-none",
            [
                ["__name__", "coordinate"],
                ["__doc__", None],
                ["__package__", None],
                ["__loader__", None],
                ["__spec__", None],
                ["__file__", "PATH"],
            ],
            id="all-none",
        ),
        pytest.param(
            "copied-as-given",
            [
                ["__name__", "coordinate"],
                ["__doc__", None],
                ["__package__", "p"],
                ["__loader__", 7],
                ["__spec__", None],
                ["__file__", "PATH"],
                ["__path__", ["x"]],
            ],
            id="copied-as-given",
        ),
    ],
)
def test_create_step_copies_import_spec_attributes(tree, spec, expected):
    result = child(tree, "create-from", spec)
    expected = [[k, None if v == "PATH" else v] for k, v in expected]
    described, path_is_locations, file_is_path = result
    assert [[k, None if k == "__file__" else v] for k, v in described] == expected
    assert path_is_locations and file_is_path


def test_create_step_reads_the_spec_in_order(tree):
    result = child(tree, "create-reads")
    # The host's loader reads name and origin itself before the create step runs.
    assert result[-5:] == ["name", "loader", "origin", "parent", "submodule_search_locations"]


def test_create_step_failing_spec_attribute(tree):
    result = child(tree, "create-failing")
    # After the failures, the next create step still makes a clean module.
    head = [["__name__", "coordinate"], ["__doc__", None], ["__package__", None]]
    assert result == [["'parent'"] * 3, 0, head]


@pytest.mark.parametrize("name", ["coordinate", "footer"])
def test_second_initialisation_refused(tree, name):
    result = child(tree, "second-initialisation", name)
    assert result == {
        "error": [
            "RuntimeError",
            f"Module '{name}' has already been imported. Re-initialisation is not supported.",
            # The caller's entry alone.
            ["second_initialisation"],
        ],
        "other": ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"],
        "untouched": True,
        "again": 0,
        "created": True,
    }


# --- interpreters and versions --------------------------------------------------------------

REFUSED = [
    "ImportError",
    "Interpreter change detected - this module can only be loaded into one interpreter"
    " per process.",
]


@pytest.mark.parametrize("name", ["korvane.coordinate", "korvane.footer"])
@pytest.mark.parametrize("first", ["main", "main-failing", "sub"])
def test_one_interpreter_per_process(tree, name, first):
    pytest.importorskip("_testcapi")
    result = child(tree, "interpreters", name, first)
    if first == "sub":
        assert result == {"main": REFUSED, "sub": None}
    elif first == "main":
        assert result == {"main": None, "sub": REFUSED}
    else:
        # The first interpreter keeps the module even though its import failed.
        assert result == {"main": ["ImportError", "cannot import name Enum"], "sub": REFUSED}


def test_refused_interpreter_adds_no_entry(tree):
    pytest.importorskip("_testcapi")
    result = child(tree, "sub-then-main")
    assert result == {"error": REFUSED, "entries": [], "bound": {}}


def warning_text(name: str) -> str:
    return (
        f"compile time Python version 3.12 of module '{name}' does not match runtime version 3.13"
    )


@pytest.fixture
def tree313(tree):
    """The tree with both libraries also under the plain names that any version loads."""
    if sys.version_info[:2] != (3, 12):
        pytest.skip("about a 3.12 build loaded under 3.13; this run's build is for another")
    python = find_python("3.13")
    if python is None:
        pytest.skip("Python 3.13 not found")
    for stem, path in LIBS.items():
        shutil.copy(path, tree.package / f"{stem}.so")
    tree.python = python
    return tree


@pytest.mark.parametrize("name", ["korvane.coordinate", "korvane.footer"])
def test_version_warning_as_error(tree313, name):
    result = child(
        tree313,
        "failing-twice",
        name,
        python=tree313.python,
        args=("-W", "error::RuntimeWarning"),
    )
    # No "init" entry, and the second attempt fails the same way from the start.
    expected = {"error": ["RuntimeWarning", warning_text(name)], "entries": [], "bound": {}}
    assert result == [expected, expected]


@pytest.mark.parametrize(
    ("name", "warned"),
    [
        ("korvane.coordinate", ["korvane.coordinate"]),
        ("korvane.footer", ["korvane.footer", "korvane.coordinate"]),
    ],
)
def test_version_warning_issued_once(tree313, name, warned):
    result = child(
        tree313,
        "warned-once",
        name,
        python=tree313.python,
    )
    assert result == [*(["RuntimeWarning", warning_text(n)] for n in warned), True]


def test_methods_under_another_version(tree313):
    # Under another version the methods take the ordinary attribute protocol only.
    result = child(
        tree313,
        "methods",
        python=tree313.python,
    )
    assert result == [
        "pos: (0,0), side: Side.NONE, connected: False",
        [1, 2, 7, 8],
        None,
        ["1", "2", "n", "None", "3", "None"],
        [1, 2],
        ["x_pos", "y_pos", "side", "connected"],
        True,
    ]


def test_no_warning_under_312(tree):
    result = child(tree, "warnings-of-import", args=("-W", "error"))
    assert result == 0
