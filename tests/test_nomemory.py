"""Allocation failures: every allocation of an import or a call, in turn, is made to fail.

A child interpreter runs one operation again and again with the host's allocation hooks
(`_testcapi.set_nomemory`): first with every allocation failing from index 0 on, then from
index 1 on, and so on until the operation runs through without a failure. A second sweep
fails one allocation at a time. Each run must end in the operation's normal outcome or in
a clean exception: a `MemoryError`, or the exception that the operation raises anyway. A
crash, a `SystemError` (which is also how the host reports a function that returned NULL
without an exception, or a result with one set), a second traceback entry for the same
function, or an object left unusable fails the test.

Three things of the host shape the sweeps:

- When every later allocation fails, the host's own exception unwinding can retry one
  allocation forever (it pushes the index of the failing instruction as an int). The run
  of failures is therefore long but bounded (`BURST`), which ends such loops.
- The host cannot make Python functions while allocations fail: when MAKE_FUNCTION cannot
  allocate the function it releases the code object once too often, and the heap is
  corrupted from then on (its compiler may also report a SystemError there). No function
  is made while failures are injected: the footer's import runs with a stand-in for
  `dataclasses`, whose decorator compiles and defines the methods it adds, and the calls
  are made straight from the child's own frame.
- The host drops the exception in flight when it cannot make the frame object of the
  frame that the exception returns to, and then reports "error return without exception
  set". The child makes the frame objects of its stack before it injects failures.

Imports run through the extension loader directly (create step, registration in
`sys.modules`, exec step), so that the host's finders stay out of the sweep, except where
the footer's body has the host import the coordinate module. A failed import is followed
by the next attempt in the same process; each batch of attempts ends with a regular
import, which must work, and a check that the module is fully usable.

With `-s` the test prints how many injection points each sweep tried.
"""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

