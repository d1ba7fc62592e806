"""Shared fixtures.

The tests run against the installed package. Behaviour that needs a fresh
interpreter runs in a subprocess, against a temporary package tree that holds
copies of the built libraries and whatever stand-in modules a case needs.
"""

from __future__ import annotations

import ctypes
import json
import os
import shutil
import subprocess
import sys
import textwrap
import traceback
from pathlib import Path

import pytest

# Defined with the other surfaces, which child programs load without this module.
from surfaces import Boom, Surface  # noqa: F401

import korvane.coordinate
import korvane.footer

# The behavioural twin and the plain source of the compiled modules. Appended,
# not prepended: nothing there may shadow a module that the tests import.
ROOT = Path(__file__).resolve().parent.parent
TWIN = ROOT / "twin"
if str(TWIN) not in sys.path:
    sys.path.append(str(TWIN))

# The child programs, run in fresh interpreters by Tree.run_program and run_installed.
PROGRAMS = Path(__file__).resolve().parent / "programs"

LIBS = {
    "coordinate": Path(korvane.coordinate.__file__),
    "footer": Path(korvane.footer.__file__),
}


# What the modules' frames say of their shortcuts (the function type's private report):
# whether they were compiled in, for which row of the fence's table, and whether the gate
# opened in this process.
SHORTCUTS = type(korvane.coordinate.Coordinate.get_xy)._frame_shortcuts()

# Cases where the interpreter's own generic attribute access crashes plain Python, and the
# modules' caches do not: what they hold outlives the code that the case runs. A build
# whose gate is closed (the shortcuts compiled out, or an interpreter the fence does not
# know) has no such caches and goes the interpreter's way, so these cases are left out.
needs_own_caches = pytest.mark.skipif(
    not SHORTCUTS["gate"],
    reason="the interpreter's own attribute access is unsafe here",
)


# The function type of korvane.footer's methods.
FUNCTION_TYPE = type(korvane.footer.Footer.draw)


class Key(str):
    """A str subclass, with the str's own equality and hash: a keyword name that is not
    an exact str."""


PY_VECTORCALL_ARGUMENTS_OFFSET = 1 << (8 * ctypes.sizeof(ctypes.c_size_t) - 1)


def entry(frame: traceback.FrameSummary) -> tuple[str, str, int]:
    return (frame.name, frame.filename, frame.lineno)


def last_entry(exc: BaseException) -> tuple[str, str, int]:
    """(function, file, line) of the innermost traceback entry."""
    return entry(traceback.extract_tb(exc.__traceback__)[-1])


def module_entries(exc: BaseException) -> list[tuple[str, str, int]]:
    """The entries that the compiled modules added to the traceback."""
    frames = traceback.extract_tb(exc.__traceback__)
    return [entry(f) for f in frames if f.filename.startswith("korvane/")]


def vectorcall(func, args, kwnames=None, offset=False):
    """Calls `func` through the host's vector call with a keyword-name tuple of our choice."""
    call = ctypes.pythonapi.PyObject_Vectorcall
    call.restype = ctypes.py_object
    call.argtypes = [
        ctypes.py_object,
        ctypes.POINTER(ctypes.py_object),
        ctypes.c_size_t,
        # A null pointer when there are no keyword names, never None.
        ctypes.c_void_p,
    ]
    nkw = len(kwnames) if kwnames else 0
    npos = len(args) - nkw
    names = None if kwnames is None else id(kwnames)  # `kwnames` stays referenced here
    if offset:
        # One spare slot in front of the arguments, which the callee may borrow.
        vector = (ctypes.py_object * (len(args) + 1))(None, *args)
        start = ctypes.cast(
            ctypes.addressof(vector) + ctypes.sizeof(ctypes.py_object),
            ctypes.POINTER(ctypes.py_object),
        )
        return call(func, start, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, names)
    vector = (ctypes.py_object * max(len(args), 1))(*args)
    return call(func, vector, npos, names)


