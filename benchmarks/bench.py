"""Times the compiled modules against their plain source, each figure from fresh processes.

The plain source is ``korvane_plain`` in ``twin/`` at the top of the tree, imported and run
by the same interpreter. Run from the top of the tree with
``./tools/py312 -P benchmarks/bench.py`` (``-P`` keeps the source tree off ``sys.path``, so
the installed package is measured).

Every operation of ``cases.py`` runs in ``--processes`` fresh interpreters per side (6 by
default), the two sides alternated, every process on the same one CPU (``--cpu``, by
default the lowest that this process may use). Each process times the best of
``--repeat`` loops of ``--loops`` operations, in nanoseconds per operation (loop overhead
included); the table gives the median and the range over the processes, and the ratio of
the medians. The import of ``korvane.footer`` is timed around the import statement alone
in fresh processes, once as it comes and once with ``enum`` and ``dataclasses`` loaded, in
microseconds.
``--quick`` runs fewer and shorter loops. Nothing checks the figures.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cases import (  # noqa: E402
    BASELINE_NAME,
    IMPLS,
    IMPORT_LABEL,
    IMPORT_OWN_LABEL,
    OPERATIONS,
    STDLIB_PRELOAD,
    cache_plain_bytecode,
    check_agreement,
    loop_function,
    timed_import_command,
)
from report import machine, spread, write_json  # noqa: E402


def run_loop(index: int, impl: str, loops: int, repeat: int) -> float:
    """Inside the fresh process: the best of `repeat` loops, in ns per operation."""
    _, stmt, setup = OPERATIONS[index]
    run = loop_function(stmt, setup, impl)
    run(loops // 10 or 1, time.perf_counter)  # warm-up: the caches and specialisations
    return min(run(loops, time.perf_counter) for _ in range(repeat)) / loops * 1e9


def pinned(cpu: int):
    def pin() -> None:
        os.sched_setaffinity(0, {cpu})

    return pin


def fresh(command: list[str], cpu: int) -> float:
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run(
        command, check=True, capture_output=True, text=True, env=env, preexec_fn=pinned(cpu)
    )
    return float(out.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer and shorter loops")
    parser.add_argument("--processes", type=int, default=6, help="fresh processes per side")
    parser.add_argument("--loops", type=int, help="operations per timed loop")
    parser.add_argument("--repeat", type=int, default=5, help="timed loops per process")
    parser.add_argument("--cpu", type=int, help="the CPU that every process runs on")
    parser.add_argument("--json", type=Path, metavar="PATH", help="write the figures here")
    parser.add_argument("--run", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        index, impl, loops, repeat = args.run
        print(run_loop(int(index), impl, int(loops), int(repeat)))
        return
    loops = args.loops or (5_000 if args.quick else 50_000)
    repeat = 3 if args.quick else args.repeat
    cpu = min(os.sched_getaffinity(0)) if args.cpu is None else args.cpu

    check_agreement()
    cache_plain_bytecode(sys.executable)

    rows = []
    for index, (label, _, _) in enumerate(OPERATIONS):
        values: dict[str, list[float]] = {impl: [] for impl in IMPLS}
        for _ in range(args.processes):
            for impl in IMPLS:  # alternated
                command = [sys.executable, "-P", "-s", __file__, "--run"]
                values[impl].append(
                    fresh([*command, str(index), impl, str(loops), str(repeat)], cpu)
                )
        rows.append((label, values))
    for label, preload in ((IMPORT_LABEL, ""), (IMPORT_OWN_LABEL, STDLIB_PRELOAD)):
        values = {impl: [] for impl in IMPLS}
        for _ in range(max(args.processes, 10)):
            for impl in IMPLS:
                command = timed_import_command(sys.executable, impl, preload)
                values[impl].append(fresh(command, cpu) * 1e6)
        rows.append((label + ", us", values))

    print(
        f"{machine()}; time, best of {repeat} x {loops} loops in each of {args.processes} fresh "
        f"processes per side (imports: {max(args.processes, 10)}), all on CPU {cpu}"
    )
    print(f"baseline: {BASELINE_NAME}")
    width = max(len(label) for label, _ in rows)
    head = f"{'operation':<{width}}  {'built ns/op, median (range)':>30}  "
    head += f"{'plain ns/op, median (range)':>36}  {'plain/built':>11}"
    print(head)
    print("-" * len(head))
    records = []
    for label, values in rows:
        built, plain = statistics.median(values["built"]), statistics.median(values["plain"])
        print(
            f"{label:<{width}}  {spread(values['built']):>30}  {spread(values['plain']):>36}"
            f"  {plain / built:>11.2f}"
        )
        records.append({"label": label, "built": built, "plain": plain, "values": values})
    if args.json:
        write_json(args.json, "time", {"loops": loops, "repeat": repeat, "cpu": cpu}, records)


if __name__ == "__main__":
    main()