# The child's code. argv: "call", the operation's name and its call expression; or
# "import", the operation's name, the mode ("burst" or "single") and the range of indices.
CHILD = r'''
import gc
import importlib
import importlib.util
import json
import sys
import types

import _imp
import _testcapi

# Loaded beforehand: the host's modules that the bodies import, and the drawing surface.
import enum
import korvane
import korvane.painter

set_nomemory = _testcapi.set_nomemory
remove_mem_hooks = _testcapi.remove_mem_hooks
BURST = 10_000
modules = sys.modules
create_dynamic = _imp.create_dynamic
exec_dynamic = _imp.exec_dynamic


def prepare():
    """Empties the host's free lists, so that the call's small tuples are allocated afresh,
    and makes the frame objects of the whole stack while memory lasts: the host drops the
    exception in flight when it cannot make the frame object of the frame an exception
    returns to."""
    gc.collect()
    frame = sys._getframe()
    while frame is not None:
        frame = frame.f_back


def inject(func, args, kwargs, start, stop):
    """func(*args, **kwargs) with allocations start+1 to stop failing: (exc, value, clean).

    `clean` tells that no allocation of the call failed: an allocation right after it
    still succeeds. The call is made from this frame, with no frame of the child's own in
    between, and everything up to remove_mem_hooks() lives in this frame's locals.
    """
    prepare()
    exc = value = None
    set_nomemory(start, stop)
    try:
        value = func(*args, **kwargs) if kwargs else func(*args)
    except BaseException as error:
        exc = error
    try:
        object()
    except MemoryError:
        remove_mem_hooks()
        return exc, value, False
    remove_mem_hooks()
    return exc, value, True


def run(func, args, kwargs):
    """func(*args, **kwargs) without failures: (exception, value)."""
    try:
        return None, func(*args, **kwargs)
    except BaseException as exc:
        return exc, None


def window(mode, i):
    return (i, i + BURST) if mode == "burst" else (i, i + 1)


def describe(exc, value):
    """The outcome as JSON data: ["ok", repr] or [type, message], with details."""
    if exc is None:
        return {"outcome": ["ok", repr(value)]}
    chain, seen, entries = [], set(), []
    link = exc
    while link is not None and id(link) not in seen:
        seen.add(id(link))
        chain.append(type(link).__name__)
        link = link.__cause__ or link.__context__
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename.startswith("korvane/"):
            entries.append([code.co_name, code.co_filename, tb.tb_lineno])
        tb = tb.tb_next
    try:
        message = str(exc)
    except Exception as error:
        message = f"<str() failed: {error!r}>"
    return {
        "outcome": [type(exc).__name__, message],
        "chain": chain,
        "notes": list(getattr(exc, "__notes__", [])),
        "entries": entries,
    }


def emit(**record):
    print(json.dumps(record), flush=True)


# --- method calls ---------------------------------------------------------------------


class Boom(Exception):
    pass


class Key(str):
    pass


class Surface:
    """Measures every text as `size`, and draws nothing."""

    def __init__(self, size):
        self.size = size

    def get_text_dimension(self, name, font, font_size):
        return self.size

    def draw_text(self, x, y, name, font, font_size, font_colour):
        return None


class FailingSurface(Surface):
    def draw_text(self, x, y, name, font, font_size, font_colour):
        raise Boom("draw_text")


class GeneratingSurface(Surface):
    """Measures with a generator of `size`."""

    def get_text_dimension(self, name, font, font_size):
        return self.size()


# Generator functions, not generator expressions: the host's MAKE_FUNCTION releases the
# code object once too often when it cannot allocate the function, so no function may be
# made while allocations fail.
def two():
    yield 30
    yield 12


def three():
    yield 30
    yield 12
    yield 5


def calls_namespace():
    from korvane.coordinate import Coordinate, Side
    from korvane.footer import Footer

    ns = {"Coordinate": Coordinate, "Footer": Footer, "FUNCTION": type(Footer.draw)}
    ns["Key"] = Key
    ns["placed"] = c = Coordinate()
    c.x_pos, c.y_pos, c.side, c.connected = 10, -5, Side.LEFT, True
    ns["wide"] = w = Coordinate()
    w.x_pos, w.y_pos, w.side = "\u00e9", "\U0001f600", 1.5
    ns["p"] = p = Surface((30, 12))
    ns["f"] = f = Footer("x", font="Sans", font_size=12, coord=Coordinate())
    f.set_draw_position(3, 4, p)
    ns["unplaced"] = Footer("w", coord=Coordinate())
    ns["failing"] = FailingSurface((30, 12))
    ns["as_list"] = Surface([30, 12])
    ns["of_three"] = Surface((30, 12, 5))
    ns["of_one"] = Surface([30])
    ns["not_iterable"] = Surface(5)
    ns["as_generator"] = GeneratingSurface(two)
    ns["generator_of_three"] = GeneratingSurface(three)
    return ns


def call(func, *args, **kwargs):
    return func, args, kwargs


def sweep_call(op, expression):
    ns = calls_namespace()
    ns["call"] = call
    triple = eval(expression, ns)
    gc.disable()
    # Every allocation failing from index i on, until the call runs through.
    i = 0
    while True:
        exc, value, clean = inject(*triple, *window("burst", i))
        record = describe(exc, value)
        emit(op=op, mode="burst", i=i, clean=clean, **record)
        del exc, value
        if clean and record["outcome"][0] != "MemoryError":
            break
        i += 1
    # One allocation failing at a time, each run followed by a run without failures.
    for j in range(i + 10):
        exc, value, clean = inject(*triple, *window("single", j))
        record = describe(exc, value)
        del exc, value
        exc, value = run(*triple)
        emit(op=op, mode="single", i=j, clean=clean, after=describe(exc, value), **record)
        del exc, value
    gc.enable()
    gc.collect()
    exc, value = run(*triple)
    emit(op=op, mode="final", **describe(exc, value))


# --- imports --------------------------------------------------------------------------

MISSING = object()


def stand_in_field(*, init=True, default=MISSING):
    return default


def stand_in_init(self, name, font=None, font_size=None, font_colour=None, coord=MISSING):
    self.name = name
    self.font = font
    self.font_size = font_size
    self.font_colour = font_colour
    self.coord = type(self).coord if coord is MISSING else coord


def stand_in_dataclass(cls):
    for name in ("name", "painter"):
        if vars(cls)[name] is MISSING:
            delattr(cls, name)
    cls.__init__ = stand_in_init
    return cls


def install_stand_in():
    stand_in = types.ModuleType("dataclasses")
    stand_in.field = stand_in_field
    stand_in.dataclass = stand_in_dataclass
    modules["dataclasses"] = stand_in


def inject_load(spec, start, stop):
    """The loader's steps for `spec` with allocations start+1 to stop failing, as inject()."""
    prepare()
    exc = None
    name = spec.name
    set_nomemory(start, stop)
    try:
        module = create_dynamic(spec)
        modules[name] = module
        exec_dynamic(module)
    except BaseException as error:
        exc = error
    try:
        object()
    except MemoryError:
        remove_mem_hooks()
        return exc, False
    remove_mem_hooks()
    return exc, True


def usable(name):
    """What a regular import gives, checked through every public operation."""
    module = importlib.import_module(name)
    from korvane.coordinate import Coordinate, Side

    c = Coordinate()
    c.x_pos = 7
    seen = [
        sorted(k for k in vars(module) if not k.startswith("__") or k == "__test__"),
        repr(c),
        repr(c.get_xy()),
        [m.name for m in Side],
    ]
    try:
        Coordinate(5)
    except TypeError as exc:
        seen.append(describe(exc, None))
    if name == "korvane.footer":
        from korvane.footer import Footer

        p = Surface((30, 12))
        f = Footer("x", coord=Coordinate())
        seen.append(repr(f.set_draw_position(1, 2, p)))
        seen.append(repr(f.draw()))
        seen.append(Footer("a").coord is Footer("b").coord)
        for call in (lambda: f.draw(p, 1), lambda: f.set_draw_position(True, 2, p)):
            try:
                call()
            except TypeError as exc:
                seen.append(describe(exc, None))
    gc.collect()
    return seen


def sweep_import(op, name, mode, first, last):
    if name == "korvane.footer":
        install_stand_in()
        if op == "import footer":
            import korvane.coordinate
    spec = importlib.util.find_spec(name)
    gc.disable()
    for i in range(first, last):
        exc, clean = inject_load(spec, *window(mode, i))
        emit(op=op, mode=mode, i=i, clean=clean, **describe(exc, None if exc else "module"))
        if exc is None:
            break  # initialised for the rest of the process
        del exc
        modules.pop(name, None)
    gc.enable()
    emit(op=op, mode="usable", seen=usable(name))


kind, op, mode = sys.argv[1:4]
if kind == "call":
    sweep_call(op, mode)
else:
    sweep_import(op, "korvane." + op.split()[1], mode, int(sys.argv[4]), int(sys.argv[5]))
'''

