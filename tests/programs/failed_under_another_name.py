"""Imports the library named by the first argument ("coordinate" or "footer") as a top-level
module while its body is made to fail, and prints whether the full name is registered after
the failure. Then, with the blocked module given back, imports the full name and prints the
classes it holds; or, with a second argument "placeholder", a module that was registered
under the full name before is kept, and the program prints whether it still is. Run by
tests/test_hostile.py in a temporary tree that holds a copy of the library at its top."""

import importlib
import sys
import types

name = sys.argv[1]
placeholder = len(sys.argv) > 2 and sys.argv[2] == "placeholder"
full_name = "korvane." + name
if placeholder:
    stand_in = sys.modules[full_name] = types.ModuleType("placeholder")
blocked = "enum" if name == "coordinate" else "dataclasses"
saved = sys.modules.get(blocked)
sys.modules[blocked] = types.ModuleType(blocked)
try:
    importlib.import_module(name)
except ImportError:
    print("failed:", full_name in sys.modules)
if placeholder:
    print("kept:", sys.modules[full_name] is stand_in)
    raise SystemExit
if saved is None:
    del sys.modules[blocked]
else:
    sys.modules[blocked] = saved
module = importlib.import_module(full_name)
print("then:", sorted(k for k in ("Coordinate", "Footer") if hasattr(module, k)))
