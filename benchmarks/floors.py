"""What the interpreter itself costs where a figure comes near it, under callgrind.

Run from the top of the tree, with the ``python`` of each environment that has the
package installed::

    ./tools/py312 -P benchmarks/floors.py build/venv-3.12/bin/python \\
        build/venv-3.14/bin/python [--out benchmarks/results/floors.md]

Three figures of the benchmarks are bounded by the interpreter, not by the modules:

- ``draw(p)``: the surface's ``draw_text`` is a Python function, which the compiled
  ``draw`` calls from C. Beside it stands the interpreter's own C call of that function
  with the same seven arguments and nothing to read (a ``functools.partial`` holding
  them), and half of plain Python's ``draw(p)``, which is what a ratio of 2 allows.
- ``Coordinate()``: ``Empty()``, a fresh instance of a class without a constructor and
  with nothing to store, is less than any constructor of an instance can cost; plain
  Python's ``Coordinate()`` over it is the ceiling of the ratio.
- the import in a fresh process: counted with the interpreter's exit, as ``callgrind.py``
  counts it; without it (``os._exit`` right after the import); and with the exit, plain
  Python's two modules and their dictionaries held for the life of the process, as the
  compiled modules hold theirs (a reference to each taken through ctypes and never
  released; the compiled side imports ctypes too, and a start that imports ctypes is
  subtracted from both).

Every figure is instructions per operation (loop included, as in ``callgrind.py``) or per
import, less a start that does the same but the import.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from bench_versions import version_of  # noqa: E402
from report import instructions  # noqa: E402

WARMUP = 200
PLACED = "f = Footer('Page 1', 'Sans', 12, coord=Coordinate()); p = Surface()"
# draw_text's arguments for the footer above, which is never placed: its coordinate is
# at (0, 0) and it has no colour.
PARTIAL = (
    "from functools import partial; p = Surface(); "
    "call = partial(Surface.draw_text, p, 0, 0, 'Page 1', 'Sans', 12, None)"
)

# (key, implementation, statement, setup)
LOOPS = [
    ("empty", "plain", "pass", ""),
    ("draw built", "built", "f.draw(p)", PLACED),
    ("draw plain", "plain", "f.draw(p)", PLACED),
    ("draw from C", "plain", "call()", PARTIAL),
    ("coordinate built", "built", "Coordinate()", ""),
    ("coordinate plain", "plain", "Coordinate()", ""),
    ("empty instance", "plain", "Empty()", "class Empty: pass"),
]

HOLD = (
    "import ctypes; import sys; "
    "[ctypes.pythonapi.Py_IncRef(ctypes.py_object(o)) for name in "
    "('korvane_plain.footer', 'korvane_plain.coordinate') "
    "for o in (sys.modules[name], vars(sys.modules[name]))]"
)
# (key, statement run after the plain source's directory is put on sys.path)
IMPORTS = [
    ("start", "pass"),
    ("built", "import korvane.footer"),
    ("plain", "import korvane_plain.footer"),
    ("start, no exit", "import os; os._exit(0)"),
    ("built, no exit", "import os; import korvane.footer; os._exit(0)"),
    ("plain, no exit", "import os; import korvane_plain.footer; os._exit(0)"),
    ("start, ctypes", "import ctypes"),
    ("built, ctypes", "import ctypes; import korvane.footer"),
    ("plain, held", f"import korvane_plain.footer; {HOLD}"),
]


def run_loop(index: int, loops: int) -> None:
    """Inside the measured interpreter: warm up, then run the loop `loops` times."""
    from cases import loop_function

    _, impl, stmt, setup = LOOPS[index]
    run = loop_function(stmt, setup, impl)
    run(WARMUP, int)
    run(loops, int)


def measure(python: str, loops: int, pool: ThreadPoolExecutor, scratch: Path) -> dict:
    """Submits every count for `python`; returns its futures by key."""
    twin = HERE.parent / "twin"
    subprocess.run([python, "-m", "compileall", "-q", str(twin / "korvane_plain")], check=True)
    jobs = {}
    for index, (key, *_) in enumerate(LOOPS):
        for n in (loops, 0):
            command = [python, "-P", "-s", __file__, "--run", str(index), str(n)]
            jobs[key, n] = pool.submit(instructions, command, scratch)
    for key, statement in IMPORTS:
        code = f"import sys; sys.path.insert(0, {str(twin)!r}); {statement}"
        jobs[key] = pool.submit(instructions, [python, "-P", "-s", "-c", code], scratch)
    return jobs


def rows_of(counts: dict, loops: int) -> list[tuple[str, str]]:
    def op(key: str) -> float:
        return (counts[key, loops] - counts[key, 0]) / loops

    def imp(key: str, start: str) -> float:
        return counts[key] - counts[start]

    draw_built, draw_plain = op("draw built"), op("draw plain")
    coord_built, coord_plain, empty = (
        op("coordinate built"),
        op("coordinate plain"),
        op("empty instance"),
    )
    imports = {
        "with the exit": (imp("built", "start"), imp("plain", "start")),
        "exit skipped": (
            imp("built, no exit", "start, no exit"),
            imp("plain, no exit", "start, no exit"),
        ),
        "with the exit, plain's modules held as the compiled ones are": (
            imp("built, ctypes", "start, ctypes"),
            imp("plain, held", "start, ctypes"),
        ),
    }
    rows = [
        ("(empty loop, included below)", f"{op('empty'):,.1f}"),
        ("draw(p): compiled", f"{draw_built:,.1f}"),
        ("draw(p): plain Python", f"{draw_plain:,.1f}"),
        ("draw(p): half of plain Python's, what a ratio of 2 allows", f"{draw_plain / 2:,.1f}"),
        ("draw_text called from C, nothing read (functools.partial)", f"{op('draw from C'):,.1f}"),
        ("draw(p): plain/compiled", f"{draw_plain / draw_built:.2f}"),
        ("Coordinate(): compiled", f"{coord_built:,.1f}"),
        ("Coordinate(): plain Python", f"{coord_plain:,.1f}"),
        ("Empty(): a fresh instance, nothing stored", f"{empty:,.1f}"),
        ("Coordinate(): plain/compiled", f"{coord_plain / coord_built:.2f}"),
        ("Coordinate(): ceiling, plain / Empty()", f"{coord_plain / empty:.2f}"),
        ("Coordinate(): compiled / Empty()", f"{coord_built / empty:.2f}"),
    ]
    for label, (built, plain) in imports.items():
        rows.append((f"import footer, {label}: compiled", f"{built:,.0f}"))
        rows.append((f"import footer, {label}: plain/compiled", f"{plain / built:.3f}"))
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pythons", nargs="*", help="interpreters, each with the package")
    parser.add_argument("-n", "--loops", type=int, default=20_000)
    parser.add_argument("--out", type=Path, help="also write the table here")
    parser.add_argument("--run", nargs=2, metavar=("INDEX", "LOOPS"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        run_loop(int(args.run[0]), int(args.run[1]))
        return
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")
    pythons = args.pythons or [sys.executable]
    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(os.cpu_count()) as pool:
        jobs = {python: measure(python, args.loops, pool, Path(scratch)) for python in pythons}
        columns = []
        for python in pythons:
            counts = {key: job.result() for key, job in jobs[python].items()}
            columns.append((version_of(python, full=True), rows_of(counts, args.loops)))
    labels = [label for label, _ in columns[0][1]]
    lines = [
        f"Instructions (callgrind, {args.loops} loops), per operation or per import.",
        "",
        "| figure | " + " | ".join(v for v, _ in columns) + " |",
        "|---|" + "---:|" * len(columns),
    ]
    for i, label in enumerate(labels):
        lines.append(f"| {label} | " + " | ".join(rows[i][1] for _, rows in columns) + " |")
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if args.out:
        args.out.write_text(text)


if __name__ == "__main__":
    main()