# Method calls: (the call, its normal outcome: ["ok", repr of the result] or the exception's
# type and message). The objects are those of the child's calls_namespace().
CALLS = {
    "Coordinate()": (
        "call(Coordinate)",
        ["ok", "pos: (0,0), side: Side.NONE, connected: False"],
    ),
    "repr": ("call(repr, placed)", ["ok", "'pos: (10,-5), side: Side.LEFT, connected: True'"]),
    "repr, mixed widths": (
        "call(repr, wide)",
        ["ok", repr("pos: (\u00e9,\U0001f600), side: 1.5, connected: False")],
    ),
    "get_xy": ("call(placed.get_xy)", ["ok", "(10, -5)"]),
    "place, tuple": ("call(f.set_draw_position, 1, 2, p)", ["ok", "(1, 2, 30, 12)"]),
    "place, list": ("call(f.set_draw_position, 1, 2, as_list)", ["ok", "(1, 2, 30, 12)"]),
    "place, generator": (
        "call(f.set_draw_position, 1, 2, as_generator)",
        ["ok", "(1, 2, 30, 12)"],
    ),
    "place, by keyword": (
        "call(f.set_draw_position, painter=p, y=2, x=1)",
        ["ok", "(1, 2, 30, 12)"],
    ),
    "place, str subclass keyword": (
        "call(f.set_draw_position, 1, 2, **{Key('painter'): p})",
        ["ok", "(1, 2, 30, 12)"],
    ),
    "place, call slot": (
        "call(FUNCTION.__call__, Footer.set_draw_position, f, 1, painter=p, y=2)",
        ["ok", "(1, 2, 30, 12)"],
    ),
    "place, three values": (
        "call(f.set_draw_position, 1, 2, of_three)",
        ["ValueError", "too many values to unpack (expected 2)"],
    ),
    "place, one value": (
        "call(f.set_draw_position, 1, 2, of_one)",
        ["ValueError", "need more than 1 value to unpack"],
    ),
    "place, generator of three": (
        "call(f.set_draw_position, 1, 2, generator_of_three)",
        ["ValueError", "too many values to unpack (expected 2)"],
    ),
    "place, not iterable": (
        "call(f.set_draw_position, 1, 2, not_iterable)",
        ["TypeError", "'int' object is not iterable"],
    ),
    "count error": (
        "call(f.set_draw_position, 1, 2)",
        ["TypeError", "set_draw_position() takes exactly 4 positional arguments (3 given)"],
    ),
    "count error, Coordinate(5)": (
        "call(Coordinate, 5)",
        ["TypeError", "__init__() takes exactly 1 positional argument (2 given)"],
    ),
    "multiple values": (
        "call(f.set_draw_position, 1, 2, p, x=3)",
        ["TypeError", "set_draw_position() got multiple values for keyword argument 'x'"],
    ),
    "unexpected keyword": (
        "call(f.draw, colour=1)",
        ["TypeError", "draw() got an unexpected keyword argument 'colour'"],
    ),
    "keywords must be strings": (
        "(FUNCTION.__call__, (Footer.draw, f), {'painter': p, 1: p})",
        ["TypeError", "keywords must be strings"],
    ),
    "type test with its note": (
        "call(f.set_draw_position, True, 2, p)",
        ["TypeError", "Argument 'x' has incorrect type (expected int, got bool)"],
    ),
    "type test without a note": (
        "call(f.set_draw_position, 1, '2', p)",
        ["TypeError", "Argument 'y' has incorrect type (expected int, got str)"],
    ),
    "draw, with a surface": ("call(f.draw, p)", ["ok", "None"]),
    "draw, remembered surface": ("call(f.draw)", ["ok", "None"]),
    "draw, nothing remembered": (
        "call(unplaced.draw)",
        ["AttributeError", "'Footer' object has no attribute 'painter'"],
    ),
    "draw, draw_text raises": ("call(f.draw, failing)", ["Boom", "draw_text"]),
    # Attributes of the methods that are made on first access.
    "__name__ of a method": ("call(getattr, Footer.draw, '__name__')", ["ok", "'draw'"]),
    "__doc__ of a method": (
        "call(getattr, Footer.set_draw_position, '__doc__')",
        ["ok", "'Set the position of the footer to be drawn'"],
    ),
    "__annotations__ made empty": (
        "call(getattr, Coordinate.__init__, '__annotations__')",
        ["ok", "{}"],
    ),
    "__dict__ of a method": ("call(getattr, Coordinate.get_xy, '__dict__')", ["ok", "{}"]),
}

