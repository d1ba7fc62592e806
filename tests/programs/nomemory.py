"""Allocation failures injected into one operation of the compiled modules, in a child
interpreter.

Run by tests/test_nomemory.py, whose docstring describes the sweeps. argv: "call" and the
name of an operation of tests/catalogue.py; or "import", the operation's name ("import
coordinate", ...), the mode ("burst" or "single") and the range of indices. Prints one line
of JSON per run.
"""

# The helpers' directory goes on the path first; the host's modules load before any failure.
# ruff: noqa: E402, I001

import gc
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))  # tests/, for the helpers

import importlib
import importlib.util
import json
import types

import _imp
import _testcapi

# Loaded beforehand: the host's modules that the bodies import, and the drawing surface.
import enum  # noqa: F401
import korvane
import korvane.painter  # noqa: F401
from surfaces import QuietSurface

set_nomemory = _testcapi.set_nomemory
remove_mem_hooks = _testcapi.remove_mem_hooks
BURST = 10_000
modules = sys.modules
create_dynamic = _imp.create_dynamic
exec_dynamic = _imp.exec_dynamic


def prepare():
    """Empties the host's free lists, so that the call's small tuples are allocated afresh,
    and makes the frame objects of the whole stack while memory lasts: the host drops the
    exception in flight when it cannot make the frame object of the frame an exception
    returns to."""
    gc.collect()
    frame = sys._getframe()
    while frame is not None:
        frame = frame.f_back


def inject(func, args, kwargs, start, stop):
    """func(*args, **kwargs) with allocations start+1 to stop failing: (exc, value, clean).

    `clean` tells that no allocation of the call failed: an allocation right after it
    still succeeds. The call is made from this frame, with no frame of the child's own in
    between, and everything up to remove_mem_hooks() lives in this frame's locals.
    """
    prepare()
    exc = value = None
    set_nomemory(start, stop)
    try:
        value = func(*args, **kwargs) if kwargs else func(*args)
    except BaseException as error:
        exc = error
    try:
        object()
    except MemoryError:
        remove_mem_hooks()
        return exc, value, False
    remove_mem_hooks()
    return exc, value, True


def run(func, args, kwargs):
    """func(*args, **kwargs) without failures: (exception, value)."""
    try:
        return None, func(*args, **kwargs)
    except BaseException as exc:
        return exc, None


def window(mode, i):
    return (i, i + BURST) if mode == "burst" else (i, i + 1)


def shown(value):
    """repr() of a result; for a footer, whose text form needs the surface that it has not
    been given yet, that of its attributes."""
    from korvane.footer import Footer

    return repr(vars(value)) if type(value) is Footer else repr(value)


def describe(exc, value):
    """The outcome as JSON data: ["ok", repr] or [type, message], with details."""
    if exc is None:
        return {"outcome": ["ok", shown(value)]}
    chain, seen, entries = [], set(), []
    link = exc
    while link is not None and id(link) not in seen:
        seen.add(id(link))
        chain.append(type(link).__name__)
        link = link.__cause__ or link.__context__
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename.startswith("korvane/"):
            entries.append([code.co_name, code.co_filename, tb.tb_lineno])
        tb = tb.tb_next
    try:
        message = str(exc)
    except Exception as error:
        message = f"<str() failed: {error!r}>"
    return {
        "outcome": [type(exc).__name__, message],
        "chain": chain,
        "notes": list(getattr(exc, "__notes__", [])),
        "entries": entries,
    }


def emit(**record):
    print(json.dumps(record), flush=True)


# --- method calls ---------------------------------------------------------------------


