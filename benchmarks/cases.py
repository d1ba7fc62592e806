"""What the benchmarks time, shared by ``bench.py``, ``bench_pyperf.py`` and ``callgrind.py``.

Each operation is a statement with its setup, run in a namespace that holds one
implementation's ``Coordinate`` and ``Footer``: the compiled modules ("built"), or their
plain Python source ``korvane_plain`` in ``twin/`` ("plain"), imported and run by the same
interpreter, which is what a user would run instead of the compiled modules. Beside them
the namespace holds a drawing surface class that costs next to nothing, the package's own
``Painter`` (the same class on both sides), and ``attrgetter``.
"""

from __future__ import annotations

import sys
from itertools import repeat
from operator import attrgetter
from pathlib import Path

import korvane.coordinate
import korvane.footer
import korvane.painter

# The plain source lives in twin/ at the top of the tree, beside the behavioural twin of
# the tests. Inserted at the front, as the scripts' own directory is: nothing there
# shadows an installed module.
TWIN = Path(__file__).resolve().parent.parent / "twin"
if str(TWIN) not in sys.path:
    sys.path.insert(0, str(TWIN))

import korvane_plain.coordinate  # noqa: E402
import korvane_plain.footer  # noqa: E402

# The baseline of every ratio, as the tables name it.
BASELINE = "plain"
BASELINE_NAME = "plain Python (the modules' plain source, korvane_plain), same interpreter"
IMPLS = ("built", BASELINE)

# One character outside the Basic Multilingual Plane, so that the text form is built with
# four bytes per character.
WIDE = "\N{MUSICAL SYMBOL G CLEF}"


class Surface:
    """A drawing surface that measures every text the same and draws nothing."""

    def get_text_dimension(self, name, font, font_size):
        return (40, 12)

    def draw_text(self, x, y, name, font, font_size, font_colour):
        pass


PLACED = "f = Footer('Page 1', 'Sans', 12, coord=Coordinate()); p = Surface()"

# (label, statement, setup); the setup runs once, in the implementation's namespace.
OPERATIONS = [
    ("Coordinate()", "Coordinate()", ""),
    ("repr(c), int pos", "repr(c)", "c = Coordinate(); c.x_pos = 120; c.y_pos = -45"),
    ("repr(c), str pos", "repr(c)", f"c = Coordinate(); c.x_pos = 'left {WIDE}'; c.y_pos = 'top'"),
    ("repr(c), float pos", "repr(c)", "c = Coordinate(); c.x_pos = 1.5; c.y_pos = -0.25"),
    ("c.get_xy()", "c.get_xy()", "c = Coordinate(); c.x_pos = 3; c.y_pos = 4"),
    ("attrgetter(x, y)(c)", "xy(c)", "c = Coordinate(); xy = attrgetter('x_pos', 'y_pos')"),
    ("Footer(...)", "Footer('Page 1', 'Sans', 12, 'black', c)", "c = Coordinate()"),
    ('Footer("x")', "Footer('x')", ""),
    ("set_draw_position(1, 2, p)", "f.set_draw_position(1, 2, p)", PLACED),
    (
        "set_draw_position(x=, y=, painter=)",
        "f.set_draw_position(x=1, y=2, painter=p)",
        PLACED,
    ),
    ("draw()", "f.draw()", PLACED + "; f.set_draw_position(1, 2, p)"),
    ("draw(p)", "f.draw(p)", PLACED),
    # End to end on the package's own surface: placing measures the text, drawing records
    # it; emptying the record keeps the page from growing over the loops.
    (
        "place + draw on Painter",
        "(f.set_draw_position(20, 380, p), f.draw(), p.drawn.clear())",
        "f = Footer('Page 1', 'Sans', 12, coord=Coordinate()); p = Painter()",
    ),
]

# Importing the footer module (which imports the coordinate module) in a fresh process.
IMPORTS = {"built": "import korvane.footer", "plain": "import korvane_plain.footer"}
IMPORT_LABEL = "import footer (fresh process)"


def namespace(coordinate_module, footer_module) -> dict:
    return {
        "Coordinate": coordinate_module.Coordinate,
        "Footer": footer_module.Footer,
        "Surface": Surface,
        "Painter": korvane.painter.Painter,
        "attrgetter": attrgetter,
    }


