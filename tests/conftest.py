"""Shared fixtures.

The tests run against the installed package. Behaviour that needs a fresh
interpreter runs in a subprocess, against a temporary package tree that holds
copies of the built libraries and whatever stand-in modules a case needs.
"""

from __future__ import annotations

import glob
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import korvane.coordinate
import korvane.footer

LIBS = {
    "coordinate": Path(korvane.coordinate.__file__),
    "footer": Path(korvane.footer.__file__),
}


def find_python(version: str) -> str | None:
    """A working interpreter of `version` ("3.13"), or None."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    candidates = [shutil.which(f"python{version}")]
    for base in {root, "/root/.pyenv"}:
        candidates += sorted(glob.glob(f"{base}/versions/{version}*/bin/python{version}"))
    for candidate in filter(None, candidates):
        probe = subprocess.run(
            [candidate, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
            capture_output=True,
            text=True,
        )
        if probe.returncode == 0 and probe.stdout.strip() == version:
            return candidate
    return None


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
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        env["PYTHONPATH"] = str(self.root)
        return subprocess.run(
            [python, "-s", *args, "-c", textwrap.dedent(code)],
            cwd=self.root,
            env=env,
            capture_output=True,
            text=True,
            timeout=60,
        )

    def check(self, code: str, **kwargs) -> str:
        """Runs `code` and returns its stdout; fails the test if it failed."""
        result = self.run(code, **kwargs)
        assert result.returncode == 0, result.stderr
        return result.stdout


@pytest.fixture
def tree(tmp_path: Path) -> Tree:
    return Tree(tmp_path)
