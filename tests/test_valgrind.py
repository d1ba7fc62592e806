"""Memcheck over the example and over every public operation, errors included.

Both scripts run under valgrind's memcheck with the host's allocator bypassed, so that every
allocation is the C library's. Any invalid read or write fails the test, and so does any
other memcheck error or any block definitely lost whose stack passes through the modules'
libraries. The host itself loses blocks by design at exit (the objects it keeps immortal:
interned names of the code that it unmarshals or compiles, while it loads a module or runs
a generated method), also when the modules' bodies had it import or decorate something;
such blocks, made below the host's module loading or compiling, are the host's.

Skipped without valgrind, and under the sanitizer run (the two do not mix).
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

VALGRIND = shutil.which("valgrind")
EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "footers.py"

pytestmark = [
    pytest.mark.skipif(VALGRIND is None, reason="valgrind is not installed"),
    pytest.mark.skipif(
        "asan" in os.environ.get("LD_PRELOAD", ""), reason="runs without the sanitizer"
    ),
]

SMOKE = r"""
import gc, inspect, pickle, weakref
import _testcapi
import korvane.coordinate
from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer
from korvane.painter import Painter


class Key(str):
    pass


class Boom(Exception):
    pass


class Shaped:
    def __init__(self, make):
        self.make = make

    def get_text_dimension(self, name, font, font_size):
        return self.make()

    def draw_text(self, *args):
        raise Boom("draw_text")


def failing():
    yield 1
    raise Boom("iterator")


def expect(error, call):
    try:
        call()
    except error:
        return
    raise SystemExit(f"no {error.__name__} from {call}")


painter = Painter()
c = Coordinate()
repr(c), str(c), format(c, ""), c.get_xy(), list(Side), Side("TOP"), Side("")
c.x_pos, c.y_pos, c.side, c.connected = "\u00e9", "\U0001f600", 1.5, True
repr(c)
c.__init__()
f = Footer("text", font="Sans", font_size=12, coord=Coordinate())
shared, other = Footer("a"), Footer("b")
f.set_draw_position(1, 2, painter)
f.set_draw_position(painter=painter, y=4, x=3)
f.set_draw_position(1, 2, **{Key("painter"): painter})
f.set_draw_position(1, 2, **{"".join(["pain", "ter"]): painter})
type(Footer.draw).__call__(Footer.set_draw_position, f, 1, painter=painter, y=2)
shared.set_draw_position(5, 6, painter)
other.draw(painter), f.draw(), f.draw(painter), Footer.draw(self=f)
f.set_draw_position(1, 2, Shaped(lambda: [3, 4]))
f.set_draw_position(1, 2, Shaped(lambda: iter((3, 4))))
for make, error in [
    (lambda: (1, 2, 3), ValueError),
    (lambda: [1], ValueError),
    (lambda: (), ValueError),
    (lambda: iter((1, 2, 3)), ValueError),
    (lambda: 5, TypeError),
    (failing, Boom),
]:
    expect(error, lambda: f.set_draw_position(1, 2, Shaped(make)))
expect(Boom, lambda: f.draw(Shaped(None)))
expect(AttributeError, Footer("never placed").draw)
expect(AttributeError, lambda: Footer("nowhere", coord=None).set_draw_position(1, 2, painter))
expect(TypeError, lambda: f.set_draw_position(1, 2))
expect(TypeError, lambda: Footer.draw())
expect(TypeError, lambda: f.draw(painter, 1))
expect(TypeError, lambda: f.set_draw_position(1, 2, painter, x=3))
expect(TypeError, lambda: f.draw(colour=1))
expect(TypeError, lambda: f.set_draw_position(True, 2, painter))
expect(TypeError, lambda: f.set_draw_position(1, "2", painter))
expect(TypeError, lambda: type(Footer.draw).__call__(Footer.draw, f, **{"painter": painter, 1: 2}))
expect(TypeError, lambda: Coordinate(5))
expect(TypeError, lambda: c.get_xy(1))
expect(TypeError, lambda: c.__init__(x_pos=1))
del c.side
expect(AttributeError, lambda: repr(c))
del c.x_pos
expect(AttributeError, c.get_xy)
del korvane.coordinate.Side
expect(NameError, Coordinate)
korvane.coordinate.Side = Side
for fn in (Footer.draw, Footer.set_draw_position, Coordinate.__init__, Coordinate.__repr__,
           Coordinate.get_xy):
    attributes = [fn.__name__, fn.__qualname__, fn.__doc__, fn.__code__, fn.__defaults__,
                  fn.__kwdefaults__, fn.__annotations__, fn.__dict__, fn.__globals__,
                  fn.__module__, fn.__closure__, repr(fn)]
    inspect.signature(fn), pickle.loads(pickle.dumps(fn)), weakref.ref(fn)
    fn.tag = [fn]
    del fn.tag
