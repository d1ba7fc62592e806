"""The type stubs: they match the installed package, type-check under --strict, accept a
duck-typed drawing surface, and describe the API closely enough for a type checker to catch
misuse."""

from __future__ import annotations

import importlib.util
import json
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("mypy", reason="mypy is not installed")

ROOT = Path(__file__).resolve().parent.parent
EXAMPLE = ROOT / "examples" / "footers.py"
README = ROOT / "README.md"


def run_mypy(
    tmp_path: Path, *args: str, stubtest: bool = False
) -> subprocess.CompletedProcess[str]:
    """Runs mypy, or stubtest, on the installed package from `tmp_path`, with its cache there.

    The working directory keeps the source tree off the module search path, so the stubs
    checked are the installed ones, next to the installed libraries.
    """
    config = tmp_path / "mypy.ini"
    config.write_text(f"[mypy]\ncache_dir = {tmp_path / 'mypy-cache'}\n")
    command = ["mypy.stubtest", "--mypy-config-file"] if stubtest else ["mypy", "--config-file"]
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "MYPY"))}
    return subprocess.run(
        [sys.executable, "-m", *command, str(config), *args],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )


def run_pyright(tmp_path: Path, path: Path) -> subprocess.CompletedProcess[str]:
    """Runs basedpyright in its strict mode on `path`, against this interpreter's packages."""
    if importlib.util.find_spec("basedpyright") is None:
        pytest.skip("basedpyright is not installed (it comes with the dev extras)")
    config = {"typeCheckingMode": "strict", "pythonVersion": "3.12"}
    (tmp_path / "pyrightconfig.json").write_text(json.dumps(config))
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    return subprocess.run(
        [sys.executable, "-m", "basedpyright", "--pythonpath", sys.executable, path.name],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )


def test_stubs_match_the_package(tmp_path):
    # The whole package: its own names, the compiled modules and the Python ones.
    result = run_mypy(tmp_path, "korvane", stubtest=True)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "target",
    [pytest.param(["-p", "korvane"], id="package"), pytest.param([str(EXAMPLE)], id="example")],
)
def test_strict(tmp_path, target):
    result = run_mypy(tmp_path, "--strict", *target)
    assert result.returncode == 0, result.stdout + result.stderr


def readme_printer() -> str:
    """The README's duck-typed surface `Printer`, as source."""
    text = README.read_text()
    start = text.index(">>> class Printer:")
    lines = []
    for line in text[start:].splitlines():
        if lines and not line.startswith("..."):
            break
        lines.append(line[4:])
    return "\n".join(lines) + "\n"


# A duck-typed surface where the stubs expect one, and both surfaces as the protocol.
DUCK = """\
from typing import assert_type

from korvane import Coordinate, Footer, Painter, Surface

footer = Footer("Page 1", coord=Coordinate())
assert_type(footer.set_draw_position(5, 7, Printer()), tuple[int, int, int, int])
footer.draw(Printer())
surfaces: list[Surface] = [Printer(), Painter()]
assert_type(footer.painter, Surface)
"""


@pytest.mark.parametrize("checker", ["mypy", "pyright"])
def test_readme_surface_passes_strict(tmp_path, checker):
    path = tmp_path / "duck.py"
    path.write_text(readme_printer() + "\n\n" + DUCK)
    if checker == "mypy":
        result = run_mypy(tmp_path, "--strict", path.name)
    else:
        result = run_pyright(tmp_path, path)
    assert result.returncode == 0, path.read_text() + result.stdout + result.stderr


# Each line that a type checker must refuse ends with the error code it must report; the
# other lines must pass.
MISUSE = """\
from typing import assert_type

from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer
from korvane.painter import Painter
from korvane.surface import Surface


class Measures:
    def get_text_dimension(self, text: str, font: str | None, size: int | None) -> tuple[int, int]:
        return (len(text), 1)


class Draws:
    def draw_text(self, x: int, y: int, text: str, *style: str | int | None) -> None:
        pass


class Lists(Draws):
    def get_text_dimension(self, text: str, font: str | None, size: int | None) -> list[int]:
        return [len(text), 1]


class NoNone(Draws):
    def get_text_dimension(self, text: str, font: str, size: int) -> tuple[int, int]:
        return (len(text), 1)


painter = Painter()
surface: Surface = painter
footer = Footer("Page 1", font="Sans", font_size=12, coord=Coordinate())
assert_type(footer.set_draw_position(1, 2, painter), tuple[int, int, int, int])
assert_type(footer.draw(), None)
assert_type(footer.draw(None), None)
assert_type(footer.coord.get_xy(), tuple[int, int])
assert_type(footer.painter, Surface)
footer.set_draw_position(1, 2, Measures())  # arg-type
footer.set_draw_position(1, 2, Draws())  # arg-type
footer.set_draw_position(1, 2, Lists())  # arg-type
footer.set_draw_position(1, 2, NoNone())  # arg-type
footer.draw(Lists())  # arg-type
value: str = Side.NONE.value
footer.set_draw_position(1.5, 2, painter)  # arg-type
footer.set_draw_position(1, 2)  # call-arg
footer.draw("surface")  # arg-type
footer.draw(colour="red")  # call-arg
Footer()  # call-arg
Footer("x", width=5)  # call-arg
Coordinate(5)  # call-arg
Coordinate().get_xy(1)  # call-arg
Side.MIDDLE  # attr-defined
text: str = footer.width  # assignment
"""


def test_stubs_refuse_misuse(tmp_path):
    path = tmp_path / "misuse.py"
    path.write_text(MISUSE)
    expected = {
        (number, match[1])
        for number, line in enumerate(MISUSE.splitlines(), 1)
        if (match := re.search(r"  # ([a-z-]+)$", line))
    }
    result = run_mypy(tmp_path, "--strict", "--no-error-summary", path.name)
    reported = set(re.findall(r"^misuse\.py:(\d+): error: .*\[([a-z-]+)\]$", result.stdout, re.M))
    assert {(int(line), code) for line, code in reported} == expected, textwrap.indent(
        result.stdout + result.stderr, "  "
    )
