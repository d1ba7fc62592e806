"""Module initialisation: failing bodies, re-imports, other names, interpreters and versions.

Everything that depends on the state of a fresh process runs in a child interpreter against
the tree's copies of the libraries; the child prints one JSON line that the test compares.
"""

from __future__ import annotations

import builtins
import json
import shutil
import sys
import textwrap

import pytest
from conftest import LIBS, find_python

import korvane.coordinate
import korvane.footer

# Prepended to the child's code. `failure(name)` imports `name` and describes how that failed:
# the exception, the traceback entries outside the child's own code ("<string>"), and for each
# initialisation entry the non-dunder names that the failed module had bound (its dictionary
# is the globals of that entry's frame).
CHILD = """\
import json, sys, traceback

def failure(name):
    try:
        __import__(name)
    except BaseException as exc:
        bound = {}
        tb = exc.__traceback__
        while tb is not None:
            code = tb.tb_frame.f_code
            if code.co_name.startswith("init "):
                bound[code.co_name] = [k for k in tb.tb_frame.f_globals if not k.startswith("__")]
            tb = tb.tb_next
        entries = [
            [f.name, f.filename, f.lineno]
            for f in traceback.extract_tb(exc.__traceback__)
            if f.filename != "<string>"
        ]
        return {"error": [type(exc).__name__, str(exc)], "entries": entries, "bound": bound}
    return None
"""


def child(tree, code: str, **kwargs):
    """Runs CHILD + `code` in a fresh interpreter and returns the JSON of its last line."""
    out = tree.check(CHILD + textwrap.dedent(code), **kwargs)
    return json.loads(out.splitlines()[-1])


def init_entry(module: str, line: int) -> list:
    return [f"init korvane.{module}", f"korvane/{module}", line]


FOOTER_IMPORTS = ["dataclass", "field", "Painter", "Coordinate"]


# --- a failing module body ------------------------------------------------------------------


def test_enum_without_enum_class(tree):
    result = child(
        tree,
        """
        import types
        sys.modules["enum"] = types.ModuleType("enum")
        print(json.dumps(failure("korvane.coordinate")))
        """,
    )
    assert result == {
        "error": ["ImportError", "cannot import name Enum"],
        "entries": [init_entry("coordinate", 1)],
        "bound": {"init korvane.coordinate": []},
    }


def test_coordinate_failing_inside_footer_import(tree):
    # Each module adds its own single entry: the footer at its import of Coordinate.
    result = child(
        tree,
        """
        import dataclasses, korvane.painter, types  # these need the real enum
        sys.modules["enum"] = types.ModuleType("enum")
        print(json.dumps(failure("korvane.footer")))
        """,
    )
    assert result == {
        "error": ["ImportError", "cannot import name Enum"],
        "entries": [init_entry("footer", 24), init_entry("coordinate", 1)],
        "bound": {
            "init korvane.footer": ["dataclass", "field", "Painter"],
            "init korvane.coordinate": [],
        },
    }


def test_dataclasses_without_field(tree):
    result = child(
        tree,
        """
        import dataclasses, types
        stand_in = types.ModuleType("dataclasses")
        stand_in.dataclass = dataclasses.dataclass
        sys.modules["dataclasses"] = stand_in
        print(json.dumps(failure("korvane.footer")))
        """,
    )
    assert result == {
        "error": ["ImportError", "cannot import name field"],
        "entries": [init_entry("footer", 22)],
        "bound": {"init korvane.footer": ["dataclass"]},
    }


def test_painter_without_painter_class(tree):
    tree.write("korvane/painter.py", "X = 1\n")
    result = child(tree, 'print(json.dumps(failure("korvane.footer")))')
    assert result == {
        "error": ["ImportError", "cannot import name Painter"],
        "entries": [init_entry("footer", 23)],
        "bound": {"init korvane.footer": ["dataclass", "field"]},
    }


def test_painter_module_named_by_joined_name_is_bound(tree):
    tree.write("korvane/painter.py", "X = 1\n")
    out = tree.check(
        """
        import sys, types
        stand_in = sys.modules["korvane.painter.Painter"] = types.ModuleType("stand-in")
        import korvane.footer
        print(korvane.footer.Painter is stand_in, korvane.footer.Footer.__name__)
        """
    )
    assert out.split() == ["True", "Footer"]


