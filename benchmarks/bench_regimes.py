"""Times the compiled modules against their plain source in the regimes real programs live in.

The other benchmarks time one hot object. Here each operation runs once per object over
many objects, in a fresh process for every measurement, since a class's layout, once
settled by the objects made so far, stays so:

- footers all made first (2,000, each with its own coordinate), then each placed for the
  first time; the same footers placed again; and drawn;
- ``get_xy()`` over coordinates of four ``Coordinate`` subclasses in turn, and of sixteen
  (more classes than the caches hold at one name);
- ``draw()`` of footers whose coordinates are of four subclasses;
- a million footers made, placed and drawn one after the other and all kept, with the
  collector on as programs have it (a hundred thousand under ``--callgrind``); and the
  memory of each placed footer, its coordinate included, as ``tracemalloc`` counts it, for
  footers placed as they are made and for footers all made first;
- ``import korvane.footer`` with ``enum``, ``dataclasses`` and ``korvane.painter`` loaded
  beforehand, so that only the two modules' own bodies are timed (the plain source's
  bytecode cached, as an installed package's is).

The baseline is the modules' plain source, ``korvane_plain`` in ``twin/``, run by the same
interpreter. Run from the top of the tree with ``./tools/py312 -P benchmarks/bench_regimes.py``:
``--runs N`` fresh processes per side (default 7, at least 6), the sides alternated, each
process on the same one CPU (``--cpu``) and with its own hash seed, so that the processes
differ in layout as programs do. The table gives the median of each side in nanoseconds
per operation with its range, the ratio of the medians, and the worst ratio: the plain
median against the slowest compiled process. ``--callgrind`` counts instructions per
operation instead, under valgrind: one process per side, and six (hash seeds 0 to 5) for
``get_xy()`` over sixteen classes, whose worst is then the one to read. ``--only`` picks
regimes by their short names. A bar chart of the median ratios goes to ``--chart``
(default ``benchmarks/regimes.png`` for times, ``regimes-instructions.png`` for
instructions; matplotlib, from the ``bench`` extras) and the figures to ``--json``.
Nothing checks the figures.
"""

from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
TWIN = HERE.parent / "twin"
sys.path.insert(0, str(HERE))
from report import chart, machine, spread, write_json  # noqa: E402

BASELINE_NAME = "plain Python (the modules' plain source, korvane_plain), same interpreter"
IMPLS = ("built", "plain")
COUNT = 2000
MILLION = 1_000_000
MILLION_UNDER_CALLGRIND = 100_000
MEMORY_COUNT = 100_000
# Hash seeds of the processes whose layouts callgrind compares.
LAYOUT_SEEDS = range(6)

REGIMES = {
    "footers made first, then placed": "place",
    "the same footers placed again": "replace",
    "the same footers drawn": "draw",
    "get_xy() over four Coordinate subclasses": "get_xy",
    "get_xy() over sixteen Coordinate subclasses": "get_xy16",
    "draw() over coordinates of four subclasses": "draw4",
    "a million footers made, placed, drawn; gc on": "million",
    "import korvane.footer, its imports loaded": "import",
}
# The memory rows: footers made and placed one after the other, and all made first, then
# placed (the regime "place"), by the name of their child.
MEMORY_LABELS = {
    "memory": "bytes per placed footer (with its coordinate)",
    "memory_bulk": "bytes per footer made in bulk, then placed (with its coordinate)",
}
# The modules that both sides' footer module imports, loaded before the timed import.
PRELOAD = "import enum, dataclasses, korvane.painter"


def count(regime: str, callgrind: bool) -> int:
    if regime == "million":
        return MILLION_UNDER_CALLGRIND if callgrind else MILLION
    return 1 if regime == "import" else COUNT


def load(impl: str):
    if str(TWIN) not in sys.path:
        sys.path.insert(0, str(TWIN))
    if impl == "built":
        from korvane.coordinate import Coordinate
        from korvane.footer import Footer
    else:
        from korvane_plain.coordinate import Coordinate
        from korvane_plain.footer import Footer
    return Coordinate, Footer


