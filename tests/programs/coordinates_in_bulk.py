"""Makes coordinates in bulk, then gives every one of them names that the class's shared keys
take until they are full and each coordinate a dictionary after, then deletes some; with the
compiled modules and with their plain-Python twin. Prints whether both gave the same
attributes in the same order, then the names of the last coordinate. Run by
tests/test_regimes.py with the interpreter's debug allocator, which checks the bytes around
every block it frees, so that a values array too small for the slots stored into it fails
the run."""

import gc
import sys
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parent.parent.parent / "twin"))

import korvane_behaviour_twin.coordinate  # noqa: E402

import korvane.coordinate  # noqa: E402

NAMES = [f"n{i}" for i in range(40)]  # more than the shared keys hold


def run(coordinate_module):
    Coordinate = coordinate_module.Coordinate
    coords = [Coordinate() for _ in range(300)]
    for i, c in enumerate(coords):
        for name in NAMES[: 10 + i % 30]:
            setattr(c, name, i)
    for c in coords[::3]:
        del c.n3, c.x_pos
    # repr: each side has its own Side class, whose members print alike.
    seen = [
        (c.get_xy() if hasattr(c, "x_pos") else None, [(k, repr(v)) for k, v in vars(c).items()])
        for c in coords
    ]
    del coords
    gc.collect()
    return seen


built = run(korvane.coordinate)
twin = run(korvane_behaviour_twin.coordinate)
print(built == twin, [name for name, _ in built[-1][1]])
