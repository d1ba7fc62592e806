"""Probes the host for a fault of its own: making a class whose namespace names its static
attributes, as every class statement's does from 3.13 on, with every allocation from some
index on failing. CPython 3.14 and 3.15 lay the class's shared keys out from those names
and, when the keys cannot be allocated, go on to fill them all the same, which crashes.
Prints True when the host is sound; a host that is not crashes. Run by
tests/test_nomemory.py."""

import _testcapi
import gc
import sys

BURST = 10_000

gc.disable()
frame = sys._getframe()
while frame is not None:
    frame = frame.f_back
for i in range(2_000):
    made = None
    namespace = {"__module__": "probe", "__qualname__": "Probe"}
    namespace["__static_attributes__"] = ("x_pos", "y_pos")
    _testcapi.set_nomemory(i, i + BURST)
    try:
        made = type("Probe", (), namespace)
    except MemoryError:
        pass
    _testcapi.remove_mem_hooks()
    if made is not None:
        break
gc.enable()
print(True)