Footer.draw.__defaults__ = (5,)  # calls keep using None
f.set_draw_position(1, 2, painter)
f.draw()
Footer.draw.__defaults__ = (None,)
# A second interpreter is refused at the create step.
assert _testcapi.run_in_subinterp("import korvane.coordinate") == -1
gc.collect()
painter.to_svg()
print("smoke: ok")
"""

OURS = re.compile(
    r"(?:coordinate|footer)\.cpython-\d+[^ )]*\.so|/(?:frame|coordinate|footer)/\w+\.[ch]pp"
)
# Where the host makes what it keeps for good: the module loading, the unmarshalling and the
# compiling of code (interned, immortal names and constants).
HOST_KEEPS = re.compile(r"import_find_and_load|r_object|_PyPegen_|_PyAST_Compile|builtin_exec")
# The dynamic loader, expanding $ORIGIN in the run path of a library it loads (Pillow's
# extensions have one), compares strings a word at a time with its own strncmp, reading past
# the end of a short copy; memcheck reports that read, which is the loader's and harmless.
LOADER = re.compile(r"\(dl-load\.c:\d+\)")
ERROR = re.compile(
    r"^==\d+== (Invalid (?:read|write)|Conditional jump|Use of uninitialised"
    r"|Mismatched free|Invalid free|Syscall param|Source and destination)"
)


def reports(log: str) -> list[list[str]]:
    """The log's reports: each a headline and its stack, without the pid prefix."""
    blocks, current = [], []
    for line in log.splitlines():
        text = re.sub(r"^==\d+== ?", "", line)
        if not text.strip():
            if current:
                blocks.append(current)
            current = []
        else:
            current.append(text)
    return blocks + ([current] if current else [])


def faults(log: str) -> list[str]:
    found = []
    for block in reports(log):
        headline, stack = block[0], block[1:]
        if ERROR.match("==0== " + headline):
            # Every invalid access counts, but the loader's word-wise reads above; the other
            # errors where they touch the modules.
            if headline.startswith("Invalid read") and any(LOADER.search(f) for f in stack[:2]):
                continue
            if headline.startswith("Invalid") or any(OURS.search(f) for f in stack):
                found.append("\n".join(block))
        elif "definitely lost" in headline:
            first = next((i for i, f in enumerate(stack) if OURS.search(f)), None)
            if first is not None and not any(HOST_KEEPS.search(f) for f in stack[:first]):
                found.append("\n".join(block))
    return found


def test_memcheck(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONMALLOC"] = "malloc"
    runs = {
        "example": [str(EXAMPLE), str(tmp_path / "footers.svg")],
        "smoke": ["-c", SMOKE],
    }
    started = time.monotonic()
    processes = {
        name: subprocess.Popen(
            [
                VALGRIND,
                "--error-exitcode=99",
                "--errors-for-leak-kinds=definite",
                "--leak-check=full",
                "--num-callers=40",
                f"--log-file={tmp_path / name}.log",
                sys.executable,
                "-P",
                *args,
            ],
            env=env,
            cwd=tmp_path,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        for name, args in runs.items()
    }
    outputs = {name: process.communicate(timeout=300) for name, process in processes.items()}
    elapsed = time.monotonic() - started
    print(f"memcheck: {elapsed:.1f} s for the example and the smoke script")
    for name, process in processes.items():
        out, err = outputs[name]
        # 99: memcheck counted errors, the host's own lost blocks among them; judged below.
        assert process.returncode in (0, 99), f"{name}: exit {process.returncode}\n{err}"
        assert ("wrote " if name == "example" else "smoke: ok") in out, f"{name}:\n{out}{err}"
        log = (tmp_path / f"{name}.log").read_text()
        assert "ERROR SUMMARY" in log, log[-2000:]
        found = faults(log)
        assert found == [], f"{name}: {len(found)} reports\n\n" + "\n\n".join(found[:5])
    assert (tmp_path / "footers.svg").exists()