def test_painter_raising_while_loading(tree):
    painter = tree.write("korvane/painter.py", 'X = 1\nraise RuntimeError("no surface")\n')
    result = child(tree, 'print(json.dumps(failure("korvane.footer")))')
    assert result == {
        "error": ["RuntimeError", "no surface"],
        "entries": [init_entry("footer", 23), ["<module>", str(painter), 2]],
        "bound": {"init korvane.footer": ["dataclass", "field"]},
    }


def test_coordinate_library_missing(tree):
    (tree.package / LIBS["coordinate"].name).unlink()
    result = child(tree, 'print(json.dumps(failure("korvane.footer")))')
    assert result == {
        "error": ["ModuleNotFoundError", "No module named 'korvane.coordinate'"],
        "entries": [init_entry("footer", 24)],
        "bound": {"init korvane.footer": ["dataclass", "field", "Painter"]},
    }


# A stand-in `dataclasses` whose `field` and `dataclass` call hooks that the cases redefine:
# `on_field(n)` runs at the n-th call of `field` (one per field, in field order) and may return
# a value to use instead of a real field; `on_dataclass(cls)` runs before decorating.
STAND_IN_DATACLASSES = """
import dataclasses, itertools, types
import korvane.painter  # loaded with the real dataclasses, whatever it needs

calls = itertools.count(1)

def footer():
    return sys.modules["korvane.footer"]

def on_field(n):
    return None

def on_dataclass(cls):
    pass

def field(**kwargs):
    value = on_field(next(calls))
    return dataclasses.field(**kwargs) if value is None else value

def dataclass(cls):
    on_dataclass(cls)
    return dataclasses.dataclass(cls)

stand_in = types.ModuleType("dataclasses")
vars(stand_in).update({k: v for k, v in vars(dataclasses).items() if not k.startswith("__")})
stand_in.field, stand_in.dataclass = field, dataclass
sys.modules["dataclasses"] = stand_in

def failing(*args, **kwargs):
    raise LookupError("stand-in failed")
"""

FIELD_LINES = {1: 31, 2: 32, 3: 33, 4: 34, 5: 36, 6: 37, 7: 38, 8: 39}


