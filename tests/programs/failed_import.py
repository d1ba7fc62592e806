"""What the child programs report of a failed import. Imported by the programs beside it,
whose directory is the first on their path.

`failure(name)` imports `name` and describes how that failed: the exception, the traceback
entries outside the programs' own code, and for each initialisation entry the non-dunder
names that the failed module had bound (its dictionary is the globals of that entry's
frame).
"""

import os
import traceback

HERE = os.path.dirname(os.path.realpath(__file__))


def outside_entries(exc: BaseException) -> list[list]:
    """[function, file, line] of each traceback entry of `exc` that is not in the code of
    the programs here: those of the modules and of the stand-ins written to the tree."""
    return [
        [f.name, f.filename, f.lineno]
        for f in traceback.extract_tb(exc.__traceback__)
        if os.path.dirname(os.path.realpath(f.filename)) != HERE
    ]


def failure(name: str) -> dict | None:
    try:
        __import__(name)
    except BaseException as exc:
        bound = {}
        tb = exc.__traceback__
        while tb is not None:
            code = tb.tb_frame.f_code
            if code.co_name.startswith("init "):
                bound[code.co_name] = [k for k in tb.tb_frame.f_globals if not k.startswith("__")]
            tb = tb.tb_next
        return {
            "error": [type(exc).__name__, str(exc)],
            "entries": outside_entries(exc),
            "bound": bound,
        }
    return None