IMPLEMENTATIONS = {
    "built": namespace(korvane.coordinate, korvane.footer),
    "plain": namespace(korvane_plain.coordinate, korvane_plain.footer),
}


def check_agreement() -> None:
    """Stops the run if the plain source and the compiled modules disagree on what is
    timed."""
    results = {}
    for impl, env in IMPLEMENTATIONS.items():
        out = []
        for _, stmt, setup in OPERATIONS:
            scope = dict(env)
            exec(setup, scope)
            result = eval(stmt, scope)
            # Compare text forms: new coordinates are equal only to themselves, and a
            # footer has no text form before it is placed.
            out.append(repr(vars(result) if hasattr(result, "coord") else result))
        results[impl] = out
    for (label, _, _), got, expected in zip(
        OPERATIONS, results["plain"], results["built"], strict=True
    ):
        if got != expected:
            sys.exit(f"the plain source disagrees on {label}: {got} != {expected}")


def loop_function(stmt: str, setup: str, impl: str):
    """``run(loops, timer)``: runs the setup, then `loops` times the statement, and returns
    the timer's difference across the loop, as ``timeit`` does (the setup's names are
    locals of the loop's function)."""
    source = (
        "def run(loops, timer):\n"
        f"    {setup or 'pass'}\n"
        "    it = repeat(None, loops)\n"
        "    t0 = timer()\n"
        "    for _ in it:\n"
        f"        {stmt}\n"
        "    return timer() - t0\n"
    )
    scope = dict(IMPLEMENTATIONS[impl], repeat=repeat)
    exec(source, scope)
    return scope["run"]


def import_command(python: str, impl: str | None) -> list[str]:
    """A fresh interpreter that imports `impl`'s footer module, or does nothing for None.

    All three commands put the plain source's directory on sys.path the same way, so that
    only the import differs between them.
    """
    statement = IMPORTS[impl] if impl else "pass"
    code = f"import sys; sys.path.insert(0, {str(TWIN)!r}); {statement}"
    return [python, "-P", "-s", "-c", code]


# The same import with the standard-library modules that both sides import (enum and
# dataclasses, with what they import) already loaded: the package's own part of it.
IMPORT_OWN_LABEL = "import footer, stdlib loaded"
STDLIB_PRELOAD = "import enum, dataclasses"


def timed_import_command(python: str, impl: str, preload: str = "") -> list[str]:
    """A fresh interpreter that runs `preload`, then times its own import of `impl`'s
    footer module and prints the seconds it took: the import alone, without the start
    and the exit of the interpreter around it, which are the same for both sides."""
    code = (
        f"import sys, time; sys.path.insert(0, {str(TWIN)!r}); {preload or 'pass'}; "
        f"t = time.perf_counter(); {IMPORTS[impl]}; print(time.perf_counter() - t)"
    )
    return [python, "-P", "-s", "-c", code]


def timed_imports(loops: int, python: str, impl: str, preload: str = "", cpu=None) -> float:
    """Seconds that `loops` fresh interpreters spent importing `impl`'s footer module.

    Every interpreter runs on the same one CPU: a process that the scheduler moves
    between CPUs while it loads its modules takes half as long again, and that would
    decide the figures far more than the import itself."""
    import os
    import subprocess

    command = timed_import_command(python, impl, preload)
    if cpu is None:
        cpu = min(os.sched_getaffinity(0))

    def pin() -> None:
        os.sched_setaffinity(0, {cpu})

    total = 0.0
    for _ in range(loops):
        out = subprocess.run(
            command, check=True, capture_output=True, text=True, preexec_fn=pin
        ).stdout
        total += float(out)
    return total


def cache_plain_bytecode(python: str) -> None:
    """Writes the plain source's bytecode cache, so that its import reads .pyc files, as an
    installed package's does. compileall writes them even where PYTHONDONTWRITEBYTECODE
    keeps imports from doing so."""
    import subprocess

    subprocess.run([python, "-m", "compileall", "-q", str(TWIN / "korvane_plain")], check=True)