@pytest.mark.parametrize(
    ("hooks", "error", "line", "bound"),
    [
        *(
            pytest.param(
                f"def on_field(n):\n    if n == {n}:\n        failing()\n",
                ["LookupError", "stand-in failed"],
                line,
                FOOTER_IMPORTS,
                id=f"field-call-{n}",
            )
            for n, line in FIELD_LINES.items()
        ),
        pytest.param(
            "def on_field(n):\n    if n == 4:\n        footer().Coordinate = failing\n",
            ["LookupError", "stand-in failed"],
            36,
            FOOTER_IMPORTS,
            id="default-coordinate-raises",
        ),
        pytest.param(
            # `field` is looked up before `Coordinate` is called for the coord field.
            "def on_field(n):\n    if n == 4:\n        footer().Coordinate = failing\n"
            "        del footer().field\n",
            ["NameError", "name 'field' is not defined"],
            36,
            ["dataclass", "Painter", "Coordinate"],
            id="field-global-gone-before-coord",
        ),
        pytest.param(
            "def on_field(n):\n    if n == 2:\n        del footer().field\n",
            ["NameError", "name 'field' is not defined"],
            33,
            ["dataclass", "Painter", "Coordinate"],
            id="field-global-gone",
        ),
        pytest.param(
            "def on_field(n):\n    if n == 8:\n        del footer().dataclass\n",
            ["NameError", "name 'dataclass' is not defined"],
            27,
            ["field", "Painter", "Coordinate"],
            id="dataclass-global-gone",
        ),
        pytest.param(
            "def on_dataclass(cls):\n    failing()\n",
            ["LookupError", "stand-in failed"],
            27,
            FOOTER_IMPORTS,
            id="dataclass-raises",
        ),
        pytest.param(
            # type() itself fails: a field value whose __set_name__ raises.
            "class Refusing:\n    def __set_name__(self, owner, name):\n        failing()\n"
            "def on_field(n):\n    return Refusing() if n == 6 else None\n",
            ["LookupError", "stand-in failed"],
            28,
            FOOTER_IMPORTS,
            id="type-call-raises",
        ),
    ],
)
def test_footer_class_statement_lines(tree, hooks, error, line, bound):
    result = child(
        tree,
        STAND_IN_DATACLASSES + hooks + 'print(json.dumps(failure("korvane.footer")))\n',
    )
    # Entries of the stand-in's own frames come from "<string>" and are left out.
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
    result = child(
        tree,
        """
        import types
        sys.modules["enum"] = types.ModuleType("enum")
        first = [failure("korvane.coordinate"), failure("korvane.coordinate")]
        del sys.modules["enum"]
        import korvane.coordinate, enum
        second = [failure("korvane.footer"), failure("korvane.footer")]
        import korvane.painter
        failed = korvane.painter.failed
        korvane.painter.Painter = type("Painter", (), {})
        import korvane.footer
        print(json.dumps({
            "first": first,
            "second": second,
            "enum": korvane.coordinate.Enum is enum.Enum,
            "sides": [s.name for s in korvane.coordinate.Side],
            "fresh": korvane.footer is not failed,
            "failed": [k for k in vars(failed) if not k.startswith("__")],
            "painter": korvane.footer.Painter is korvane.painter.Painter,
            "coord": type(korvane.footer.Footer("x").coord) is korvane.coordinate.Coordinate,
        }))
        """,
    )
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
    out = tree.check(
        f"""
        import importlib, sys
        first = importlib.import_module({name!r})
        before = dict(vars(first))
        default = getattr(first, "Footer", None) and first.Footer.coord
        del sys.modules[{name!r}]
        second = importlib.import_module({name!r})
        after = vars(second)
        # The host renews __spec__ on every import; everything else stays as it was.
        same = [k for k in before if k != "__spec__" and after[k] is before[k]]
        print(second is first, list(after) == list(before), len(same) == len(before) - 1,
              getattr(second, "Footer", None) and second.Footer.coord is default)
        """
    )
    assert out.split() == ["True", "True", "True", "True" if name == "korvane.footer" else "None"]


@pytest.mark.parametrize("preloaded", [False, True], ids=["fresh", "name-taken"])
def test_coordinate_loaded_under_another_name(tree, preloaded):
    shutil.copy(LIBS["coordinate"], tree.root / LIBS["coordinate"].name)
    result = child(
        tree,
        f"""
        import types
        if {preloaded}:
            sys.modules["korvane.coordinate"] = types.ModuleType("placeholder")
        import coordinate
        registered = sys.modules["korvane.coordinate"]
        print(json.dumps({{
            "name": coordinate.__name__,
            "package": coordinate.__package__,
            "registered": registered.__name__ if registered is not coordinate else "same",
            "modules": [
                coordinate.Side.__module__,
                coordinate.Coordinate.__module__,
                coordinate.Coordinate.__init__.__module__,
                coordinate.Coordinate.get_xy.__module__,
            ],
        }}))
        """,
    )
    assert result == {
        "name": "coordinate",
        "package": "",
        "registered": "placeholder" if preloaded else "same",
        "modules": ["korvane.coordinate"] * 4,
    }


def test_footer_uses_coordinate_loaded_under_another_name(tree):
    shutil.copy(LIBS["coordinate"], tree.root / LIBS["coordinate"].name)
    out = tree.check(
        """
        import coordinate, korvane.footer
        print(korvane.footer.Coordinate is coordinate.Coordinate,
              type(korvane.footer.Footer.coord) is coordinate.Coordinate)
        """
    )
    assert out.split() == ["True", "True"]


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
    names = tree.check(f"import json, {module.__name__} as m; print(json.dumps(list(vars(m))))")
    assert json.loads(names) == [*head, "__builtins__", *globals_]
    assert module.__builtins__ is builtins
    assert module.__doc__ is None
    assert module.__package__ == "korvane"
    assert not hasattr(module, "__path__")
    assert module.__file__ == module.__spec__.origin
    assert type(module.__loader__).__name__ == "ExtensionFileLoader"
    assert (module.__loader__.name, module.__loader__.path) == (module.__name__, module.__file__)
    assert module.__test__ == {}


