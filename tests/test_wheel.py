"""The package as it is distributed: the wheel built from the tree, installed into a fresh
virtual environment, and the source distribution.

Each build compiles the libraries from scratch in a temporary build directory, so these
tests take several seconds; they are marked `slow` (deselect with `-m "not slow"`).
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile
from pathlib import Path

import pytest

pytestmark = pytest.mark.slow

ROOT = Path(__file__).resolve().parent.parent
VERSION = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
INFO = f"korvane-{VERSION}.dist-info/"
SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
PACKAGE = {
    "korvane/__init__.py",
    "korvane/painter.py",
    "korvane/coordinate.pyi",
    "korvane/footer.pyi",
    "korvane/painter.pyi",
    "korvane/py.typed",
    f"korvane/coordinate{SUFFIX}",
    f"korvane/footer{SUFFIX}",
}

SMOKE = """\
import sys
from pathlib import Path

import korvane.coordinate
import korvane.footer
from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer
from korvane.painter import Painter

for module in (korvane.coordinate, korvane.footer):
    assert Path(module.__file__).is_relative_to(sys.prefix), module.__file__
painter = Painter()
footer = Footer("Page 1", font="Sans", font_size=12, coord=Coordinate())
print(footer.set_draw_position(20, 380, painter))
footer.draw()
print(painter.drawn)
print(footer.coord)
print(*Side)
"""


def build_env() -> dict[str, str]:
    """The environment for building and running the package outside the test process.

    The build makes an ordinary wheel, so a sanitizer runtime that the suite itself may run
    under is not passed on to the compiler, nor the interpreter settings of the test run.
    """
    return {
        k: v
        for k, v in os.environ.items()
        if not k.startswith(("PYTHON", "ASAN_", "UBSAN_")) and k != "LD_PRELOAD"
    }


def run(*args: str | Path, cwd: Path) -> subprocess.CompletedProcess[str]:
    result = subprocess.run(
        [str(arg) for arg in args],
        cwd=cwd,
        env=build_env(),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def build_wheel(source: Path, tmp_path: Path) -> Path:
    """Builds a wheel of `source` (a tree or an sdist) with pip, in a new build directory."""
    dist = tmp_path / "dist"
    run(
        *(sys.executable, "-m", "pip", "wheel", source, "--no-deps", "-w", dist),
        *("-C", f"build-dir={tmp_path / 'build'}", "--disable-pip-version-check"),
        cwd=tmp_path,
    )
    (wheel,) = dist.glob("*.whl")
    return wheel


def test_wheel_installs_and_runs(tmp_path):
    wheel = build_wheel(ROOT, tmp_path)
    tag = "cp{}{}".format(*sys.version_info[:2])
    assert re.fullmatch(rf"korvane-{re.escape(VERSION)}-{tag}-{tag}-linux_\w+\.whl", wheel.name)

    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = archive.read(f"{INFO}METADATA").decode()
        tags = archive.read(f"{INFO}WHEEL").decode()
    assert {name for name in names if not name.startswith(INFO)} == PACKAGE
    assert "Requires-Python: <3.14,>=3.12" in metadata.splitlines()
    assert "Root-Is-Purelib: false" in tags.splitlines()

    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", "--without-pip", venv, cwd=tmp_path)
    python = venv / "bin" / "python"
    install = ("install", "--no-deps", "--no-index", wheel)
    run(sys.executable, "-m", "pip", "--python", python, *install, cwd=tmp_path)
    out = run(python, "-I", "-c", SMOKE, cwd=tmp_path).stdout
    assert out.splitlines() == [
        "(20, 380, 43, 14)",
        "[DrawnText(x=20, y=380, text='Page 1', font='Sans', font_size=12, font_colour=None)]",
        "pos: (20,380), side: Side.NONE, connected: False",
        "Side.TOP Side.BOTTOM Side.LEFT Side.RIGHT Side.NONE",
    ]


def test_sdist_builds_a_wheel(tmp_path):
    pytest.importorskip("build", reason="the build front end is not installed")
    run(
        sys.executable, "-m", "build", "--sdist", "--outdir", tmp_path / "sdist", ROOT, cwd=tmp_path
    )
    (sdist,) = (tmp_path / "sdist").glob(f"korvane-{VERSION}.tar.gz")
    with tarfile.open(sdist) as archive:
        names = {name.partition("/")[2] for name in archive.getnames()}
    patterns = ["frame/*.?pp", "coordinate/*.cpp", "footer/*.cpp", "korvane/*.py", "korvane/*.pyi"]
    sources = [path.relative_to(ROOT).as_posix() for p in patterns for path in ROOT.glob(p)]
    assert {"pyproject.toml", "CMakeLists.txt", "README.md", "korvane/py.typed", *sources} <= names
    assert not [name for name in names if name.startswith("build/") or name.endswith(".so")]

    with zipfile.ZipFile(build_wheel(sdist, tmp_path)) as archive:
        assert PACKAGE <= set(archive.namelist())
