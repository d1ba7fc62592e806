"""Probes the host for a fault of its own: its import system, which is Python code, run
with every allocation from some index on failing. Some hosts leave the exception of such a
failed import set as the one being handled after the import has returned (their exception
unwinding cannot allocate the state that it restores), or crash. The import of a plain
module of one statement is swept as tests/programs/nomemory.py sweeps the footer's import
of the coordinate module, with the module's import lock held as there. Prints True when the
host is sound. Run by tests/test_nomemory.py."""

import _testcapi
import gc
import importlib
import importlib._bootstrap
import sys
import tempfile
from pathlib import Path

NAME = "korvane_import_probe"
BURST = 10_000

folder = tempfile.mkdtemp()
(Path(folder) / f"{NAME}.py").write_text("value = 1\n")
sys.path.insert(0, folder)
importlib.invalidate_caches()
# Imported once as it comes, so that its bytecode is cached and the finders know the
# folder: the sweep then runs the import system itself rather than the compiler.
__import__(NAME)
del sys.modules[NAME]
held_lock = importlib._bootstrap._get_module_lock(NAME)
sound = True
gc.disable()
for i in range(2_000):
    gc.collect()
    frame = sys._getframe()
    while frame is not None:
        frame = frame.f_back
    _testcapi.set_nomemory(i, i + BURST)
    try:
        __import__(NAME)
    except BaseException:
        pass
    _testcapi.remove_mem_hooks()
    if sys.exception() is not None:
        sound = False
        break
    if getattr(sys.modules.get(NAME), "value", None) == 1:
        break
    sys.modules.pop(NAME, None)
gc.enable()
print(sound)
