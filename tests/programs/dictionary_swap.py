"""Stores a name that a footer's dictionary lacks while comparing the dictionary's keys gives
the footer a new dictionary; prints the placement's result, the names in the footer's
dictionary and whether the old dictionary let go of the surface it held. Run by
tests/test_regimes.py with the interpreter's debug allocator, which fills freed memory, so
that a store into a freed dictionary crashes at once."""

import sys
import weakref
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from surfaces import Surface  # noqa: E402

from korvane.coordinate import Coordinate  # noqa: E402
from korvane.footer import Footer  # noqa: E402


class SameHash:
    """A key that hashes as `name`, so that storing `name` compares the two; once armed, the
    comparison gives the footer a new dictionary, whose only entry is a fresh coordinate,
    and the old one loses its last reference but the store's."""

    def __init__(self, footer, name):
        self.footer, self.name, self.armed = footer, name, False

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if self.armed:
            self.armed = False
            self.footer.__dict__ = {"coord": Coordinate()}
        return False


f = Footer("x", coord=Coordinate())
vars(f)  # asking for it makes the dictionary
for _ in range(20):  # the caches learn where this footer keeps its names
    f.set_draw_position(1, 2, Surface((1, 1)))
del f.height
key = SameHash(f, "height")
vars(f)[key] = 1
key.armed = True
surface = Surface((5, 6))
gone = weakref.ref(surface)
placed = f.set_draw_position(3, 4, surface)
del surface
print(placed, list(vars(f)), key.armed, gone() is None)
