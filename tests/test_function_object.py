"""What callers and the host's tools see of a method object: its attributes, code
record, text form, attribute assignment, descriptor behaviour, introspection,
documentation, pickling and garbage collection."""

from __future__ import annotations

import copy
import dis
import gc
import inspect
import io
import json
import pickle
import pydoc
import subprocess
import sys
import types
import weakref
from typing import NamedTuple

import korvane_behaviour_twin.coordinate  # on the path that conftest sets up
import korvane_behaviour_twin.footer
import pytest
from conftest import PROGRAMS, run_installed
from surfaces import QuietSurface

import korvane.coordinate
import korvane.footer
from korvane.coordinate import Coordinate
from korvane.footer import Footer

COORDINATE = vars(korvane.coordinate)
FOOTER = vars(korvane.footer)


class Method(NamedTuple):
    fn: object
    qualname: str
    globals_: dict
    params: tuple
    file: str
    line: int
    defaults: tuple | None
    annotations: list
    doc: str | None
    signature: str

    @property
    def name(self):
        return self.qualname.split(".")[1]


METHODS = {
    "__init__": Method(
        vars(Coordinate)["__init__"],
        "Coordinate.__init__",
        COORDINATE,
        ("self",),
        "korvane/coordinate",
        18,
        None,
        [],
        None,
        "(self)",
    ),
    "__repr__": Method(
        vars(Coordinate)["__repr__"],
        "Coordinate.__repr__",
        COORDINATE,
        ("self",),
        "korvane/coordinate",
        24,
        None,
        [("return", "str")],
        None,
        "(self) -> 'str'",
    ),
    "get_xy": Method(
        vars(Coordinate)["get_xy"],
        "Coordinate.get_xy",
        COORDINATE,
        ("self",),
        "korvane/coordinate",
        27,
        None,
        [("return", "(int, int)")],
        None,
        "(self) -> '(int, int)'",
    ),
    "set_draw_position": Method(
        vars(Footer)["set_draw_position"],
        "Footer.set_draw_position",
        FOOTER,
        ("self", "x", "y", "painter"),
        "korvane/footer",
        41,
        None,
        [("x", "int"), ("y", "int"), ("painter", "Painter"), ("return", "tuple")],
        "Set the position of the footer to be drawn",
        "(self, x: 'int', y: 'int', painter: 'Painter') -> 'tuple'",
    ),
    "draw": Method(
        vars(Footer)["draw"],
        "Footer.draw",
        FOOTER,
        ("self", "painter"),
        "korvane/footer",
        51,
        (None,),
        [("painter", "Painter")],
        "Draw the footer",
        "(self, painter: 'Painter' = None)",
    ),
}
ALL = pytest.mark.parametrize("m", METHODS.values(), ids=METHODS.keys())
FUNCTIONS = pytest.mark.parametrize("fn", [m.fn for m in METHODS.values()], ids=METHODS.keys())


@ALL
def test_attributes(m):
    fn = m.fn
    assert fn.__name__ == m.name and sys.intern(m.name) is fn.__name__
    assert fn.__qualname__ == m.qualname
    assert fn.__module__ == m.globals_["__name__"]
    assert fn.__doc__ == m.doc
    assert fn.__globals__ is m.globals_
    assert fn.__closure__ is None
    assert fn.__defaults__ == m.defaults
    assert fn.__kwdefaults__ is None
    assert list(fn.__annotations__.items()) == m.annotations
    assert callable(fn) and inspect.isroutine(fn)
    assert repr(fn) == f"<function {m.qualname} at {id(fn):#x}>"


@ALL
def test_code_record(m):
    code = m.fn.__code__
    assert isinstance(code, types.CodeType)
    assert code is m.fn.__code__
    assert (code.co_name, code.co_qualname) == (m.name, m.name)
    assert (code.co_filename, code.co_firstlineno) == (m.file, m.line)
    assert code.co_argcount == len(m.params) and code.co_nlocals == len(m.params)
    assert code.co_varnames == m.params
    assert (code.co_posonlyargcount, code.co_kwonlyargcount) == (0, 0)
    assert code.co_flags == 3
    assert code.co_consts == code.co_names == code.co_freevars == code.co_cellvars == ()
    assert code.co_exceptiontable == b""
    # The location table covers the instruction bytes, from the first line on.
    spans = list(code.co_lines())
    assert spans and spans[0][0] == 0 and spans[-1][1] == len(code.co_code)
    assert spans[0][2] == m.line and all(ln is None or ln >= m.line for _, _, ln in spans)
    # One position per instruction, on the lines that co_lines gives for it.
    positions = list(code.co_positions())
    assert len(positions) == len(code.co_code) // 2
    lines = {offset: ln for start, end, ln in spans for offset in range(start, end, 2)}
    assert [p[0] for p in positions] == [lines[2 * i] for i in range(len(positions))]
    # dis shows the instructions, every one on the first line.
    shown = list(dis.Bytecode(code))
    assert shown[0].opname == "RESUME"
    assert {i.positions.lineno for i in shown} == {m.line}


