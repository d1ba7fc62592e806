"""Records the audit events that the modules' operations raise, after a first round
that fills every cache, for the compiled modules and for their plain source alike.
Prints one JSON object: the events of each, in order. Run by tests/test_hostile.py."""

import json
import sys
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parents[2] / "twin"))

import korvane_plain.coordinate
import korvane_plain.footer

import korvane.coordinate
import korvane.footer


class Surface:
    def get_text_dimension(self, name, font, font_size):
        return (40, 12)

    def draw_text(self, x, y, name, font, font_size, font_colour):
        pass


def operations(coordinate, footer):
    c = coordinate.Coordinate()
    f = footer.Footer("x")
    footer.Footer("x", "Sans", 12, "red", c)
    footer.Footer("x", font_size=12)
    f.set_draw_position(1, 2, Surface())
    f.draw()
    f.draw(Surface())
    repr(c)
    c.get_xy()


events = []
recording = False
sys.addaudithook(lambda event, args: events.append(event) if recording else None)
seen = {}
for name, coordinate, footer in [
    ("built", korvane.coordinate, korvane.footer),
    ("plain", korvane_plain.coordinate, korvane_plain.footer),
]:
    for _ in range(64):
        operations(coordinate, footer)
    recording = True
    operations(coordinate, footer)
    recording = False
    seen[name] = events[:]
    events.clear()
print(json.dumps(seen))
