"""Times the compiled modules against the twin in the regimes real programs live in.

The other benchmarks time one hot object. Here each operation runs once per object over
many objects, in a fresh process for every measurement, since a class's layout, once
settled by the objects made so far, stays so:

- footers all made first (2,000, each with its own coordinate), then each placed (the
  first placement gives each footer a dictionary of its own, as the names it stores no
  longer fit the class's shared keys); the same footers placed again; and drawn;
- ``get_xy()`` over coordinates of four ``Coordinate`` subclasses in turn, and of sixteen
  (more classes than the caches hold at one name);
- ``draw()`` of footers whose coordinates are of four subclasses.

Run from the top of the tree with ``./tools/py312 -P benchmarks/bench_regimes.py``
(``--runs N`` fresh processes per side, alternated, default 21, each on CPU 0: the
measured loop is short, and a process's layout of memory and caches sways it, so many
processes are needed for a steady median; ``--callgrind`` counts
instructions per operation instead, under valgrind). The figure is the median, in
nanoseconds (or instructions) per operation. A bar chart of the ratios goes to
``--chart`` (default ``benchmarks/regimes.png`` for times, ``regimes-instructions.png``
for instructions; matplotlib, from the ``bench`` extras). Nothing checks the figures.
"""

from __future__ import annotations

import argparse
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
TWIN = HERE.parent / "twin"
sys.path.insert(0, str(HERE))
from report import chart, machine  # noqa: E402

COUNT = 2000

REGIMES = {
    "footers made first, then placed": "place",
    "the same footers placed again": "replace",
    "the same footers drawn": "draw",
    "get_xy() over four Coordinate subclasses": "get_xy",
    "get_xy() over sixteen Coordinate subclasses": "get_xy16",
    "draw() over coordinates of four subclasses": "draw4",
}


def child(impl: str, regime: str, measure: bool) -> None:
    import time

    # One CPU for every process, as pyperf does, so that no process migrates mid-run.
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {0})

    if str(TWIN) not in sys.path:
        sys.path.insert(0, str(TWIN))
    if impl == "built":
        from korvane.coordinate import Coordinate
        from korvane.footer import Footer
    else:
        from korvane_twin.coordinate import Coordinate
        from korvane_twin.footer import Footer

    class Surface:
        def get_text_dimension(self, name, font, font_size):
            return (40, 12)

        def draw_text(self, x, y, name, font, font_size, font_colour):
            pass

    surface = Surface()
    subclasses = [type(f"C{i}", (Coordinate,), {}) for i in range(16)]
    if regime in ("place", "replace", "draw"):
        footers = [Footer(f"t{i}", "Sans", 12, coord=Coordinate()) for i in range(COUNT)]
    elif regime in ("get_xy", "get_xy16"):
        kinds = 16 if regime == "get_xy16" else 4
        coords = [subclasses[i % kinds]() for i in range(COUNT)]
    else:
        footers = [Footer(f"t{i}", coord=subclasses[i % 4]()) for i in range(COUNT)]
    if regime in ("replace", "draw", "draw4"):
        for f in footers:
            f.set_draw_position(1, 2, surface)
    if not measure:
        return
    # The loops are written out, so that each operation costs one call and the loop.
    start = time.perf_counter_ns()
    if regime in ("place", "replace"):
        for f in footers:
            f.set_draw_position(1, 2, surface)
    elif regime in ("get_xy", "get_xy16"):
        for c in coords:
            c.get_xy()
    else:
        for f in footers:
            f.draw()
    elapsed = time.perf_counter_ns() - start
    print(elapsed / COUNT)


def run_child(impl: str, regime: str, measure: bool = True, wrap: list[str] | None = None):
    code = (
        f"import sys; sys.path.insert(0, {str(HERE)!r}); import bench_regimes as b;"
        f" b.child({impl!r}, {regime!r}, {measure!r})"
    )
    env = {**os.environ, "PYTHONHASHSEED": "0"}
    return subprocess.run(
        [*(wrap or []), sys.executable, "-P", "-c", code],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    )


def instructions(impl: str, regime: str, measure: bool) -> int:
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "callgrind.out"
        run_child(
            impl, regime, measure, ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
        )
        summary = re.search(r"^summary: (\d+)", out.read_text(), re.M)
        assert summary, "no summary in the callgrind output"
        return int(summary[1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=21, help="fresh processes per side")
    parser.add_argument("--callgrind", action="store_true", help="count instructions instead")
    parser.add_argument("--chart", type=Path, help="where to write the bar chart of the ratios")
    args = parser.parse_args()
    if args.chart is None:
        args.chart = HERE / ("regimes-instructions.png" if args.callgrind else "regimes.png")
    rows = []
    unit = "instr/op" if args.callgrind else "ns/op"
    print(f"Python {platform.python_version()}, {COUNT} objects, ", end="")
    print("callgrind" if args.callgrind else f"median of {args.runs} fresh processes per side")
    header = f"{'regime':<44} {'built ' + unit:>14} {'twin ' + unit:>14} {'twin/built':>10}"
    print(header)
    print("-" * len(header))
    for label, regime in REGIMES.items():
        figures = {"built": [], "twin": []}
        if args.callgrind:
            for impl in figures:
                full = instructions(impl, regime, True)
                setup = instructions(impl, regime, False)
                figures[impl].append((full - setup) / COUNT)
        else:
            for _ in range(args.runs):
                for impl in figures:  # alternated
                    figures[impl].append(float(run_child(impl, regime).stdout))
        built = statistics.median(figures["built"])
        twin = statistics.median(figures["twin"])
        print(f"{label:<44} {built:>14.1f} {twin:>14.1f} {twin / built:>10.2f}")
        rows.append((label, built, twin))
    how = "callgrind instructions" if args.callgrind else f"median of {args.runs} processes"
    chart(rows, args.chart, f"twin / built, {COUNT} objects, {how}\n{machine()}")
    print(f"chart: {args.chart}")


if __name__ == "__main__":
    main()