# Imports. "import footer" runs with the coordinate module loaded beforehand, "import footer
# and coordinate" has the footer's body load it, through the host's import system. That one
# runs the burst sweep only: after the single failure has passed the coordinate module's
# initialisation, every later index would need a fresh process.
IMPORTS = ["import coordinate", "import footer", "import footer and coordinate"]
SINGLE_IMPORTS = ["import coordinate", "import footer"]

# What usable() sees after a regular import.
USABLE_COORDINATE = [
    ["Coordinate", "Enum", "Side", "__test__"],
    "pos: (7,0), side: Side.NONE, connected: False",
    "(7, 0)",
    ["TOP", "BOTTOM", "LEFT", "RIGHT", "NONE"],
    {
        "outcome": ["TypeError", "__init__() takes exactly 1 positional argument (2 given)"],
        "chain": ["TypeError"],
        "notes": [],
        "entries": [["korvane.coordinate.Coordinate.__init__", "korvane/coordinate", 18]],
    },
]
USABLE_FOOTER = [
    ["Coordinate", "Footer", "Painter", "__test__", "dataclass", "field"],
    *USABLE_COORDINATE[1:],
    "(1, 2, 30, 12)",
    "None",
    True,
    {
        "outcome": ["TypeError", "draw() takes at most 2 positional arguments (3 given)"],
        "chain": ["TypeError"],
        "notes": [],
        "entries": [["korvane.footer.Footer.draw", "korvane/footer", 51]],
    },
    {
        "outcome": ["TypeError", "Argument 'x' has incorrect type (expected int, got bool)"],
        "chain": ["TypeError"],
        "notes": [
            "This argument check is stricter than the typing rules of PEP 484: it refuses "
            "instances of subclasses of built-in types, such as bool for int."
        ],
        "entries": [],
    },
]

FORBIDDEN = (
    "SystemError",
    "Fatal Python error",
    "NULL without",
    "with an exception set",
    "AddressSanitizer",
    "runtime error:",
    "Assertion",
)

# Indices per child for the imports: each batch ends with a regular import.
BATCH = 40


