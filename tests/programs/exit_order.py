"""Places and draws a footer on a surface of this module's own class, through every cached
path, and leaves a finalizer in the module's globals; prints what the finalizer sees when
the interpreter exits. Run by tests/test_hostile.py.

Argument: the modules, "built" (korvane's) or "plain" (their plain source).
"""

import sys
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parent.parent.parent / "twin"))

if sys.argv[1] == "built":
    from korvane.coordinate import Coordinate
    from korvane.footer import Footer
else:
    from korvane_plain.coordinate import Coordinate
    from korvane_plain.footer import Footer


class Surface:
    def get_text_dimension(self, name, font, font_size):
        return (4, 2)

    def draw_text(self, x, y, name, font, font_size, font_colour):
        pass


class Witness:
    def __del__(self):
        # Freed while its module is whole, as the collector frees a module's globals.
        print("freed with the module whole:", MARK == "whole" and Footer is not None, flush=True)


footer = Footer("a", coord=Coordinate())
for _ in range(20):
    footer.set_draw_position(1, 2, Surface())
    footer.draw()
    footer.coord.get_xy()
witness = Witness()
MARK = "whole"
