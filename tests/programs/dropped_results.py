"""Gives a coordinate a 20 MB int, has the methods return it in their results, drops the
results and everything else, and prints as JSON the memory still allocated, as
tracemalloc counts it. Run by tests/test_refcounts.py.

Arguments: the modules, "built" (korvane's) or "twin" (plain Python); the methods whose
results are dropped, "get_xy", "set_draw_position" or "both".
"""

import gc
import json
import sys
import tracemalloc
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parent.parent.parent / "twin"))

modules, methods = sys.argv[1:]
if modules == "built":
    from korvane.coordinate import Coordinate
    from korvane.footer import Footer
else:
    from korvane_behaviour_twin.coordinate import Coordinate
    from korvane_behaviour_twin.footer import Footer


class Surface:
    def get_text_dimension(self, name, font, font_size):
        return (1, 2)


def drop_results():
    big = 1 << (8 * 20_000_000)
    c = Coordinate()
    c.x_pos = big
    if methods in ("get_xy", "both"):
        c.get_xy()
    if methods in ("set_draw_position", "both"):
        Footer("footer", coord=Coordinate()).set_draw_position(big + 1, 0, Surface())


# The modules have made and kept their result tuples of small numbers before.
Coordinate().get_xy()
Footer("footer", coord=Coordinate()).set_draw_position(1, 2, Surface())
tracemalloc.start()
drop_results()
gc.collect()
print(json.dumps(tracemalloc.get_traced_memory()[0]))