# Prepended to create-step cases: `create(spec)` runs the library's create step alone (what
# the extension loader does first), and `describe` lists the new module's dictionary.
CREATE = """
import _imp, importlib.util
path = importlib.util.find_spec("korvane.coordinate").origin

def create(spec):
    return _imp.create_dynamic(spec)

def describe(module):
    def show(value):
        if value is None or isinstance(value, (str, list, int)):
            return value
        return type(value).__name__
    return [[k, show(v)] for k, v in vars(module).items()]

class SpecLike:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)
"""


@pytest.mark.parametrize(
    ("spec", "expected"),
    [
        pytest.param(
            'importlib.util.spec_from_file_location("korvane.coordinate", path)',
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
            'importlib.util.spec_from_file_location("coordinate", path)',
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
            'importlib.util.spec_from_file_location("a.coordinate", path,'
            ' submodule_search_locations=["here"])',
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
            'SpecLike(name="x.coordinate", origin=path)',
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
            'SpecLike(name="coordinate", origin=path, loader=None, parent=None,'
            " submodule_search_locations=None)",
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
            'SpecLike(name="coordinate", origin=path, loader=7, parent="p",'
            ' submodule_search_locations=["x"])',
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
    result = child(
        tree,
        CREATE
        + f"spec = {spec}\n"
        + "module = create(spec)\n"
        + "locations = getattr(spec, 'submodule_search_locations', None)\n"
        + "print(json.dumps([describe(module), getattr(module, '__path__', None) is locations,"
        + " module.__file__ == path]))\n",
    )
    expected = [[k, None if v == "PATH" else v] for k, v in expected]
    described, path_is_locations, file_is_path = result
    assert [[k, None if k == "__file__" else v] for k, v in described] == expected
    assert path_is_locations and file_is_path


def test_create_step_reads_the_spec_in_order(tree):
    result = child(
        tree,
        CREATE
        + """
reads = []
class Recording(SpecLike):
    def __getattribute__(self, name):
        reads.append(name)
        return object.__getattribute__(self, name)

create(Recording(name="coordinate", origin=path, loader=None, parent="",
                 submodule_search_locations=None))
print(json.dumps(reads))
""",
    )
    # The host's loader reads name and origin itself before the create step runs.
    assert result[-5:] == ["name", "loader", "origin", "parent", "submodule_search_locations"]


def test_create_step_failing_spec_attribute(tree):
    result = child(
        tree,
        CREATE
        + """
class Failing(SpecLike):
    @property
    def parent(self):
        raise KeyError("parent")

loader = object()
spec = Failing(name="coordinate", origin=path, loader=loader)
before = sys.getrefcount(loader)
errors = []
for _ in range(3):
    try:
        create(spec)
    except KeyError as exc:
        errors.append(str(exc))
# The half-made module held the loader; it must be gone again.
print(json.dumps([errors, sys.getrefcount(loader) - before, describe(create(SpecLike(
    name="coordinate", origin=path)))[:3]]))
""",
    )
    # After the failures, the next create step still makes a clean module.
    head = [["__name__", "coordinate"], ["__doc__", None], ["__package__", None]]
    assert result == [["'parent'"] * 3, 0, head]


@pytest.mark.parametrize("name", ["coordinate", "footer"])
def test_second_initialisation_refused(tree, name):
    result = child(
        tree,
        f"""
        import _imp, importlib, importlib.util
        spec = importlib.util.find_spec("korvane.{name}")
        # Made before the first import, so it is a module object of its own.
        other = _imp.create_dynamic(spec)
        module = importlib.import_module("korvane.{name}")
        before = dict(vars(module))
        try:
            _imp.exec_dynamic(other)
            error = None
        except BaseException as exc:
            error = [type(exc).__name__, str(exc),
                     [f.name for f in traceback.extract_tb(exc.__traceback__)]]
        print(json.dumps({{
            "error": error,
            "other": list(vars(other)),
            "untouched": all(vars(module)[k] is v for k, v in before.items()),
            "again": _imp.exec_dynamic(module),
            "created": importlib.util.module_from_spec(spec) is module,
        }}))
        """,
    )
    assert result == {
        "error": [
            "RuntimeError",
            f"Module '{name}' has already been imported. Re-initialisation is not supported.",
            ["<module>"],
        ],
        "other": ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"],
        "untouched": True,
        "again": 0,
        "created": True,
    }


# --- interpreters and versions --------------------------------------------------------------

SUBINTERPRETER = """
import _testcapi

def in_subinterpreter(name, out):
    code = (
        "import json\\n"
        "try:\\n"
        f"    __import__({name!r})\\n"
        "    result = None\\n"
        "except BaseException as exc:\\n"
        "    result = [type(exc).__name__, str(exc)]\\n"
        f"open({out!r}, 'w').write(json.dumps(result))\\n"
    )
    assert _testcapi.run_in_subinterp(code) == 0
    with open(out) as f:
        return json.load(f)
"""

REFUSED = [
    "ImportError",
    "Interpreter change detected - this module can only be loaded into one interpreter"
    " per process.",
]


@pytest.mark.parametrize("name", ["korvane.coordinate", "korvane.footer"])
@pytest.mark.parametrize("first", ["main", "main-failing", "sub"])
def test_one_interpreter_per_process(tree, name, first):
    pytest.importorskip("_testcapi")
    out = str(tree.root / "sub.json")
    result = child(
        tree,
        SUBINTERPRETER
        + f"""
if {first!r} == "sub":
    sub = in_subinterpreter({name!r}, {out!r})
    main = failure({name!r})
    main = main and main["error"]
else:
    if {first!r} == "main-failing":
        import dataclasses, korvane.painter, types
        sys.modules["enum"] = types.ModuleType("enum")
    main = failure({name!r})
    main = main and main["error"]
    sub = in_subinterpreter({name!r}, {out!r})
print(json.dumps({{"main": main, "sub": sub}}))
""",
    )
    if first == "sub":
        assert result == {"main": REFUSED, "sub": None}
    elif first == "main":
        assert result == {"main": None, "sub": REFUSED}
    else:
        # The first interpreter keeps the module even though its import failed.
        assert result == {"main": ["ImportError", "cannot import name Enum"], "sub": REFUSED}


def test_refused_interpreter_adds_no_entry(tree):
    pytest.importorskip("_testcapi")
    out = str(tree.root / "sub.json")
    result = child(
        tree,
        SUBINTERPRETER
        + f"in_subinterpreter('korvane.coordinate', {out!r})\n"
        + "print(json.dumps(failure('korvane.coordinate')))\n",
    )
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
        f"print(json.dumps([failure({name!r}), failure({name!r})]))",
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
        f"""
        import importlib, warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            first = importlib.import_module({name!r})
            del sys.modules[{name!r}]
            again = importlib.import_module({name!r})
        print(json.dumps([[w.category.__name__, str(w.message)] for w in caught]
                         + [again is first]))
        """,
        python=tree313.python,
    )
    assert result == [*(["RuntimeWarning", warning_text(n)] for n in warned), True]


def test_methods_under_another_version(tree313):
    # Under another version the methods take the ordinary attribute protocol only.
    result = child(
        tree313,
        """
        import warnings
        warnings.simplefilter("ignore", RuntimeWarning)
        from korvane.coordinate import Coordinate, Side
        from korvane.footer import Footer

        class Surface:
            def get_text_dimension(self, *args):
                return [7, 8]

            def draw_text(self, *args):
                self.drawn = [str(a) for a in args]

        out = []
        for _ in range(40):
            c = Coordinate()
            surface = Surface()
            f = Footer("n", font_size=3, coord=c)
            out = [repr(c), f.set_draw_position(1, 2, surface), f.draw(), surface.drawn,
                   c.get_xy(), list(vars(c)), c.side is Side.NONE]
        print(json.dumps(out))
        """,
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
    out = tree.check(
        """
        import warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import korvane.footer
        print(len(caught))
        """,
        args=("-W", "error"),
    )
    assert out.strip() == "0"
