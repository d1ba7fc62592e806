"""Counts instructions per operation under callgrind: compiled modules and plain source.

Run from the top of the tree (after installing the package)::

    ./tools/py312 -P benchmarks/callgrind.py [--quick] [-n LOOPS] [--chart PATH]

Each operation of ``cases.py`` runs in its own interpreter under ``valgrind
--tool=callgrind``, once with a loop of ``LOOPS`` operations and once with a loop of none,
both after the same warm-up; the difference of the two instruction counts over ``LOOPS``
is the cost of one operation, loop overhead included (printed below the table). The
import of ``korvane.footer`` is counted as a fresh interpreter that imports it, less one
that does nothing. The counts do not depend on the machine's load, so they are the figures
to compare across runs and machines; the runs are spread over the CPUs. The hash seed is
fixed so that both runs of a pair do the same work outside the loop.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cases import (  # noqa: E402
    BASELINE_NAME,
    IMPLS,
    IMPORT_LABEL,
    OPERATIONS,
    cache_plain_bytecode,
    check_agreement,
    import_command,
    loop_function,
)
from report import chart, instructions, machine, table, write_json  # noqa: E402

WARMUP = 200
# The empty statement, for the loop overhead that every figure includes.
EMPTY_LOOP = ("(empty loop)", "pass", "")


def run_loop(index: int, impl: str, loops: int) -> None:
    """Inside the measured interpreter: warm up, then run the loop `loops` times."""
    _, stmt, setup = EMPTY_LOOP if index < 0 else OPERATIONS[index]
    run = loop_function(stmt, setup, impl)
    run(WARMUP, int)  # a timer that costs next to nothing: int() is 0
    run(loops, int)


def loop_command(index: int, impl: str, loops: int) -> list[str]:
    return [sys.executable, "-P", "-s", __file__, "--run", str(index), impl, str(loops)]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="2000 loops instead of 20000")
    parser.add_argument("-n", "--loops", type=int, help="operations per measured loop")
    parser.add_argument("--chart", type=Path, metavar="PATH", help="write a bar chart here")
    parser.add_argument("--json", type=Path, metavar="PATH", help="write the figures here")
    parser.add_argument(
        "--run", nargs=3, metavar=("INDEX", "IMPL", "LOOPS"), help=argparse.SUPPRESS
    )
    args = parser.parse_args()
    if args.run:
        index, impl, loops = args.run
        run_loop(int(index), impl, int(loops))
        return
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")
    loops = args.loops or (2_000 if args.quick else 20_000)

    check_agreement()
    cache_plain_bytecode(sys.executable)

    jobs = {}
    indices = [*range(len(OPERATIONS)), -1]
    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(os.cpu_count()) as pool:
        for index in indices:
            for impl in IMPLS:
                for n in (loops, 0):
                    command = loop_command(index, impl, n)
                    jobs[index, impl, n] = pool.submit(instructions, command, Path(scratch))
        for impl in (None, *IMPLS):
            command = import_command(sys.executable, impl)
            jobs["import", impl] = pool.submit(instructions, command, Path(scratch))
        counts = {key: job.result() for key, job in jobs.items()}

    def per_op(index: int, impl: str) -> float:
        return (counts[index, impl, loops] - counts[index, impl, 0]) / loops

    rows = [
        (label, per_op(i, "built"), per_op(i, "plain"))
        for i, (label, _, _) in enumerate(OPERATIONS)
    ]
    start = counts["import", None]
    rows.append(
        (IMPORT_LABEL, counts["import", "built"] - start, counts["import", "plain"] - start)
    )
    print(f"{machine()}; callgrind, {loops} loops; baseline: {BASELINE_NAME}")
    print(table(rows, "instr"))
    print(f"(loop overhead, included above: {per_op(-1, 'built'):,.1f} instructions per loop;")
    print(f" interpreter start, subtracted from the import: {start:,} instructions)")
    if args.chart:
        chart(rows, args.chart, f"plain Python / built, callgrind instructions ({machine()})")
        print(f"chart: {args.chart}")
    if args.json:
        write_json(args.json, "callgrind", loops, rows)


if __name__ == "__main__":
    main()
