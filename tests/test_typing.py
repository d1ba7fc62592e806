"""The type stubs: they match the installed modules, type-check under --strict, and describe
the API closely enough for a type checker to catch misuse."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("mypy", reason="mypy is not installed")

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "footers.py"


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


def test_stubs_match_the_modules(tmp_path):
    modules = ["korvane.coordinate", "korvane.footer", "korvane.painter"]
    result = run_mypy(tmp_path, *modules, stubtest=True)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "target",
    [pytest.param(["-p", "korvane"], id="package"), pytest.param([str(EXAMPLE)], id="example")],
)
def test_strict(tmp_path, target):
    result = run_mypy(tmp_path, "--strict", *target)
    assert result.returncode == 0, result.stdout + result.stderr


# Each line that a type checker must refuse ends with the error code it must report; the
# other lines must pass.
MISUSE = """\
from typing import assert_type

from korvane.coordinate import Coordinate, Side
from korvane.footer import Footer
from korvane.painter import Painter

painter = Painter()
footer = Footer("Page 1", font="Sans", font_size=12, coord=Coordinate())
assert_type(footer.set_draw_position(1, 2, painter), tuple[int, int, int, int])
assert_type(footer.draw(), None)
assert_type(footer.draw(None), None)
assert_type(footer.coord.get_xy(), tuple[int, int])
assert_type(footer.painter, Painter)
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
