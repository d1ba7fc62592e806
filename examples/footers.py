"""Footers on a page: left, centred and right, drawn through a Painter.

Run from the top of the tree:  ./tools/py312 examples/footers.py [picture.svg]
It prints where each footer went and writes the picture as SVG (footers.svg in the
current directory by default), and as PNG and PDF beside it (the same name ending in .png
and .pdf; the PDF needs the optional extra korvane[pdf]).
"""

import sys
from pathlib import Path

from korvane.coordinate import Coordinate
from korvane.footer import Footer
from korvane.painter import Painter

WIDTH, HEIGHT, MARGIN = 600, 400, 20
BASELINE = HEIGHT - MARGIN


def main(path: str) -> None:
    painter = Painter(width=WIDTH, height=HEIGHT)
    painter.draw_text(MARGIN, 2 * MARGIN + 8, "Quarterly figures", "Sans Bold", 24, "#1f3a5f")
    painter.draw_text(
        MARGIN, 2 * MARGIN + 34, "Footers placed where their text fits", None, 14, "grey"
    )

    # Each footer gets its own Coordinate, so that placing one does not move the others.
    left = Footer("Korvane report", font="Sans", font_size=12, coord=Coordinate())
    centre = Footer("Page 1 of 3", font="Sans Bold", font_size=12, coord=Coordinate())
    right = Footer(
        "2024-05-01", font="Sans Italic", font_size=10, font_colour="grey", coord=Coordinate()
    )

    left.set_draw_position(MARGIN, BASELINE, painter)
    # A first placing measures the text; the second puts it where that width fits.
    _, _, width, _ = centre.set_draw_position(0, BASELINE, painter)
    centre.set_draw_position((WIDTH - width) // 2, BASELINE, painter)
    _, _, width, _ = right.set_draw_position(0, BASELINE, painter)
    right.set_draw_position(WIDTH - MARGIN - width, BASELINE, painter)

    for label, footer in [("left", left), ("centre", centre), ("right", right)]:
        footer.draw()
        x, y = footer.coord.get_xy()
        print(f"{label}: {footer.name!r} at ({x}, {y}), {footer.width}x{footer.height}")

    png, pdf = (str(Path(path).with_suffix(suffix)) for suffix in (".png", ".pdf"))
    painter.save_svg(path)
    painter.save_png(png)
    try:
        painter.save_pdf(pdf)
    except ModuleNotFoundError as error:
        print(f"wrote {path} and {png}; no PDF: {error}")
    else:
        print(f"wrote {path}, {png} and {pdf}")

    # Footers made without a coord share one default Coordinate: placing one moves both.
    first, second = Footer("first"), Footer("second")
    first.set_draw_position(5, 5, painter)
    second.set_draw_position(50, 60, painter)
    print(f"no coord given: placing 'second' at (50, 60) moved 'first' to {first.coord.get_xy()}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "footers.svg")
