"""Fails the footer's import once per method attribute, after its methods were made, with
`draw` tied into a cycle through that attribute, and prints as JSON whether the collector
freed each such method. Run by tests/test_threads_gc.py in a temporary tree.

Once the failed class is gone, only the collector can free the method, and only if the
method visits and clears that attribute.
"""

import dataclasses
import gc
import json
import sys
import types
import weakref

import korvane.coordinate  # noqa: F401
import korvane.painter  # noqa: F401


class Name(str):
    pass


def name_cycle(fn):
    fn.__name__ = Name("draw")
    fn.__name__.me = fn


CYCLES = {
    "__defaults__": lambda fn: setattr(fn, "__defaults__", (fn,)),
    "__kwdefaults__": lambda fn: setattr(fn, "__kwdefaults__", {"me": fn}),
    "__annotations__": lambda fn: fn.__annotations__.update(me=fn),
    "__dict__": lambda fn: setattr(fn, "me", [fn]),
    "__doc__": lambda fn: setattr(fn, "__doc__", (fn,)),
    "__module__": lambda fn: setattr(fn, "__module__", (fn,)),
    "__name__": name_cycle,
}
refs = {}
attempts = []  # the attribute of each attempt, the current one last


def dataclass(cls):
    fn = vars(cls)["draw"]
    CYCLES[attempts[-1]](fn)
    refs[attempts[-1]] = weakref.ref(fn)
    raise LookupError("refused")


stand_in = sys.modules["dataclasses"] = types.ModuleType("dataclasses")
stand_in.field, stand_in.dataclass = dataclasses.field, dataclass
for attribute in CYCLES:
    attempts.append(attribute)
    try:
        import korvane.footer  # noqa: F401
    except LookupError:
        pass
    sys.modules.pop("korvane.footer", None)
gc.collect()
print(json.dumps({name: ref() is None for name, ref in refs.items()}))
