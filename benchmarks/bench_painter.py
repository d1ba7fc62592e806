"""The drawing surface's own cost: import, first measurement, measuring, drawing, output.

Run from the top of the tree after installing the package (with the `pdf` extra for the
PDF rows):

    ./tools/py312 -P benchmarks/bench_painter.py [--quick] [--baseline REV]

The job of 10,000 footers (placed, drawn, saved as SVG, PNG and PDF) runs on this
painter, on the painter of the commit REV (its korvane/painter.py, read with git into a
temporary directory; by default the commit before whole-string layout) and on this
painter with Pillow's basic layout, all in one run.

Each figure is the best of several timeit rounds, in which the rows take turns (the import
and first-use rows: the median of fresh interpreters). "old surface" is the painter this
package had before it measured with fonts: the fixed metric and a plain append, without
argument checks.
"""

from __future__ import annotations

import argparse
import importlib.util
import statistics
import subprocess
import sys
import tempfile
import time
import timeit
from pathlib import Path

import korvane.painter
from korvane.coordinate import Coordinate
from korvane.footer import Footer
from korvane.painter import DrawnText, Painter, SimplePainter

# The last commit whose painter laid text out character by character.
BASELINE = "36e37e6"
ROOT = Path(__file__).resolve().parent.parent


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


def baseline_module(revision: str, directory: str) -> object | None:
    """The painter module of the commit `revision`, loaded from a copy of its file."""
    try:
        source = subprocess.run(
            ["git", "-C", str(ROOT), "show", f"{revision}:korvane/painter.py"],
            capture_output=True,
            check=True,
        ).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    path = Path(directory) / "baseline_painter.py"
    path.write_bytes(source)
    spec = importlib.util.spec_from_file_location("baseline_painter", path)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def footers(count: int) -> list[Footer]:
    """`count` footers as pages have them: a title, a page number, a date, in turn."""
    made = []
    pages = count // 3 + 1
    for i in range(count):
        kind = i % 3
        text = ("Korvane report", f"Page {i // 3 + 1} of {pages}", "2024-05-01")[kind]
        made.append(
            Footer(
                text,
                font=("Sans", "Sans Bold", "Sans Italic")[kind],
                font_size=(12, 12, 10)[kind],
                font_colour=(None, None, "grey")[kind],
                coord=Coordinate(),
            )
        )
    return made


JOB_STEPS = ["measure", "draw", "SVG", "PNG", "PDF"]


def job(module: object, count: int) -> dict[str, float]:
    """Seconds that each step of the job takes: `count` footers placed (measured), drawn,
    and the page written as SVG, PNG and PDF (each built in memory)."""
    painter = module.Painter(600, 400)  # type: ignore[attr-defined]
    made = footers(count)
    times: dict[str, float] = {}
    start = time.perf_counter()
    for i, footer in enumerate(made):
        footer.set_draw_position(20 + (i * 37) % 480, 20 + (i * 13) % 370, painter)
    times["measure"] = time.perf_counter() - start
    start = time.perf_counter()
    for footer in made:
        footer.draw()
    times["draw"] = time.perf_counter() - start
    for step, method in [("SVG", "to_svg"), ("PNG", "to_png"), ("PDF", "to_pdf")]:
        if not hasattr(painter, method) or (step == "PDF" and not has_fpdf()):
            continue
        start = time.perf_counter()
        getattr(painter, method)()
        times[step] = time.perf_counter() - start
    return times


def has_fpdf() -> bool:
    return importlib.util.find_spec("fpdf") is not None


def fresh_fonts(engine: str | None) -> None:
    """Forgets every font the painter loaded; the next loads lay out with `engine`."""
    korvane.painter._ENGINE = engine
    korvane.painter._FACES.clear()
    korvane.painter._NAMED_FACES.clear()


def run_jobs(revision: str, count: int, repeat: int) -> None:
    with tempfile.TemporaryDirectory() as directory:
        baseline = baseline_module(revision, directory)
        engine = korvane.painter.layout_engine()
        sides: list[tuple[str, object, str | None]] = [
            (f"this painter ({engine})", korvane.painter, engine),
            ("this painter (basic layout)", korvane.painter, "basic"),
        ]
        if baseline is not None:
            sides.append((f"painter of {revision}", baseline, None))
        best: dict[str, dict[str, float]] = {label: {} for label, _, _ in sides}
        for _ in range(repeat):  # the sides take turns, as the rows below do
            for label, module, layout in sides:
                if module is korvane.painter:
                    fresh_fonts(layout)
                job(module, 100)  # the fonts loaded, as a long-running program has them
                for step, value in job(module, count).items():
                    best[label][step] = min(best[label].get(step, float("inf")), value)
        fresh_fonts(None)
    print(f"{count:,} footers, best of {repeat} (s)   " + "".join(f"{s:>8}" for s in JOB_STEPS))
    print("-" * 78)
    for label, times in best.items():
        row = "".join(f"{times[s]:>8.3f}" if s in times else f"{'-':>8}" for s in JOB_STEPS)
        print(f"{label:<33}{row}")
    jobs = {label: sum(t.get(s, 0.0) for s in JOB_STEPS[:4]) for label, t in best.items()}
    print()
    print("the job (measure, draw, SVG and PNG)       s   faster than the baseline")
    print("-" * 78)
    base = jobs.get(f"painter of {revision}")
    for label, total in jobs.items():
        ratio = f"{base / total:.1f}x" if base else "-"
        print(f"{label:<33}{total:>12.3f}{ratio:>16}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer loops and processes")
    parser.add_argument(
        "--baseline", default=BASELINE, help=f"the commit to compare (default {BASELINE})"
    )
    parser.add_argument("--job-only", action="store_true", help="only the 10,000 footers")
    options = parser.parse_args()
    number, repeat, runs = (20_000, 3, 5) if options.quick else (100_000, 15, 21)

    run_jobs(options.baseline, 10_000, 3 if options.quick else 7)
    if options.job_only:
        return
    print()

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
    basic = ImageFont.truetype(font_file, 2048, layout_engine=ImageFont.Layout.BASIC)
    raqm = None
    if korvane.painter.layout_engine() == "raqm":
        raqm = ImageFont.truetype(font_file, 2048, layout_engine=ImageFont.Layout.RAQM)
    ns.update(basic=basic, raqm=raqm)
    rows = [
        ("measure: Painter (font)", "painter.get_text_dimension(text, 'Sans', 12)"),
        ("layout, new text: basic getlength", "basic.getlength(text)"),
        *([("layout, new text: raqm getlength", "raqm.getlength(text)")] if raqm else []),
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
