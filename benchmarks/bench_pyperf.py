"""Times the compiled modules against the plain-Python twin with pyperf, in one run.

Run from the top of the tree (after installing the package with its ``bench`` extras)::

    ./tools/py312 -P benchmarks/bench_pyperf.py [--quick] [--chart PATH] [pyperf options]

Every operation of ``cases.py`` is measured for the compiled modules ("built") and then at
once for the twin, so that both sides of a ratio run side by side on the same interpreter;
the import of ``korvane.footer`` is measured in fresh processes, less the start of an
interpreter that does nothing. The defaults are those of pyperf's ``--fast`` (10 worker
processes, 2 values each, about two minutes in all); ``--quick`` runs 3 processes with
shorter values (about twenty seconds) and any pyperf option (``--rigorous``, ``-p``, ``-o
results.json``) still applies. The script prints nanoseconds per operation with the ratio
twin/built (above 1: the compiled module is faster) and writes a bar chart of the ratios to
``--chart`` (default ``benchmarks/ratios.png``).
"""

from __future__ import annotations

import sys
import time
from pathlib import Path

import pyperf

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cases import (  # noqa: E402
    HERE,
    IMPORT_LABEL,
    OPERATIONS,
    cache_twin_bytecode,
    check_agreement,
    import_command,
    loop_function,
)
from report import chart, machine, table  # noqa: E402

DEFAULT_CHART = HERE / "ratios.png"


def forward(cmd: list[str], args) -> None:
    """Workers must register the same benchmarks in the same order as the main process."""
    if args.quick:
        cmd.append("--quick")


def main() -> None:
    quick = "--quick" in sys.argv[1:]
    runner = pyperf.Runner(
        processes=3 if quick else 10,
        values=2,
        min_time=0.02 if quick else 0.1,
        # Keep -P in the workers too: the installed package is what is measured.
        program_args=("-P", sys.argv[0]),
        add_cmdline_args=forward,
    )
    runner.argparser.add_argument(
        "--quick", action="store_true", help="3 processes and short values, for a rough look"
    )
    runner.argparser.add_argument(
        "--chart",
        type=Path,
        default=DEFAULT_CHART,
        metavar="PATH",
        help=f"where to write the bar chart of the ratios (default: {DEFAULT_CHART})",
    )
    args = runner.parse_args()
    worker = args.worker
    if not worker:
        check_agreement()
        cache_twin_bytecode(args.python)

    results: dict[str, dict[str, pyperf.Benchmark]] = {}
    for label, stmt, setup in OPERATIONS:
        for impl in ("built", "twin"):
            run = loop_function(stmt, setup, impl)
            bench = runner.bench_time_func(f"{label} [{impl}]", run, time.perf_counter)
            results.setdefault(label, {})[impl] = bench

    starts = {}
    for impl in (None, "built", "twin"):
        name = f"python -c {'pass' if impl is None else impl + ' import'}"
        starts[impl] = runner.bench_command(name, import_command(args.python, impl))

    if worker:
        return
    rows = [
        (label, benches["built"].mean() * 1e9, benches["twin"].mean() * 1e9)
        for label, benches in results.items()
    ]
    baseline = starts[None].mean()
    rows.append(
        (
            IMPORT_LABEL,
            (starts["built"].mean() - baseline) * 1e9,
            (starts["twin"].mean() - baseline) * 1e9,
        )
    )
    print()
    print(f"{machine()}; pyperf mean of {args.processes} processes x {args.values} values")
    print(table(rows, "ns/op"))
    print(f"(interpreter start, subtracted from the import: {baseline * 1e9:,.0f} ns)")
    chart(rows, args.chart, f"twin / built, pyperf ({machine()})")
    print(f"chart: {args.chart}")


if __name__ == "__main__":
    main()
