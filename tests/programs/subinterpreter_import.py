"""Run in a subinterpreter by tests/programs/loading.py: imports the module named by
KORVANE_TEST_IMPORT and writes to the file KORVANE_TEST_OUT, as JSON, how that failed
([type, message]), or null."""

import json
import os

try:
    __import__(os.environ["KORVANE_TEST_IMPORT"])
    result = None
except BaseException as exc:
    result = [type(exc).__name__, str(exc)]
with open(os.environ["KORVANE_TEST_OUT"], "w") as f:
    f.write(json.dumps(result))
