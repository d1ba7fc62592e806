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
from pathlib import Path

import pytest
from catalogue import NOMEMORY, taken_by
from plain_source import LINE

# The sweeps run once, in parallel children, for every test of the module: under pytest-xdist
# those tests share one worker.
pytestmark = [pytest.mark.heavy, pytest.mark.xdist_group("nomemory")]

# The child program. argv: "call" and the operation's name; or "import", the operation's
# name, the mode ("burst" or "single") and the range of indices.
PROGRAM = Path(__file__).parent / "programs" / "nomemory.py"
SETDEFAULT_PROBE_PROGRAM = Path(__file__).parent / "programs" / "setdefault_probe.py"
IMPORT_PROBE_PROGRAM = Path(__file__).parent / "programs" / "import_probe.py"
ENUM_PROBE_PROGRAM = Path(__file__).parent / "programs" / "enum_probe.py"
CLASS_PROBE_PROGRAM = Path(__file__).parent / "programs" / "class_probe.py"

# Method calls, with their normal outcomes and traceback entries, from the catalogue.
CALLS = taken_by(NOMEMORY)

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
        "entries": [
            [
                "korvane.coordinate.Coordinate.__init__",
                "korvane/coordinate",
                LINE["coordinate"]["def_init"],
            ]
        ],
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
        "entries": [["korvane.footer.Footer.draw", "korvane/footer", LINE["footer"]["def_draw"]]],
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

# What the host's reports of ignored exceptions may name (see run_child).
HOST_REPORTED = {"MemoryError", "GeneratorExit"}

# Indices per child for the imports: each batch ends with a regular import.
BATCH = 40


def run_child(*args: str) -> list[dict]:
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    if "PYTHONMALLOC" in os.environ:  # the sanitizer run sees every allocation
        env["PYTHONMALLOC"] = os.environ["PYTHONMALLOC"]
    result = subprocess.run(
        [sys.executable, "-P", str(PROGRAM), *args],
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )
    where = f"child {' '.join(args)!r}"
    assert result.returncode == 0, f"{where} exited with {result.returncode}:\n{result.stderr}"
    # The host reports what it could not finalise under the failures (a suspended generator
    # that could not be closed, say) as an ignored MemoryError; closing a generator raises
    # GeneratorExit into it, which later hosts show in the report too, with a line of their
    # own when they cannot even make that exception. Nothing else may show.
    for line in result.stderr.splitlines():
        assert not any(marker in line for marker in FORBIDDEN), f"{where}:\n{result.stderr}"
        if line.startswith("Normalization failed: type=GeneratorExit"):
            continue
        raised = re.match(r"(\w+)(:|$)", line)
        assert raised is None or raised[1] in HOST_REPORTED, f"{where}:\n{result.stderr}"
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


def host_is_sound(probe_program: Path) -> bool:
    probe = subprocess.run(
        [sys.executable, "-I", str(probe_program)],
        capture_output=True,
        text=True,
        timeout=600,
    )
    return probe.returncode == 0 and probe.stdout.strip() == "True"


HOST_SETDEFAULT_SOUND = host_is_sound(SETDEFAULT_PROBE_PROGRAM)
SETDEFAULT_FAULT = "the host's dict.setdefault miscounts under allocation failures"

# Probes the host's import system, which is Python code, swept as the footer's body has it
# load the coordinate module ("import footer and coordinate"): some hosts (CPython 3.13.18)
# leave a MemoryError set as the exception being handled after such an import failed, or
# crash. The other imports run through the extension loader alone and stay swept.
HOST_IMPORT_SOUND = host_is_sound(IMPORT_PROBE_PROGRAM)
HOST_IMPORT_FAULT = "the host's import system is unsound under allocation failures"

# Probes the host's enum, whose metaclass is Python code that the coordinate module's body
# runs to make `Side`: debug builds of CPython 3.13 abort there, in the enumeration's own
# code, and CPython 3.13.18 leaves a MemoryError set as the exception being handled. The
# footer's import alone, with the coordinate module loaded, makes no enumeration.
HOST_ENUM_SOUND = host_is_sound(ENUM_PROBE_PROGRAM)
HOST_ENUM_FAULT = "the host's enum is unsound under allocation failures"