def sweep_call(op):
    # The catalogue imports the modules, which only the call sweeps may do beforehand.
    from catalogue import BY_NAME, environment

    triple = BY_NAME[op].make(environment(1, 2, 30, 12, object()))
    gc.disable()
    # Every allocation failing from index i on, until the call runs through.
    i = 0
    while True:
        exc, value, clean = inject(*triple, *window("burst", i))
        record = describe(exc, value)
        emit(op=op, mode="burst", i=i, clean=clean, **record)
        del exc, value
        if clean and record["outcome"][0] != "MemoryError":
            break
        i += 1
    # One allocation failing at a time, each run followed by a run without failures.
    for j in range(i + 10):
        exc, value, clean = inject(*triple, *window("single", j))
        record = describe(exc, value)
        del exc, value
        exc, value = run(*triple)
        emit(op=op, mode="single", i=j, clean=clean, after=describe(exc, value), **record)
        del exc, value
    gc.enable()
    gc.collect()
    exc, value = run(*triple)
    emit(op=op, mode="final", **describe(exc, value))


# --- imports --------------------------------------------------------------------------

MISSING = object()


def stand_in_field(*, init=True, default=MISSING):
    return default


def stand_in_init(self, name, font=None, font_size=None, font_colour=None, coord=MISSING):
    self.name = name
    self.font = font
    self.font_size = font_size
    self.font_colour = font_colour
    self.coord = type(self).coord if coord is MISSING else coord


def stand_in_dataclass(cls):
    for name in ("name", "painter"):
        if vars(cls)[name] is MISSING:
            delattr(cls, name)
    cls.__init__ = stand_in_init
    return cls


def install_stand_in():
    stand_in = types.ModuleType("dataclasses")
    stand_in.field = stand_in_field
    stand_in.dataclass = stand_in_dataclass
    modules["dataclasses"] = stand_in


def inject_load(spec, start, stop):
    """The loader's steps for `spec` with allocations start+1 to stop failing, as inject()."""
    prepare()
    exc = None
    name = spec.name
    set_nomemory(start, stop)
    try:
        module = create_dynamic(spec)
        modules[name] = module
        exec_dynamic(module)
    except BaseException as error:
        exc = error
    try:
        object()
    except MemoryError:
        remove_mem_hooks()
        return exc, False
    remove_mem_hooks()
    return exc, True


def usable(name):
    """What a regular import gives, checked through every public operation."""
    module = importlib.import_module(name)
    from korvane.coordinate import Coordinate, Side

    c = Coordinate()
    c.x_pos = 7
    seen = [
        sorted(k for k in vars(module) if not k.startswith("__") or k == "__test__"),
        repr(c),
        repr(c.get_xy()),
        [m.name for m in Side],
    ]
    try:
        Coordinate(5)
    except TypeError as exc:
        seen.append(describe(exc, None))
    if name == "korvane.footer":
        from korvane.footer import Footer

        p = QuietSurface((30, 12))
        f = Footer("x", coord=Coordinate())
        seen.append(repr(f.set_draw_position(1, 2, p)))
        seen.append(repr(f.draw()))
        seen.append(Footer("a").coord is Footer("b").coord)
        for call in (lambda: f.draw(p, 1), lambda: f.set_draw_position(True, 2, p)):
            try:
                call()
            except TypeError as exc:
                seen.append(describe(exc, None))
    gc.collect()
    return seen


def sweep_import(op, name, mode, first, last):
    if name == "korvane.footer":
        install_stand_in()
        if op == "import footer":
            import korvane.coordinate  # noqa: F401
        else:
            # The host's import of the coordinate module makes a function when it makes
            # the module's import lock (a weak-reference callback): hold that lock, so
            # that the import system's own code makes none inside the window.
            held_lock = importlib._bootstrap._get_module_lock("korvane.coordinate")  # noqa: F841
    spec = importlib.util.find_spec(name)
    gc.disable()
    for i in range(first, last):
        exc, clean = inject_load(spec, *window(mode, i))
        emit(op=op, mode=mode, i=i, clean=clean, **describe(exc, None if exc else "module"))
        if exc is None:
            break  # initialised for the rest of the process
        del exc
        modules.pop(name, None)
    gc.enable()
    emit(op=op, mode="usable", seen=usable(name))


kind, op = sys.argv[1:3]
if kind == "call":
    sweep_call(op)
else:
    mode, first, last = sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    sweep_import(op, "korvane." + op.split()[1], mode, first, last)
