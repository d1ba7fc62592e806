"""Times the compiled modules against their plain Python source with pyperf, in one run.

Run from the top of the tree (after installing the package with its ``bench`` extras)::

    ./tools/py312 -P benchmarks/bench_pyperf.py [--quick] [--chart PATH] [pyperf options]

Every operation of ``cases.py`` is measured for the compiled modules ("built") and at once
for their plain source (``korvane_plain``, "plain"), with the same number of loops, on the
same interpreter. The whole list runs
in several rounds, so that both sides of every ratio are sampled across the whole run and
a slow spell of a shared machine falls on both alike; all processes run on one CPU (pyperf's
``--affinity`` changes that). The import of ``korvane.footer`` is timed inside fresh
processes, around the import statement alone (the plain source's bytecode cached): once as it
comes, and once with the standard-library modules that both sides import (``enum``,
``dataclasses``) loaded first, which leaves the package's own part of the import.

By default there are 5 rounds of 2 worker processes with 2 values each, 10 processes per
benchmark in all as with pyperf's ``--fast``, about three minutes; ``--quick`` runs 3 rounds
of one process with shorter values, in about a minute. ``--rounds`` and pyperf's own
options (``-p`` processes per round, ``-n``, ``-o results.json``, ``--quiet``) still apply.
The script prints the median nanoseconds per operation with the ratio plain/built (above 1:
the compiled module is faster) and writes a bar chart of the ratios to ``--chart`` (default
``benchmarks/ratios.png``).
"""

from __future__ import annotations

import os
import sys
import time
from pathlib import Path

import pyperf

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cases import (  # noqa: E402
    IMPLS,
    IMPORT_LABEL,
    IMPORT_OWN_LABEL,
    OPERATIONS,
    STDLIB_PRELOAD,
    cache_plain_bytecode,
    check_agreement,
    loop_function,
    timed_imports,
)
from report import chart, machine, table  # noqa: E402

HERE = Path(__file__).resolve().parent
DEFAULT_CHART = HERE / "ratios.png"


def forward(cmd: list[str], args) -> None:
    """Workers must register the same benchmarks in the same order as the main process."""
    cmd.extend(("--rounds", str(args.rounds)))


def main() -> None:
    quick = "--quick" in sys.argv[1:]
    runner = pyperf.Runner(
        processes=1 if quick else 2,
        values=2,
        min_time=0.02 if quick else 0.1,
        # Keep -P in the workers too: the installed package is what is measured.
        program_args=("-P", sys.argv[0]),
        add_cmdline_args=forward,
    )
    parser = runner.argparser
    parser.add_argument("--quick", action="store_true", help="fewer, shorter runs")
    parser.add_argument(
        "--rounds", type=int, default=3 if quick else 5, help="passes over all the benchmarks"
    )
    parser.add_argument(
        "--chart",
        type=Path,
        default=DEFAULT_CHART,
        metavar="PATH",
        help=f"where to write the bar chart of the ratios (default: {DEFAULT_CHART})",
    )
    args = runner.parse_args()
    # Every process on one CPU unless told otherwise (pyperf's --affinity): a process
    # that the scheduler moves between CPUs mid-measurement skews whichever side it is.
    if args.affinity is None:
        args.affinity = str(min(os.sched_getaffinity(0)))
    worker = args.worker
    if not worker:
        check_agreement()
        cache_plain_bytecode(args.python)

    # Loops are calibrated once per operation, on the compiled side in the first round,
    # and then used for both sides in every round. (Workers get theirs from the command
    # line; only the main process sets them.)
    given_loops = args.loops
    loops: dict[str, int] = {}
    benches: dict[tuple[str, str | None], list[pyperf.Benchmark]] = {}

    def register(key, name, bench_function, round_):
        if worker:
            bench_function(f"{name} #{round_ + 1}")
            return
        args.loops = given_loops or loops.get(key[0], 0)
        bench = bench_function(f"{name} #{round_ + 1}")
        if bench is not None:
            loops.setdefault(key[0], bench.get_loops())
            benches.setdefault(key, []).append(bench)

    for round_ in range(args.rounds):
        for label, stmt, setup in OPERATIONS:
            for impl in IMPLS:
                run = loop_function(stmt, setup, impl)
                register(
                    (label, impl),
                    f"{label} [{impl}]",
                    lambda name, run=run: runner.bench_time_func(name, run, time.perf_counter),
                    round_,
                )
        for label, preload in ((IMPORT_LABEL, ""), (IMPORT_OWN_LABEL, STDLIB_PRELOAD)):
            for impl in IMPLS:
                register(
                    (label, impl),
                    f"{label} [{impl}]",
                    lambda name, impl=impl, preload=preload: runner.bench_time_func(
                        name, timed_imports, args.python, impl, preload
                    ),
                    round_,
                )
    if worker:
        return
    args.loops = given_loops

    # Medians over all rounds, not means: on a shared machine a few slow values move a
    # mean far more.
    def median(key) -> float:
        values = [v for bench in benches[key] for v in bench.get_values()]
        return pyperf.Benchmark([pyperf.Run(values, metadata={"name": "all"})]).median()

    rows = [
        (label, median((label, "built")) * 1e9, median((label, "plain")) * 1e9)
        for label in (*(label for label, _, _ in OPERATIONS), IMPORT_LABEL, IMPORT_OWN_LABEL)
    ]
    nvalues = len(benches[OPERATIONS[0][0], "built"][0].get_values()) * args.rounds
    print()
    print(f"{machine()}; pyperf, median of {nvalues} values per side in {args.rounds} rounds")
    print(table(rows, "ns/op"))
    chart(rows, args.chart, f"plain Python / built, pyperf ({machine()})")
    print(f"chart: {args.chart}")


if __name__ == "__main__":
    main()