# Probes the host's class creation, which every module body runs, for a class that names
# its static attributes as class statements do from 3.13 on: CPython 3.14 and 3.15 crash
# when the shared keys they lay out from those names cannot be allocated.
HOST_CLASSES_SOUND = host_is_sound(CLASS_PROBE_PROGRAM)
HOST_CLASSES_FAULT = "the host's class creation crashes under allocation failures"

# What each import runs of the host's own code inside the window, beyond the extension
# loader: the faults of the host that keep its sweep from telling anything.
CLASSES = (HOST_CLASSES_SOUND, HOST_CLASSES_FAULT)
HOST_FAULTS = {
    "import coordinate": [CLASSES, (HOST_ENUM_SOUND, HOST_ENUM_FAULT)],
    "import footer": [CLASSES],
    "import footer and coordinate": [
        CLASSES,
        (HOST_ENUM_SOUND, HOST_ENUM_FAULT),
        (HOST_IMPORT_SOUND, HOST_IMPORT_FAULT),
    ],
}


def host_fault(op: str) -> str | None:
    """Why the host cannot be swept through `op`, or None."""
    if not HOST_SETDEFAULT_SOUND:
        return SETDEFAULT_FAULT
    return next((fault for sound, fault in HOST_FAULTS[op] if not sound), None)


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
        futures = {op: pool.submit(run_child, "call", op) for op in CALLS}
        futures.update({op: pool.submit(imports, op) for op in IMPORTS if not host_fault(op)})
        return {op: future.result() for op, future in futures.items()}


def lines(module: str, *names: str) -> set[int]:
    return {LINE[module][name] for name in names}


# The lines at which each function's statements or steps can fail, from the plain source;
# a module's last statement, `__test__ = {}`, is reported at its first line.
LINES = {
    "init korvane.coordinate": {1}
    | lines("coordinate", "import_enum", "side_class", "top", "bottom", "left", "right")
    | lines("coordinate", "none", "coordinate_class", "def_init", "def_repr", "def_get_xy"),
    "init korvane.footer": {1}
    | lines("footer", "import_dataclass", "import_painter", "import_coordinate", "decorator")
    | lines("footer", "footer_class", "name_field", "font_field", "font_size_field")
    | lines("footer", "font_colour_field", "coord_field", "width_field", "height_field")
    | lines("footer", "painter_field", "def_place", "def_draw"),
    "korvane.coordinate.Coordinate.__init__": lines(
        "coordinate", "def_init", "init_x", "init_y", "init_side", "init_connected"
    ),
    "korvane.coordinate.Coordinate.__repr__": lines("coordinate", "def_repr", "repr_result"),
    "korvane.coordinate.Coordinate.get_xy": lines("coordinate", "def_get_xy", "get_xy_result"),
    "korvane.footer.Footer.set_draw_position": lines(
        "footer", "def_place", "place_x", "place_y", "place_painter", "measure"
    )
    | lines("footer", "measure_args", "place_result"),
    "korvane.footer.Footer.draw": lines(
        "footer", "def_draw", "draw_remembered", "draw_call", "draw_x", "draw_y", "draw_name"
    )
    | lines("footer", "draw_font", "draw_font_size", "draw_font_colour"),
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


# The file of each method, for its traceback entries.
METHODS = {
    "set_draw_position": ["korvane.footer.Footer.set_draw_position", "korvane/footer"],
    "draw": ["korvane.footer.Footer.draw", "korvane/footer"],
    "__init__": ["korvane.coordinate.Coordinate.__init__", "korvane/coordinate"],
}


@pytest.mark.parametrize("op", CALLS)
def test_call_under_failing_allocations(sweeps, op):
    records = sweeps[op]
    normal = CALLS[op].outcome()
    entries = [METHODS[method] + [line] for method, line in CALLS[op].entries]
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
    if fault := host_fault(op):
        pytest.skip(fault)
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