@pytest.mark.parametrize(
    "tool",
    [
        "none",
        "settrace",
        pytest.param("monitoring", id="sys.monitoring.set_local_events"),
    ],
)
def test_code_records_run_and_are_monitored_as_the_interpreters_own(tool):
    # In a fresh interpreter for each tool: every method is called with the tool watching
    # (sys.monitoring is given each method's code record, as coverage tools and debuggers
    # do), then each record is run as a function, made from it and given to a function
    # as its __code__: it must raise, and show the tool, what the interpreter's own empty
    # code object of the same name, line and parameters shows. The methods' results are
    # plain Python's.
    def run(modules):
        out = run_installed(PROGRAMS / "code_records.py", modules, tool)
        assert out.returncode == 0, out.stderr
        return json.loads(out.stdout)

    built, twin = run("built"), run("twin")
    assert built["methods"] == twin["methods"]
    assert len(built["records"]) == len(METHODS)
    assert built["records"] == built["reference"]
    assert all(raised is not None for runs in built["records"] for raised, _ in runs)


@pytest.mark.parametrize("core", ["ctrace", "sysmon"])
def test_coverage_of_a_program_that_calls_every_method(tmp_path, core):
    data = tmp_path / "coverage-data"
    env = {"COVERAGE_CORE": core}
    args = ("-P", "-m", "coverage", "run", f"--data-file={data}")
    out = run_installed(PROGRAMS / "code_records.py", "built", "none", args=args, env=env)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout)
    assert result["records"] == result["reference"]
    report = subprocess.run(
        [sys.executable, "-m", "coverage", "report", f"--data-file={data}", "--include=*/tests/*"],
        capture_output=True,
        text=True,
    )
    assert report.returncode == 0, report.stderr
    assert "code_records.py" in report.stdout


def test_empty_annotations_are_kept():
    fn = Coordinate.__init__
    annotations = fn.__annotations__
    assert annotations == {} and type(annotations) is dict
    assert fn.__annotations__ is annotations


@FUNCTIONS
def test_attribute_dictionary(fn):
    assert fn.__dict__ is fn.__dict__
    try:
        fn.marker = ["value"]
        assert fn.__dict__["marker"] is fn.marker
        fn.__dict__["other"] = 1
        assert fn.other == 1
    finally:
        fn.__dict__.pop("marker", None)
        fn.__dict__.pop("other", None)
    assert not hasattr(fn, "marker")


# ---------------------------------------------------------------------------
# Assignment and deletion: the same checks and messages as a function written in Python

WRITABLE = ("__name__", "__qualname__", "__module__", "__doc__", "__defaults__")
WRITABLE += ("__kwdefaults__", "__annotations__", "__dict__")

CHANGES = [
    ("__name__", "set", "renamed"),
    ("__name__", "set", 5),
    ("__name__", "set", None),
    ("__name__", "del", None),
    ("__qualname__", "set", "Other.renamed"),
    ("__qualname__", "set", 5),
    ("__qualname__", "del", None),
    ("__module__", "set", 5),
    ("__module__", "set", None),
    ("__module__", "del", None),
    ("__doc__", "set", "new text"),
    ("__doc__", "set", 5),
    ("__doc__", "del", None),
    ("__defaults__", "set", (5,)),
    ("__defaults__", "set", [5]),
    ("__defaults__", "set", None),
    ("__defaults__", "del", None),
    ("__kwdefaults__", "set", {"painter": 5}),
    ("__kwdefaults__", "set", [5]),
    ("__kwdefaults__", "set", None),
    ("__kwdefaults__", "del", None),
    ("__annotations__", "set", {"painter": "object"}),
    ("__annotations__", "set", [5]),
    ("__annotations__", "set", None),
    ("__annotations__", "del", None),
    ("__dict__", "set", {"marker": 1}),
    ("__dict__", "set", 5),
    ("__dict__", "set", None),
    ("__dict__", "del", None),
    ("__globals__", "set", {}),
    ("__globals__", "del", None),
    ("__closure__", "set", None),
    ("__closure__", "del", None),
]


