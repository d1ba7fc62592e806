"""Times the compiled ``korvane.coordinate`` and ``korvane.footer`` against the twin.

The twin is ``korvane_twin``, plain-Python modules with the same statements, in ``twin/``
at the top of the tree. Run from the top of the tree with
``./tools/py312 -P benchmarks/bench.py`` (``-P`` keeps the source tree off ``sys.path``, so
the installed package is measured). ``--quick``
runs fewer loops and repeats, for a rough look in a few seconds.

Each figure is the best of several repeats of a fixed number of loops, in nanoseconds
per operation, and includes the loop overhead of ``timeit`` (printed below the table).
Nothing checks the figures: they are for reading, not for passing or failing. For figures
with spread, interleaved runs and a chart, use ``bench_pyperf.py``.
"""

from __future__ import annotations

import argparse
import platform
import sys
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cases import IMPLEMENTATIONS, OPERATIONS, check_agreement  # noqa: E402


def best(stmt, setup, env, number, repeat):
    timer = timeit.Timer(stmt, setup, globals=dict(env))
    return min(timer.repeat(repeat=repeat, number=number)) / number * 1e9


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer loops, for a rough look")
    args = parser.parse_args()
    number, repeat = (20_000, 3) if args.quick else (200_000, 7)

    check_agreement()

    print(f"Python {platform.python_version()}, {number} loops, best of {repeat}")
    header = f"{'operation':<38} {'built ns/op':>11} {'twin ns/op':>11} {'twin/built':>10}"
    print(header)
    print("-" * len(header))
    for label, stmt, setup in OPERATIONS:
        built = best(stmt, setup, IMPLEMENTATIONS["built"], number, repeat)
        twin = best(stmt, setup, IMPLEMENTATIONS["twin"], number, repeat)
        print(f"{label:<38} {built:>11.1f} {twin:>11.1f} {twin / built:>10.2f}")
    overhead = best("pass", "", {}, number, repeat)
    print(f"(timeit loop overhead, included above: {overhead:.1f} ns/op)")


if __name__ == "__main__":
    main()