def call_with_dict(func, args, kwargs):
    """Calls `func` with an argument tuple and a keyword dict, as C code does."""
    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    return call(func, tuple(args), kwargs)


def find_python(version: str) -> str | None:
    """A working interpreter of `version` ("3.13"), found as tools/python finds it, or None."""
    probe = subprocess.run(
        [str(ROOT / "tools" / "python"), version, "-c", "import sys; print(sys.executable)"],
        capture_output=True,
        text=True,
    )
    if probe.returncode != 0:
        return None
    return probe.stdout.strip() or None


class Tree:
    """A temporary directory holding a `korvane` package built from the libraries."""

    def __init__(self, root: Path):
        self.root = root
        self.package = root / "korvane"
        self.package.mkdir()
        (self.package / "__init__.py").write_text("")
        for path in LIBS.values():
            shutil.copy(path, self.package / path.name)
        shutil.copy(Path(korvane.__file__).parent / "painter.py", self.package / "painter.py")

    def write(self, relative: str, source: str) -> Path:
        """Writes a (stand-in) module below the tree root, e.g. "korvane/painter.py"."""
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(source))
        return path

    def run(
        self, code: str, python: str = sys.executable, args: tuple[str, ...] = ()
    ) -> subprocess.CompletedProcess:
        """Runs `code` in a fresh interpreter with only the tree on the path."""
        return self._run([python, "-s", *args, "-c", textwrap.dedent(code)])

    def run_program(
        self,
        program: Path,
        *arguments: str,
        python: str = sys.executable,
        args: tuple[str, ...] = (),
    ) -> subprocess.CompletedProcess:
        """Runs the program file `program` (one of tests/programs/) with `arguments` in a
        fresh interpreter given the options `args`, with the tree on the path, after the
        program's own directory."""
        return self._run([python, "-s", *args, str(program), *arguments])

    def _run(self, command: list[str]) -> subprocess.CompletedProcess:
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        env["PYTHONPATH"] = str(self.root)
        return subprocess.run(
            command, cwd=self.root, env=env, capture_output=True, text=True, timeout=60
        )

    def check(self, code: str, **kwargs) -> str:
        """Runs `code` and returns its stdout; fails the test if it failed."""
        result = self.run(code, **kwargs)
        assert result.returncode == 0, result.stderr
        return result.stdout

    def check_program(self, program: Path, *arguments: str, **kwargs) -> str:
        """Runs the program file `program` and returns its stdout; fails the test if it
        failed."""
        result = self.run_program(program, *arguments, **kwargs)
        assert result.returncode == 0, result.stderr
        return result.stdout

    def check_json(self, program: Path, *arguments: str, **kwargs):
        """Runs the program file `program` and returns the JSON value of the last line it
        printed; fails the test if it failed."""
        return json.loads(self.check_program(program, *arguments, **kwargs).splitlines()[-1])


def run_installed(
    program: Path,
    *arguments: str,
    args: tuple[str, ...] = ("-P",),
    cwd: Path | None = None,
    plain_env: bool = False,
    env: dict[str, str] | None = None,
) -> subprocess.CompletedProcess:
    """Runs the program file `program` with `arguments` in a fresh interpreter given the
    options `args` (by default -P, which keeps the program's own directory off the path),
    against the installed package; with `plain_env`, without the PYTHON* variables of the
    test run; `env` adds variables of its own."""
    environ = None
    if plain_env or env:
        environ = dict(os.environ)
        if plain_env:
            environ = {k: v for k, v in environ.items() if not k.startswith("PYTHON")}
        environ.update(env or {})
    return subprocess.run(
        [sys.executable, *args, str(program), *arguments],
        cwd=cwd,
        env=environ,
        capture_output=True,
        text=True,
        timeout=60,
    )


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    """Puts the tests marked `heavy` first, in their order, so that a parallel run starts
    them at once rather than waiting for them at the end."""
    items.sort(key=lambda item: item.get_closest_marker("heavy") is None)


@pytest.fixture
def tree(tmp_path: Path) -> Tree:
    return Tree(tmp_path)