def plain_draw(self, painter=None):
    "Draw the footer"


def outcome(fn, attribute, op, value):
    """What a change does: the error raised, or the value read back afterwards."""
    try:
        if op == "set":
            setattr(fn, attribute, value)
        else:
            delattr(fn, attribute)
    except Exception as exc:
        return type(exc).__name__, str(exc)
    try:
        return "read back", getattr(fn, attribute)
    except Exception as exc:
        return "read back fails", type(exc).__name__


@pytest.mark.parametrize(
    ("attribute", "op", "value"),
    CHANGES,
    ids=[f"{op} {name} {value!r}" if op == "set" else f"del {name}" for name, op, value in CHANGES],
)
def test_assignment_and_deletion_as_for_a_python_function(attribute, op, value):
    fn = Footer.draw
    plain = types.FunctionType(
        plain_draw.__code__, FOOTER, "draw", plain_draw.__defaults__, plain_draw.__closure__
    )
    for name in ("__qualname__", "__module__", "__annotations__"):
        setattr(plain, name, getattr(fn, name))
    saved = {name: getattr(fn, name) for name in WRITABLE}
    saved["__dict__"] = dict(saved["__dict__"])
    try:
        assert outcome(fn, attribute, op, value) == outcome(plain, attribute, op, value)
    finally:
        for name, old in saved.items():
            setattr(fn, name, old)
    assert fn.__defaults__ == (None,) and fn.__globals__ is FOOTER
    assert fn.__qualname__ == "Footer.draw" and fn.__module__ == "korvane.footer"


# ---------------------------------------------------------------------------
# Descriptor behaviour


@pytest.mark.parametrize(
    ("cls", "name", "make"),
    [
        (Coordinate, "__init__", Coordinate),
        (Coordinate, "__repr__", Coordinate),
        (Coordinate, "get_xy", Coordinate),
        (Footer, "set_draw_position", lambda: Footer("x", coord=Coordinate())),
        (Footer, "draw", lambda: Footer("x", coord=Coordinate())),
    ],
    ids=METHODS.keys(),
)
def test_descriptor(cls, name, make):
    fn = vars(cls)[name]
    assert getattr(cls, name) is fn
    assert fn.__get__(None, cls) is fn
    instance = make()
    bound = getattr(instance, name)
    assert type(bound) is types.MethodType
    assert bound.__func__ is fn and bound.__self__ is instance
    assert bound == getattr(instance, name)
    other = fn.__get__(instance, cls)
    assert other.__func__ is fn and other.__self__ is instance
    # Calls through the class may skip the bound method.
    assert type(fn).__flags__ & (1 << 17)


def test_vector_call_offset_is_a_read_only_member():
    function_type = type(Footer.draw)
    assert type(vars(function_type)["__vectorcalloffset__"]) is types.MemberDescriptorType
    with pytest.raises(AttributeError):
        Footer.draw.__vectorcalloffset__ = 0
    # Calls with an argument tuple and a keyword dictionary take the vector call too.
    assert function_type.__flags__ & (1 << 11)


def test_bound_methods_call_the_function():
    c = Coordinate()
    c.x_pos = 9
    assert c.get_xy() == Coordinate.get_xy.__get__(c)() == (9, 0)
    f = Footer("x", coord=Coordinate())
    assert Footer.set_draw_position.__get__(f)(5, 6, QuietSurface((1, 2))) == (5, 6, 1, 2)


# ---------------------------------------------------------------------------
# Introspection and documentation


@ALL
def test_signature(m):
    sig = inspect.signature(m.fn)
    assert str(sig) == m.signature
    assert list(sig.parameters) == list(m.params)
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    spec = inspect.getfullargspec(m.fn)
    assert spec.args == list(m.params) and spec.defaults == m.defaults
    assert (spec.varargs, spec.varkw, spec.kwonlyargs) == (None, None, [])
    assert spec.kwonlydefaults is None and spec.annotations == dict(m.annotations)