def run_child(*args: str) -> list[dict]:
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    if "PYTHONMALLOC" in os.environ:  # the sanitizer run sees every allocation
        env["PYTHONMALLOC"] = os.environ["PYTHONMALLOC"]
    result = subprocess.run(
        [sys.executable, "-P", "-c", CHILD, *args],
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )
    where = f"child {' '.join(args)!r}"
    assert result.returncode == 0, f"{where} exited with {result.returncode}:\n{result.stderr}"
    # The host reports what it could not finalise under the failures (a suspended generator
    # that could not be closed, say) as an ignored MemoryError; nothing else may show.
    for line in result.stderr.splitlines():
        assert not any(marker in line for marker in FORBIDDEN), f"{where}:\n{result.stderr}"
        raised = re.match(r"(\w+)(:|$)", line)
        assert raised is None or raised[1] == "MemoryError", f"{where}:\n{result.stderr}"
    return [json.loads(line) for line in result.stdout.splitlines()]


def succeeded(record: dict) -> bool:
    """Whether a run went through without any allocation failing (which also ends a sweep).

    A run that failed may still end with allocations succeeding again, when the host spent
    the whole burst retrying one allocation; it then raised its MemoryError all the same.
    """
    return record["clean"] and record["outcome"][0] != "MemoryError"


def sweep_import(op: str, mode: str, last: int | None) -> list[dict]:
    """All attempts of one import, batch after batch, up to `last` or the first success."""
    records, first = [], 0
    while last is None or first < last:
        end = first + BATCH if last is None else min(first + BATCH, last)
        batch = run_child("import", op, mode, str(first), str(end))
        records += batch
        attempts = [r for r in batch if r["mode"] == mode]
        if last is None and succeeded(attempts[-1]):
            break
        first = attempts[-1]["i"] + 1
    return records


# Probes the host for a fault of its own: a dict.setdefault whose table cannot grow counts
# the item it could not insert (CPython 3.13.0), and the next resize of that dictionary reads
# an entry that was never written. The host's type setup fills class dictionaries that way,
# so the import sweeps would crash the child in the host whatever the module does.
SETDEFAULT_PROBE = """
import _testcapi
d = dict.fromkeys("abcde")
_testcapi.set_nomemory(0, 0)
try:
    d.setdefault("f")
except MemoryError:
    pass
_testcapi.remove_mem_hooks()
print(len(d) == len(list(d)) == 5)
"""


def host_setdefault_is_sound() -> bool:
    probe = subprocess.run(
        [sys.executable, "-I", "-c", SETDEFAULT_PROBE], capture_output=True, text=True, timeout=60
    )
    return probe.returncode == 0 and probe.stdout.strip() == "True"


HOST_SETDEFAULT_SOUND = host_setdefault_is_sound()
SETDEFAULT_FAULT = "the host's dict.setdefault miscounts under allocation failures"


@pytest.fixture(scope="module")
def sweeps():
    """Runs every sweep, in parallel, once for the module."""

    def imports(op):
        burst = sweep_import(op, "burst", None)
        if op not in SINGLE_IMPORTS:
            return burst
        points = max(r["i"] for r in burst if r["mode"] == "burst") + 1
        return burst + sweep_import(op, "single", points + 10)

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        futures = {op: pool.submit(run_child, "call", op, expr) for op, (expr, _) in CALLS.items()}
        if HOST_SETDEFAULT_SOUND:
            futures.update({op: pool.submit(imports, op) for op in IMPORTS})
        return {op: future.result() for op, future in futures.items()}


# The lines at which each function's statements or steps can fail.
LINES = {
    "init korvane.coordinate": {1, 4, 5, 6, 7, 8, 9, 12, 18, 24, 27},
    "init korvane.footer": {1, 22, 23, 24, 27, 28, 31, 32, 33, 34, 36, 37, 38, 39, 41, 51},
    "korvane.coordinate.Coordinate.__init__": {18, 19, 20, 21, 22},
    "korvane.coordinate.Coordinate.__repr__": {24, 25},
    "korvane.coordinate.Coordinate.get_xy": {27, 28},
    "korvane.footer.Footer.set_draw_position": {41, 43, 44, 45, 46, 47, 49},
    "korvane.footer.Footer.draw": {51, 54, 56, 57, 58, 59, 60, 61, 62},
}


