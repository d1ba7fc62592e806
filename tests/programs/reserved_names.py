"""Imports korvane.footer in a fresh process while watching for any footer that Python code
could see during the import, then makes footers in bulk (all made before any is placed) and
one after the other, of the class and of a subclass, next to the plain source of record doing
the same; prints one JSON object of what it saw and measured. With an argument, imports the
module under a `dataclasses.dataclass` that adds that piece of code to the class (see
ADDITIONS) and prints how often the piece ran during the import. Run by tests/test_regimes.py.
"""

import dataclasses
import gc
import json
import sys
import tracemalloc
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parent.parent.parent / "twin"))

COUNT = 2000
ran = []


def counted(what):
    def piece(self, *args):
        ran.append(what)
        if what == "__setattr__":
            object.__setattr__(self, *args)

    return piece


# What the stand-in decorator adds to the class it has decorated, each of which makes a
# footer's attribute stores or its end run Python code.
ADDITIONS = {
    "__setattr__": lambda cls: setattr(cls, "__setattr__", counted("__setattr__")),
    "__del__": lambda cls: setattr(cls, "__del__", counted("__del__")),
    "property": lambda cls: setattr(cls, "width", property(lambda self: 0, counted("property"))),
}


def import_with(addition):
    real = dataclasses.dataclass

    def decorator(cls):
        cls = real(cls)
        ADDITIONS[addition](cls)
        return cls

    dataclasses.dataclass = decorator
    import korvane.footer

    dataclasses.dataclass = real
    during = list(ran)
    # The class still works as that class does.
    f = korvane.footer.Footer("x")
    print(json.dumps({"during": during, "vars": list(vars(f))}))


def watched_import():
    """Imports korvane.footer; returns what the collector and a profile function saw of a
    footer during the import."""
    seen = []

    def footers_in(objects):
        return [
            o
            for o in objects
            if type(o).__name__ == "Footer" and type(o).__module__ == "korvane.footer"
        ]

    def on_collection(phase, info):
        seen.extend(f"gc {phase}" for _ in footers_in(gc.get_objects(generation=0)))

    def on_call(frame, event, arg):
        if event == "call" and type(frame.f_locals.get("self")).__name__ == "Footer":
            seen.append(f"call {frame.f_code.co_name}")

    gc.callbacks.append(on_collection)
    old_threshold = gc.get_threshold()
    gc.set_threshold(1)  # a collection whenever the interpreter lets one run
    sys.setprofile(on_call)
    try:
        import korvane.footer
    finally:
        sys.setprofile(None)
        gc.set_threshold(*old_threshold)
        gc.callbacks.remove(on_collection)
    cls = korvane.footer.Footer
    seen += ["left tracked" for _ in footers_in(gc.get_objects())]
    seen += ["left referring" for _ in footers_in(gc.get_referrers(cls))]
    return seen


class Surface:
    def get_text_dimension(self, name, font, font_size):
        return (len(name), font_size)

    def draw_text(self, *args):
        self.last = args


def bytes_per_footer(Footer, Coordinate, bulk):
    """Bytes kept by each of COUNT footers placed and drawn (their coordinates included),
    with the names in each footer's dictionary and what it drew."""
    surface = Surface()
    names = [f"t{i}" for i in range(COUNT)]
    footers = [None] * COUNT
    drawn = []
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    if bulk:
        for i, name in enumerate(names):
            footers[i] = Footer(name, "Sans", 12, coord=Coordinate())
        for f in footers:
            f.set_draw_position(1, 2, surface)
    else:
        for i, name in enumerate(names):
            f = Footer(name, "Sans", 12, coord=Coordinate())
            f.set_draw_position(1, 2, surface)
            footers[i] = f
        f = None
    after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    for f in footers:
        f.draw()
        drawn.append(surface.last)
    keys = sorted({tuple(vars(f)) for f in footers})
    return (after - before) / COUNT, keys, drawn


class Reference:
    """A class whose instances hold a placed footer's names in their values from the start:
    what a placed footer costs with no dictionary of its own."""

    def __init__(self, name, font=None, font_size=None, coord=None):
        self.name, self.font, self.font_size, self.font_colour = name, font, font_size, None
        self.coord, self.painter, self.width, self.height = coord, None, 0, 0

    def set_draw_position(self, x, y, painter):
        self.coord.x_pos, self.coord.y_pos, self.painter = x, y, painter
        self.width, self.height = painter.get_text_dimension(self.name, self.font, self.font_size)

    def draw(self):
        self.painter.draw_text(self.coord.x_pos, self.coord.y_pos, self.name)


def subclass_of(Footer):
    class Sub(Footer):
        def tag(self):
            self.tagged = True

    return Sub


def measure(footer_module, coordinate_module):
    Footer, Coordinate = footer_module.Footer, coordinate_module.Coordinate
    Sub = subclass_of(Footer)
    # Made and dropped first: each class's first instances get larger values arrays, until
    # its keys have settled; none of these is placed.
    warm = [cls("w", coord=Coordinate()) for cls in (Footer, Sub, Reference) for _ in range(50)]
    del warm
    out = {}
    for label, cls, bulk in [
        ("reference", Reference, False),
        ("bulk", Footer, True),
        ("one by one", Footer, False),
        ("subclass in bulk", Sub, True),
    ]:
        out[label] = bytes_per_footer(cls, Coordinate, bulk)
    fresh = Footer("a", "Sans", 12, coord=Coordinate())
    sub = Sub("b", coord=Coordinate())
    sub.tag()
    sub.set_draw_position(3, 4, Surface())
    out["fresh"] = list(vars(fresh).items())[:4]
    # Names stored in another order than a placement stores them.
    fresh.height = 1
    fresh.painter = None
    fresh.set_draw_position(5, 6, Surface())
    out["reordered"] = list(vars(fresh))
    out["subclass"] = list(vars(sub))
    out["static attributes"] = list(getattr(Footer, "__static_attributes__", ()))
    return out


def main():
    if len(sys.argv) > 1:
        return import_with(sys.argv[1])
    seen = watched_import()
    import korvane_plain.coordinate
    import korvane_plain.footer

    import korvane.coordinate
    import korvane.footer

    built = measure(korvane.footer, korvane.coordinate)
    plain = measure(korvane_plain.footer, korvane_plain.coordinate)
    print(json.dumps({"seen": seen, "built": built, "plain": plain}))


main()
