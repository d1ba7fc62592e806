"""The benchmark scripts start: each one's imports and options are read by its --help.

They are not run here (no test times anything); this only keeps them from rotting
when the modules they import change.
"""

from __future__ import annotations

import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

BENCHMARKS = Path(__file__).resolve().parent.parent / "benchmarks"
# The scripts and what they need beyond the test extras.
SCRIPTS = {
    "bench.py": (),
    "bench_pyperf.py": ("pyperf",),
    "bench_painter.py": (),
    "bench_regimes.py": (),
    "bench_versions.py": (),
    "callgrind.py": (),
    "floors.py": (),
}


def test_every_script_is_listed():
    assert sorted(
        p.name
        for p in BENCHMARKS.glob("*.py")
        if p.name.startswith(("bench", "callgrind", "floors"))
    ) == sorted(SCRIPTS)


@pytest.mark.parametrize("script", sorted(SCRIPTS))
def test_script_starts(script):
    for module in SCRIPTS[script]:
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"{module} is not installed (it comes with the bench extras)")
    result = subprocess.run(
        [sys.executable, "-P", str(BENCHMARKS / script), "--help"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert "usage" in result.stdout.lower()