def check_outcome(record: dict, normal: list, context: str, also=lambda outcome: False) -> None:
    """A run under failures: the normal outcome, or a clean exception (a MemoryError, or
    what `also` accepts), with at most one traceback entry per function, each at a line
    where that function can fail."""
    outcome = record["outcome"]
    assert "SystemError" not in record.get("chain", []), context
    entries = record.get("entries", [])
    names = [name for name, _, _ in entries]
    assert len(names) == len(set(names)), f"{context}: an entry added twice: {names}"
    for name, path, line in entries:
        assert line in LINES[name] and path == "korvane/" + name.split(".")[1], context
    if outcome[0] == "MemoryError" or also(outcome):
        return
    assert outcome == normal, context


def check_normal(record: dict, normal: list, entries: list, context: str) -> None:
    """A run without failures: exactly the normal outcome, with its traceback entries."""
    assert record["outcome"] == normal, context
    if normal[0] != "ok":
        assert record["entries"] == entries, context


def summary(op: str, records: list[dict]) -> str:
    counts = {}
    for r in records:
        if "i" in r:
            counts[r["mode"]] = counts.get(r["mode"], 0) + 1
    return f"{op}: " + ", ".join(f"{n} points ({mode})" for mode, n in counts.items())


# Traceback entry of each method at its definition's line, for the binding errors, and the
# entries the other errors add.
ENTRY = {
    "place": ["korvane.footer.Footer.set_draw_position", "korvane/footer"],
    "draw": ["korvane.footer.Footer.draw", "korvane/footer"],
    "init": ["korvane.coordinate.Coordinate.__init__", "korvane/coordinate"],
}
ENTRIES = {
    "place, three values": [ENTRY["place"] + [46]],
    "place, one value": [ENTRY["place"] + [46]],
    "place, generator of three": [ENTRY["place"] + [46]],
    "place, not iterable": [ENTRY["place"] + [46]],
    "count error": [ENTRY["place"] + [41]],
    "count error, Coordinate(5)": [ENTRY["init"] + [18]],
    "multiple values": [ENTRY["place"] + [41]],
    "unexpected keyword": [ENTRY["draw"] + [51]],
    "keywords must be strings": [],
    "type test with its note": [],
    "type test without a note": [],
    "draw, nothing remembered": [ENTRY["draw"] + [54]],
    "draw, draw_text raises": [ENTRY["draw"] + [56]],
}


@pytest.mark.parametrize("op", CALLS)
def test_call_under_failing_allocations(sweeps, op):
    records = sweeps[op]
    normal = CALLS[op][1]
    entries = ENTRIES.get(op, [])
    burst = [r for r in records if r["mode"] == "burst"]
    single = [r for r in records if r["mode"] == "single"]
    assert succeeded(burst[-1]), "the sweep did not reach a run without failures"
    for r in burst + single:
        check_outcome(r, normal, f"{op}, {r['mode']} from allocation {r['i']}: {r}")
    for r in single:
        check_normal(r["after"], normal, entries, f"{op}, the run after {r['i']}: {r}")
    check_normal(records[-1], normal, entries, f"{op}, after the sweeps")
    print(summary(op, records))


def import_failure(outcome: list) -> bool:
    """The other clean ways for an import to fail under failing allocations: a name that an
    import statement could not take is reported as such, whatever the read of the module's
    attribute failed with; the host's import system, which loads the coordinate module for
    the footer's body in one case, reports a lock that it cannot allocate."""
    return (outcome[0] == "ImportError" and outcome[1].startswith("cannot import name ")) or (
        outcome == ["RuntimeError", "can't allocate lock"]
    )


@pytest.mark.parametrize("op", IMPORTS)
def test_import_under_failing_allocations(sweeps, op):
    if not HOST_SETDEFAULT_SOUND:
        pytest.skip(SETDEFAULT_FAULT)
    records = sweeps[op]
    attempts = [r for r in records if r["mode"] in ("burst", "single")]
    usable = USABLE_COORDINATE if op == "import coordinate" else USABLE_FOOTER
    for r in attempts:
        context = f"{op}, {r['mode']} from allocation {r['i']}: {r}"
        check_outcome(r, ["ok", "'module'"], context, also=import_failure)
    assert succeeded([r for r in attempts if r["mode"] == "burst"][-1])
    for r in records:
        if r["mode"] == "usable":
            assert r["seen"] == usable, f"{op}: not usable after a failed import"
    print(summary(op, records))