class Surface:
    def get_text_dimension(self, name, font, font_size):
        return (40, 12)

    def draw_text(self, x, y, name, font, font_size, font_colour):
        pass


def child_import(impl: str, measure: bool) -> None:
    import time

    exec(PRELOAD)
    if not measure:
        return
    if str(TWIN) not in sys.path:
        sys.path.insert(0, str(TWIN))
    start = time.perf_counter_ns()
    if impl == "built":
        import korvane.footer  # noqa: F401
    else:
        import korvane_plain.footer  # noqa: F401
    print(time.perf_counter_ns() - start)


def child_million(impl: str, measure: bool, n: int) -> None:
    import gc
    import time

    Coordinate, Footer = load(impl)
    surface = Surface()
    names = [f"t{i}" for i in range(n)]
    footers = [None] * n
    assert gc.isenabled()
    if not measure:
        return
    start = time.perf_counter_ns()
    for i, name in enumerate(names):
        f = Footer(name, "Sans", 12, coord=Coordinate())
        f.set_draw_position(1, 2, surface)
        f.draw()
        footers[i] = f
    elapsed = time.perf_counter_ns() - start
    print(elapsed / n)


def child_memory(impl: str, bulk: bool) -> None:
    """Bytes that each footer made, placed and drawn keeps, its coordinate included: each
    placed and drawn as soon as it is made, or (`bulk`) all made first."""
    import tracemalloc

    Coordinate, Footer = load(impl)
    surface = Surface()
    names = [f"t{i}" for i in range(MEMORY_COUNT)]
    footers = [None] * MEMORY_COUNT
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    if bulk:
        for i, name in enumerate(names):
            footers[i] = Footer(name, "Sans", 12, coord=Coordinate())
        for f in footers:
            f.set_draw_position(1, 2, surface)
            f.draw()
    else:
        for i, name in enumerate(names):
            f = Footer(name, "Sans", 12, coord=Coordinate())
            f.set_draw_position(1, 2, surface)
            f.draw()
            footers[i] = f
    f = None
    after = tracemalloc.get_traced_memory()[0]
    print((after - before) / MEMORY_COUNT)


def child(impl: str, regime: str, measure: bool, n: int = COUNT) -> None:
    import time

    if regime == "import":
        return child_import(impl, measure)
    if regime == "million":
        return child_million(impl, measure, n)
    if regime in MEMORY_LABELS:
        return child_memory(impl, regime == "memory_bulk")
    Coordinate, Footer = load(impl)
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


def run_child(
    impl: str,
    regime: str,
    measure: bool = True,
    wrap: list[str] | None = None,
    seed: int = 0,
    n: int = COUNT,
    cpu: int | None = None,
):
    code = (
        f"import sys; sys.path.insert(0, {str(HERE)!r}); import bench_regimes as b;"
        f" b.child({impl!r}, {regime!r}, {measure!r}, {n!r})"
    )
    env = {**os.environ, "PYTHONHASHSEED": str(seed)}

    def pin() -> None:
        os.sched_setaffinity(0, {cpu})

    return subprocess.run(
        [*(wrap or []), sys.executable, "-P", "-c", code],
        env=env,
        capture_output=True,
        text=True,
        check=True,
        preexec_fn=None if cpu is None else pin,
    )


def instructions(impl: str, regime: str, measure: bool, seed: int) -> int:
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "callgrind.out"
        wrap = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
        run_child(impl, regime, measure, wrap, seed, count(regime, True))
        summary = re.search(r"^(?:summary|totals): (\d+)", out.read_text(), re.M)
        assert summary, "no summary in the callgrind output"
        return int(summary[1])


