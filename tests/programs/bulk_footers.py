"""Makes 2000 footers before any is placed, then places and draws them all, with the compiled
modules and with their plain-Python twin; prints whether both gave the same results and
dictionaries, then the names in the last footer's dictionary. Run by tests/test_regimes.py in
a temporary tree, so that the class's layout settles as a program's would."""

import sys
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parent.parent.parent / "twin"))

import korvane_behaviour_twin.coordinate  # noqa: E402
import korvane_behaviour_twin.footer  # noqa: E402

import korvane.coordinate  # noqa: E402
import korvane.footer  # noqa: E402


# Its own: it measures by the text and its size, so that each footer's result is its own.
class Surface:
    def get_text_dimension(self, text, font, font_size):
        return (len(text), font_size)

    def draw_text(self, *args):
        self.last = args


def run(footer_module, coordinate_module):
    Footer, Coordinate = footer_module.Footer, coordinate_module.Coordinate
    footers = [Footer(str(i), "Sans", i, coord=Coordinate()) for i in range(2000)]
    surface = Surface()
    placed = [f.set_draw_position(i, -i, surface) for i, f in enumerate(footers)]
    placed += [f.set_draw_position(i + 1, i, surface) for i, f in enumerate(footers)]
    drawn = []
    for f in footers:
        f.draw()
        drawn.append(surface.last)
    return placed, drawn, [list(vars(f).items())[:4] + [list(vars(f))] for f in footers]


built = run(korvane.footer, korvane.coordinate)
twin = run(korvane_behaviour_twin.footer, korvane_behaviour_twin.coordinate)
print(built == twin, built[2][-1][-1])
