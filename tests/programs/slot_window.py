"""Gives a class an attribute-access slot (`__getattribute__`, `__setattr__`, `__get__`
and `__set__`) while a type watcher of the class calls the modules' methods on instances
of a subclass, which get new version tags in that window, before the interpreter updates
the subclass's slots; then calls the methods again, and prints as JSON what the calls
gave and which calls the new slot saw. Run by tests/test_class_changes.py.

Arguments: the modules, "built" (korvane's) or "twin" (plain Python); the case, one of
CASES below. `phase` says whether a call is made before the window, in it or after it.
"""

import ctypes
import json
import sys
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parent.parent.parent / "twin"))

modules, case = sys.argv[1:]
if modules == "built":
    from korvane.coordinate import Coordinate
    from korvane.footer import Footer
else:
    from korvane_behaviour_twin.coordinate import Coordinate
    from korvane_behaviour_twin.footer import Footer

seen = []  # what the new slot was asked


def logged_getattribute(self, name):
    seen.append(["get", name])
    return object.__getattribute__(self, name)


def logged_setattr(self, name, value):
    seen.append(["set", name])
    object.__setattr__(self, name, value)


class Surface:
    def get_text_dimension(self, name, font, font_size):
        return (len(name), font_size)

    def draw_text(self, *args):
        return None


def read():
    """get_xy on a subclass of a class that gains __getattribute__."""

    class K(Coordinate):
        pass

    class S(K):
        pass

    s = S()
    s.x_pos = 5

    def change():
        K.__getattribute__ = logged_getattribute

    return K, lambda: s.get_xy(), change


def write():
    """Coordinate() and __init__ on a subclass of a class that gains __setattr__."""

    class K(Coordinate):
        pass

    class S(K):
        pass

    s = S()

    def probe():
        fresh = S()
        s.__init__()
        return [repr(fresh), repr(s)]

    def change():
        K.__setattr__ = logged_setattr

    return K, probe, change


def method():
    """A footer placed and drawn with a surface whose base gains __getattribute__."""

    class Base(Surface):
        pass

    class Painter(Base):
        pass

    painter = Painter()
    footer = Footer("footer", "font", 9, "red", coord=Coordinate())

    def probe():
        return [footer.set_draw_position(1, 2, painter), footer.draw(painter)]

    def change():
        Base.__getattribute__ = logged_getattribute

    return Base, probe, change


def descriptor():
    """get_xy on coordinates whose class has a plain object as `x_pos`, whose class's base
    then gains __get__ and __set__: the instance's own value gives way to them."""

    class Plain:
        pass

    class Value(Plain):
        pass

    class K(Coordinate):
        x_pos = Value()

    made = {}

    def probe():
        # A class met before the window, and one met first in it.
        if phase not in made and phase != "after":

            class S(K):
                pass

            made[phase] = S()
        return [c.get_xy() for c in made.values()]

    def change():
        Plain.__get__ = lambda self, obj, cls=None: ["descriptor", self is K.__dict__["x_pos"]]
        Plain.__set__ = lambda self, obj, value: None

    return Plain, probe, change


CASES = {"read": read, "write": write, "method": method, "descriptor": descriptor}

WATCHER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.py_object)
add_watcher = ctypes.pythonapi.PyType_AddWatcher
add_watcher.argtypes, add_watcher.restype = [WATCHER], ctypes.c_int
watch = ctypes.pythonapi.PyType_Watch
watch.argtypes, watch.restype = [ctypes.c_int, ctypes.py_object], ctypes.c_int

phase = "before"
watched, probe, change = CASES[case]()
# Only a class with a valid version tag tells its watchers of a change.
ctypes.pythonapi.PyUnstable_Type_AssignVersionTag.argtypes = [ctypes.py_object]
ctypes.pythonapi.PyUnstable_Type_AssignVersionTag(watched)
before = [probe() for _ in range(50)][-1]  # the modules' caches hold for every class now
window = []


def on_change(cls):
    global phase
    if cls is watched and not window:
        phase = "window"
        window.append(probe())
        phase = "after"
    return 0


callback = WATCHER(on_change)
watcher = add_watcher(callback)
watch(watcher, watched)
change()
del seen[:]  # what the slot saw in the window belongs to the window
after = [probe() for _ in range(3)]
ctypes.pythonapi.PyType_ClearWatcher.argtypes = [ctypes.c_int]
ctypes.pythonapi.PyType_ClearWatcher(watcher)
print(json.dumps({"before": before, "window": window, "after": after, "seen": seen}))
