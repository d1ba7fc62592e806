"""Probes the host for a fault of its own: making an enumeration, whose metaclass is Python
code, with every allocation from some index on failing. Some hosts (debug builds of CPython
3.13) let a `__set_name__` of the enumeration's own Python code return NULL without an
exception set while the class is made, which such a build reports as a fatal error; others
(CPython 3.13.18) leave the MemoryError set as the exception being handled once the failed
call has returned, as their exception unwinding cannot allocate the state it restores. The
class is made as the coordinate module's body makes `Side`: the metaclass's namespace,
filled item by item, then the metaclass called. Prints True when the host is sound; a host
that is not may also abort. Run by tests/test_nomemory.py."""

import _testcapi
import enum
import gc
import sys

BURST = 10_000
MEMBERS = [("TOP", "TOP"), ("BOTTOM", "BOTTOM"), ("NONE", "")]

sound = True
gc.disable()
for i in range(3_000):
    gc.collect()
    frame = sys._getframe()
    while frame is not None:
        frame = frame.f_back
    made = None
    _testcapi.set_nomemory(i, i + BURST)
    try:
        namespace = enum.EnumType.__prepare__("Probe", (enum.Enum,))
        namespace["__module__"] = "probe"
        namespace["__qualname__"] = "Probe"
        for name, value in MEMBERS:
            namespace[name] = value
        made = enum.EnumType("Probe", (enum.Enum,), namespace)
    except MemoryError:
        pass
    except BaseException:
        sound = False
    _testcapi.remove_mem_hooks()
    if sys.exception() is not None:
        sound = False
    if not sound or made is not None:
        break
gc.enable()
print(sound)