def cache_plain_bytecode() -> None:
    subprocess.run(
        [sys.executable, "-m", "compileall", "-q", str(TWIN / "korvane_plain")], check=True
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7, help="fresh processes per side")
    parser.add_argument("--callgrind", action="store_true", help="count instructions instead")
    parser.add_argument("--cpu", type=int, help="the CPU that every timed process runs on")
    parser.add_argument("--only", nargs="+", choices=sorted(REGIMES.values()), metavar="NAME")
    parser.add_argument("--chart", type=Path, help="where to write the bar chart of the ratios")
    parser.add_argument("--json", type=Path, metavar="PATH", help="write the figures here")
    args = parser.parse_args()
    if args.chart is None:
        args.chart = HERE / ("regimes-instructions.png" if args.callgrind else "regimes.png")
    cpu = min(os.sched_getaffinity(0)) if args.cpu is None else args.cpu
    regimes = {k: v for k, v in REGIMES.items() if not args.only or v in args.only}
    cache_plain_bytecode()

    figures: dict[str, dict[str, list[float]]] = {}
    if args.callgrind:
        jobs = {}
        with ThreadPoolExecutor(os.cpu_count()) as pool:
            for regime in regimes.values():
                for impl in IMPLS:
                    for seed in LAYOUT_SEEDS if regime == "get_xy16" else (0,):
                        for measure in (True, False):
                            key = (regime, impl, seed, measure)
                            jobs[key] = pool.submit(instructions, impl, regime, measure, seed)
            counts = {key: job.result() for key, job in jobs.items()}
        for regime in regimes.values():
            figures[regime] = {
                impl: [
                    (counts[r, i, s, True] - counts[r, i, s, False]) / count(regime, True)
                    for (r, i, s, m) in counts
                    if r == regime and i == impl and m
                ]
                for impl in IMPLS
            }
        how = "callgrind instructions"
        unit = "instr/op"
    else:
        for regime in regimes.values():
            figures[regime] = {impl: [] for impl in IMPLS}
            for run in range(max(args.runs, 1)):
                for impl in IMPLS:  # alternated, each pair with the same hash seed
                    out = run_child(impl, regime, seed=run, n=count(regime, False), cpu=cpu)
                    figures[regime][impl].append(float(out.stdout))
        how = f"{args.runs} fresh processes per side on CPU {cpu}"
        unit = "ns/op"
    memory = {
        regime: {impl: float(run_child(impl, regime).stdout) for impl in IMPLS}
        for regime in MEMORY_LABELS
    }

    print(f"{machine()}; {how}")
    print(f"baseline: {BASELINE_NAME}")
    print(
        f"{COUNT} objects; a million footers ({MILLION_UNDER_CALLGRIND:,} under callgrind);"
        " the import in ns"
    )
    width = max(len(label) for label in [*REGIMES, *MEMORY_LABELS.values()])
    head = (
        f"{'regime':<{width}}  {'built ' + unit + ', median (range)':>34}  "
        f"{'plain ' + unit + ', median (range)':>34}  {'plain/built':>11}  {'worst':>6}"
    )
    print(head)
    print("-" * len(head))
    rows, records = [], []
    for label, regime in regimes.items():
        values = figures[regime]
        built = statistics.median(values["built"])
        plain = statistics.median(values["plain"])
        worst = plain / max(values["built"])
        print(
            f"{label:<{width}}  {spread(values['built']):>34}  {spread(values['plain']):>34}"
            f"  {plain / built:>11.2f}  {worst:>6.2f}"
        )
        rows.append((label, built, plain))
        records.append(
            {"label": label, "built": built, "plain": plain, "worst": worst, "values": values}
        )
    for regime, label in MEMORY_LABELS.items():
        sizes = memory[regime]
        print(
            f"{label:<{width}}  {sizes['built']:>34,.1f}  {sizes['plain']:>34,.1f}"
            f"  {sizes['plain'] / sizes['built']:>11.2f}"
        )
        records.append({"label": label, **sizes, "memory": True})
    title = f"plain Python / built, regimes, {how}\n{machine()}"
    try:
        chart(rows, args.chart, title)
        print(f"chart: {args.chart}")
    except ImportError:
        print("no chart: matplotlib is not installed")
    if args.json:
        kind = "regimes-callgrind" if args.callgrind else "regimes-time"
        write_json(args.json, kind, {"runs": args.runs, "cpu": cpu}, records)


if __name__ == "__main__":
    main()
