"""Times the compiled ``korvane.coordinate`` and ``korvane.footer`` against ``twin.py``.

Run from the top of the tree with ``./tools/py312 -P benchmarks/bench.py`` (``-P`` keeps
the source tree off ``sys.path``, so the installed package is measured). ``--quick``
runs fewer loops and repeats, for a rough look in a few seconds.

Each figure is the best of several repeats of a fixed number of loops, in nanoseconds
per operation, and includes the loop overhead of ``timeit`` (printed below the table).
Nothing checks the figures: they are for reading, not for passing or failing.
"""

from __future__ import annotations

import argparse
import platform
import sys
import timeit
from pathlib import Path

import korvane.coordinate
import korvane.footer

# The twin sits beside this script; with -P the script's directory is not on sys.path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
import twin  # noqa: E402

# One character outside the Basic Multilingual Plane, so the text form is built four
# bytes per character.
WIDE = "\N{MUSICAL SYMBOL G CLEF}"


class Surface:
    """A drawing surface that measures every text the same and draws nothing."""

    def get_text_dimension(self, name, font, font_size):
        return (40, 12)

    def draw_text(self, x, y, name, font, font_size, font_colour):
        pass


# (label, statement, setup); the setup runs once per timer, in a namespace holding the
# module's classes as Coordinate and Footer.
OPERATIONS = [
    ("Coordinate()", "Coordinate()", ""),
    ("repr(c), int position", "repr(c)", "c = Coordinate(); c.x_pos = 120; c.y_pos = -45"),
    (
        "repr(c), wide str position",
        "repr(c)",
        f"c = Coordinate(); c.x_pos = 'left {WIDE}'; c.y_pos = 7",
    ),
    ("c.get_xy()", "c.get_xy()", "c = Coordinate()"),
    ("Coordinate.get_xy(c)", "Coordinate.get_xy(c)", "c = Coordinate()"),
    (
        "f.set_draw_position(1, 2, p)",
        "f.set_draw_position(1, 2, p)",
        "f = Footer('Page 1', 'Sans', 12, coord=Coordinate()); p = Surface()",
    ),
    (
        "f.set_draw_position(x=1, y=2, painter=p)",
        "f.set_draw_position(x=1, y=2, painter=p)",
        "f = Footer('Page 1', 'Sans', 12, coord=Coordinate()); p = Surface()",
    ),
    (
        "f.draw()",
        "f.draw()",
        "f = Footer('Page 1', 'Sans', 12, coord=Coordinate()); p = Surface();"
        " f.set_draw_position(1, 2, p)",
    ),
]


def namespace(coordinate_cls, footer_cls):
    return {"Coordinate": coordinate_cls, "Footer": footer_cls, "Surface": Surface}


COMPILED = namespace(korvane.coordinate.Coordinate, korvane.footer.Footer)
TWIN = namespace(twin.Coordinate, twin.Footer)


def check_agreement():
    """Stops the run if the twin and the compiled modules disagree on what is timed."""
    results = {}
    for label, env in (("compiled", COMPILED), ("twin", TWIN)):
        out = []
        for _, stmt, setup in OPERATIONS:
            scope = dict(env)
            exec(setup, scope)
            # Compare text forms: new coordinates are equal only to themselves.
            out.append(repr(eval(stmt, scope)))
        results[label] = out
    for (label, _, _), got, expected in zip(
        OPERATIONS, results["twin"], results["compiled"], strict=True
    ):
        if got != expected:
            sys.exit(f"twin disagrees on {label}: {got} != {expected}")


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
    header = f"{'operation':<42} {'compiled ns/op':>14} {'twin ns/op':>11} {'twin/compiled':>13}"
    print(header)
    print("-" * len(header))
    for label, stmt, setup in OPERATIONS:
        compiled = best(stmt, setup, COMPILED, number, repeat)
        python = best(stmt, setup, TWIN, number, repeat)
        print(f"{label:<42} {compiled:>14.1f} {python:>11.1f} {python / compiled:>13.2f}")
    overhead = best("pass", "", {}, number, repeat)
    print(f"(timeit loop overhead, included above: {overhead:.1f} ns/op)")


if __name__ == "__main__":
    main()