@pytest.mark.parametrize(
    ("bound", "signature"),
    [
        (lambda: Coordinate().__init__, "()"),
        (lambda: Coordinate().__repr__, "() -> 'str'"),
        (lambda: Coordinate().get_xy, "() -> '(int, int)'"),
        (
            lambda: Footer("x", coord=Coordinate()).set_draw_position,
            "(x: 'int', y: 'int', painter: 'Painter') -> 'tuple'",
        ),
        (lambda: Footer("x", coord=Coordinate()).draw, "(painter: 'Painter' = None)"),
    ],
    ids=METHODS.keys(),
)
def test_signature_of_bound_methods(bound, signature):
    sig = inspect.signature(bound())
    assert str(sig) == signature
    for parameter in sig.parameters.values():
        assert isinstance(parameter.annotation, str)


def pydoc_signature(fn) -> str:
    """The signature line that pydoc writes for the twin's method of the same qualified
    name: plain Python's on this interpreter (from 3.14 on, string annotations unquoted)."""
    twin = {
        "korvane.coordinate": korvane_behaviour_twin.coordinate,
        "korvane.footer": korvane_behaviour_twin.footer,
    }
    cls, name = fn.__qualname__.split(".")
    line = pydoc.plaintext.document(vars(getattr(twin[fn.__module__], cls))[name]).split("\n")[0]
    assert line.startswith(f"{name}(") and line != f"{name}(", line  # not cut after "("
    return line


@FUNCTIONS
def test_help_of_a_method(fn):
    out = io.StringIO()
    pydoc.Helper(output=out).help(fn)
    text = out.getvalue()
    assert pydoc_signature(fn) in text
    if fn.__doc__:
        assert fn.__doc__ in text
    assert fn.__name__ in pydoc.HTMLDoc().document(fn)


@pytest.mark.parametrize(
    ("cls", "lines"),
    [
        (Coordinate, [Coordinate.__init__, Coordinate.__repr__, Coordinate.get_xy]),
        (
            Footer,
            [
                Footer.draw,
                "Draw the footer",
                Footer.set_draw_position,
                "Set the position of the footer to be drawn",
            ],
        ),
    ],
    ids=["Coordinate", "Footer"],
)
def test_help_of_a_class_lists_its_methods(cls, lines):
    """Each method (in `lines`) by its signature line, and the docs."""
    text = pydoc.plain(pydoc.render_doc(cls))
    methods = text.split("Methods defined here:")[1]
    for line in lines:
        if not isinstance(line, str):
            line = pydoc_signature(line)
        assert line in methods
    assert cls.__name__ in pydoc.HTMLDoc().document(cls)


# ---------------------------------------------------------------------------
# Pickling and copying


@FUNCTIONS
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickled_by_reference(fn, protocol):
    assert pickle.loads(pickle.dumps(fn, protocol)) is fn
    assert copy.copy(fn) is fn and copy.deepcopy(fn) is fn


def test_bound_method_pickles():
    c = Coordinate()
    c.x_pos, c.y_pos = 3, 4
    restored = pickle.loads(pickle.dumps(c.get_xy))
    assert restored.__func__ is Coordinate.get_xy
    assert restored() == (3, 4)


# ---------------------------------------------------------------------------
# Weak references and garbage collection


@FUNCTIONS
def test_weak_reference(fn):
    ref = weakref.ref(fn)
    assert ref() is fn
    assert gc.is_tracked(fn)


def test_cycle_through_attribute_dictionary_is_collected(tree):
    # A stand-in for the decorator that the footer's class statement calls: it ties each
    # method into a cycle through its attribute dictionary, then refuses the class, so the
    # class and its methods become garbage once the failed import is over.
    tree.write(
        "dataclasses.py",
        """
        import weakref

        refs = []

        def field(**kwargs):
            return kwargs.get("default")

        def dataclass(cls):
            for name in ("set_draw_position", "draw"):
                fn = vars(cls)[name]
                fn.itself = fn
                fn.__dict__["box"] = [fn, cls]
                refs.append(weakref.ref(fn))
            raise RuntimeError("refused")
        """,
    )
    out = tree.check(
        """
        import gc
        import dataclasses
        try:
            import korvane.footer
        except RuntimeError:
            pass
        else:
            raise SystemExit("the stand-in was not used")
        gc.collect()
        print(len(dataclasses.refs), all(ref() is None for ref in dataclasses.refs))
        """
    )
    assert out.split() == ["2", "True"]
