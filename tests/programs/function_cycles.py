"""Takes `draw` out of the Footer class, ties it into a cycle through the attribute named by
the first argument, drops it, and prints how many objects of the method type the collector
freed. Run by tests/test_hostile.py in a temporary tree."""

import gc
import sys

from korvane.footer import Footer


class Text(str):
    pass


def name_cycle(fn):
    fn.__name__ = Text("draw")
    fn.__name__.back = fn


def qualname_cycle(fn):
    fn.__qualname__ = Text("Footer.draw")
    fn.__qualname__.back = fn


CYCLES = {
    "__module__": lambda fn: setattr(fn, "__module__", (fn,)),
    "__name__": name_cycle,
    "__qualname__": qualname_cycle,
    "__doc__": lambda fn: setattr(fn, "__doc__", [fn]),
    "__defaults__": lambda fn: setattr(fn, "__defaults__", (fn,)),
    "__kwdefaults__": lambda fn: setattr(fn, "__kwdefaults__", {"painter": fn}),
    "__annotations__": lambda fn: setattr(fn, "__annotations__", {"painter": fn}),
    "__dict__": lambda fn: setattr(fn, "itself", fn),
}

function_type = type(Footer.draw)


def count():
    gc.collect()
    return sum(type(o) is function_type for o in gc.get_objects())


fn = vars(Footer)["draw"]
del Footer.draw  # taken out of its class: only the cycle keeps it
before = count()
CYCLES[sys.argv[1]](fn)
del fn
print(before - count())
