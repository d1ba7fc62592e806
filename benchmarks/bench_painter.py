"""The drawing surface's own cost: import, first measurement, measuring, drawing, output.

Run from the top of the tree after installing the package (the `test` extras bring
fontTools, timed here only as the alternative font library):

    ./tools/py312 -P benchmarks/bench_painter.py [--quick]

Each figure is the best of several timeit rounds, in which the rows take turns (the import
and first-use rows: the median of fresh interpreters). "old surface" is the painter this
package had before it measured with fonts: the fixed metric and a plain append, without
argument checks.
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import timeit

from korvane.coordinate import Coordinate
from korvane.footer import Footer
from korvane.painter import DrawnText, Painter, SimplePainter


class OldPainter:
    """The earlier surface's two methods, as they were."""

    def __init__(self) -> None:
        self.drawn: list[DrawnText] = []

    def get_text_dimension(self, text, font, font_size):
        size = 12 if font_size is None else font_size
        return round(0.6 * size * len(str(text))), round(1.2 * size)

    def draw_text(self, x, y, text, font, font_size, font_colour):
        self.drawn.append(DrawnText(x, y, text, font, font_size, font_colour))


def fresh(code: str, runs: int) -> float:
    """Median milliseconds that `code` takes in a fresh interpreter (timed inside it)."""
    timed = f"import time\n_t = time.perf_counter()\n{code}\nprint(time.perf_counter() - _t)"
    values = []
    for _ in range(runs):
        out = subprocess.run(
            [sys.executable, "-P", "-c", timed], capture_output=True, text=True, check=True
        )
        values.append(float(out.stdout))
    return statistics.median(values) * 1e3


def best(
    rows: list[tuple[str, str]], namespace: dict[str, object], number: int, repeat: int
) -> dict[str, float]:
    """Best nanoseconds per run of each row's statement over `repeat` rounds of `number`
    runs; the rows take turns in each round, so that a slow spell of a shared machine
    falls on all of them alike."""
    setup = "for _p in (painter, simple, old): _p.drawn.clear()"
    timers = {label: timeit.Timer(stmt, setup, globals=namespace) for label, stmt in rows}
    times: dict[str, float] = dict.fromkeys(timers, float("inf"))
    for _ in range(repeat):
        for label, timer in timers.items():
            times[label] = min(times[label], timer.timeit(number) / number * 1e9)
    return times


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer loops and processes")
    options = parser.parse_args()
    number, repeat, runs = (20_000, 3, 5) if options.quick else (100_000, 15, 21)

    print("fresh interpreter                                      median ms")
    print("-" * 66)
    font_file = Painter().font_file(None)
    for label, code in [
        ("import korvane.painter", "import korvane.painter"),
        ("import PIL.ImageFont", "from PIL import ImageFont"),
        ("import fontTools.ttLib", "from fontTools.ttLib import TTFont"),
        (
            "import korvane.painter + first measurement",
            "from korvane.painter import Painter\nPainter().get_text_dimension('Page 1', None, 12)",
        ),
        (
            "fontTools: import, load cmap and hmtx",
            "from fontTools.ttLib import TTFont\n"
            f"f = TTFont({font_file!r}, lazy=True)\n"
            "c, m = f.getBestCmap(), f['hmtx'].metrics\n"
            "a = {chr(k): m[g][0] for k, g in c.items()}",
        ),
    ]:
        print(f"{label:<52} {fresh(code, runs):>12.1f}")

    from PIL import ImageFont

    text = "Korvane report"
    pil_font = ImageFont.truetype(font_file, 12, layout_engine=ImageFont.Layout.BASIC)
    painter, simple, old = Painter(), SimplePainter(), OldPainter()
    painter.get_text_dimension(text, None, 12)  # loads the font
    footer = Footer(text, font="Sans", font_size=12, coord=Coordinate())
    ns: dict[str, object] = dict(
        painter=painter, simple=simple, old=old, text=text, pil_font=pil_font, footer=footer
    )
    advances = {c: pil_font.getlength(c) for c in text}
    ns["advances"] = advances
    rows = [
        ("measure: Painter (font)", "painter.get_text_dimension(text, 'Sans', 12)"),
        ("measure: SimplePainter", "simple.get_text_dimension(text, 'Sans', 12)"),
        ("measure: old surface", "old.get_text_dimension(text, 'Sans', 12)"),
        ("measure: Pillow getlength, no cache", "pil_font.getlength(text)"),
        ("measure: sum of cached advances alone", "sum(map(advances.__getitem__, text))"),
        ("draw: Painter", "painter.draw_text(20, 380, text, 'Sans', 12, 'grey')"),
        ("draw: SimplePainter", "simple.draw_text(20, 380, text, 'Sans', 12, 'grey')"),
        ("draw: old surface", "old.draw_text(20, 380, text, 'Sans', 12, 'grey')"),
        (
            "place + draw a footer: Painter",
            "footer.set_draw_position(20, 380, painter); footer.draw()",
        ),
        (
            "place + draw a footer: SimplePainter",
            "footer.set_draw_position(20, 380, simple); footer.draw()",
        ),
        (
            "place + draw a footer: old surface",
            "footer.set_draw_position(20, 380, old); footer.draw()",
        ),
    ]
    print()
    print(f"per call ({text!r}, 14 characters)                   best ns")
    print("-" * 66)
    for label, value in best(rows, ns, number, repeat).items():
        print(f"{label:<52} {value:>12.1f}")

    page = Painter()
    for i in range(3):
        page.draw_text(20 + 200 * i, 380, text, "Sans", 12, "grey")
    ns["page"] = page
    print()
    print("output of a page of three texts                         best us")
    print("-" * 66)
    outputs = [("to_svg()", "page.to_svg()"), ("to_png()", "page.to_png()")]
    for label, value in best(outputs, ns, max(1, number // 2000), repeat).items():
        print(f"{label:<52} {value / 1e3:>12.1f}")


if __name__ == "__main__":
    main()
