"""Imports the module named by the first argument (and from it the name given as the second,
if any) and prints, as JSON, the sorted names of the modules that this loaded. Run by
tests/test_package.py and tests/test_painter.py against the installed package.

Nothing but sys is imported before the modules loaded are noted, so that whatever the import
needs shows up: json is imported afterwards.
"""

import sys

before = set(sys.modules)
module = __import__(sys.argv[1], fromlist=sys.argv[2:])
for name in sys.argv[2:]:
    getattr(module, name)
loaded = sorted(set(sys.modules) - before)

import json  # noqa: E402

print(json.dumps(loaded))
