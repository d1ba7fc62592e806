"""Probes the host for a fault of its own: a dict.setdefault whose table cannot grow counts
the item it could not insert, and the next resize of that dictionary reads an entry that was
never written. Prints True when the host is sound. Run by tests/test_nomemory.py."""

import _testcapi

d = dict.fromkeys("abcde")
_testcapi.set_nomemory(0, 0)
try:
    d.setdefault("f")
except MemoryError:
    pass
_testcapi.remove_mem_hooks()
print(len(d) == len(list(d)) == 5)
