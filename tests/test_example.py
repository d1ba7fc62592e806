"""The example script, run as a user runs it."""

import os
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "footers.py"


@pytest.mark.parametrize("argument", [None, "out/picture.svg"], ids=["default", "given"])
def test_example(tmp_path, argument):
    (tmp_path / "out").mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    args = [sys.executable, str(EXAMPLE), *([argument] if argument else [])]
    result = subprocess.run(args, cwd=tmp_path, env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    path = argument or "footers.svg"
    assert result.stdout.splitlines() == [
        "left: 'Korvane report' at (20, 380), 101x14",
        "centre: 'Page 1 of 3' at (260, 380), 79x14",
        "right: '2024-05-01' at (520, 380), 60x12",
        f"wrote {path}",
        "no coord given: placing 'second' at (50, 60) moved 'first' to (50, 60)",
    ]
    root = ET.parse(tmp_path / path).getroot()
    assert [(t.get("x"), t.get("y"), t.text) for t in root] == [
        ("20", "380", "Korvane report"),
        ("260", "380", "Page 1 of 3"),
        ("520", "380", "2024-05-01"),
    ]
