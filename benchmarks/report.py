"""What the benchmark scripts share without the package: the instruction count of a
command, and the table and the bar chart that they print and write."""

from __future__ import annotations

import os
import platform
import re
import subprocess
import tempfile
from collections.abc import Sequence
from pathlib import Path


def instructions(command: list[str], scratch: Path) -> int:
    """Instructions that `command` executes, as callgrind counts them."""
    out = tempfile.NamedTemporaryFile(dir=scratch, suffix=".out", delete=False).name
    env = dict(os.environ, PYTHONHASHSEED="0")
    subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
        check=True,
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    text = Path(out).read_text()
    match = re.search(r"^(?:summary|totals): (\d+)", text, re.MULTILINE)
    if match is None:
        raise RuntimeError(f"no instruction count in {out}")
    return int(match.group(1))


def machine() -> str:
    """One line naming the machine and the interpreter: architecture, CPU model, Python."""
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return (
        f"{platform.machine()}, {cpu}, {os.cpu_count()} CPUs, "
        f"Python {platform.python_version()} ({platform.python_implementation()})"
    )


def table(rows: Sequence[tuple[str, float, float]], unit: str, first: str = "operation") -> str:
    """Rows of (operation, built, plain) per operation, with the ratio plain/built."""
    width = max(len(first), *(len(label) for label, _, _ in rows))
    built_head, plain_head = f"built {unit}", f"plain {unit}"
    head = f"{first:<{width}}  {built_head:>14}  {plain_head:>14}  {'plain/built':>11}"
    lines = [head, "-" * len(head)]
    for label, built, plain in rows:
        lines.append(f"{label:<{width}}  {built:>14,.1f}  {plain:>14,.1f}  {plain / built:>11.2f}")
    return "\n".join(lines)


def chart(rows: Sequence[tuple[str, float, float]], path: Path, title: str) -> None:
    """A horizontal bar per operation, its length the ratio plain/built, written as PNG."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    labels = [label for label, _, _ in rows][::-1]
    ratios = [plain / built for _, built, plain in rows][::-1]
    # Within 3% either way counts as even.
    colours = ["tab:green" if r > 1.03 else "tab:red" if r < 0.97 else "tab:gray" for r in ratios]
    fig, ax = plt.subplots(figsize=(8, 0.45 * len(rows) + 1.6))
    bars = ax.barh(labels, ratios, color=colours)
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.bar_label(bars, labels=[f"{r:.2f}" for r in ratios], padding=3, fontsize=8)
    ax.set_xlabel("plain Python / compiled, same interpreter (above 1: compiled is faster)")
    ax.set_xlim(0, max(ratios) * 1.15)
    ax.set_title(title, fontsize=9)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=120)
    plt.close(fig)


def write_json(path: Path, kind: str, detail, rows) -> None:
    """The figures of one script's run, for ``bench_versions.py`` to gather: rows of
    (label, built, plain), or dictionaries with more (the values of each process)."""
    import json
    import sys

    def row(r):
        return r if isinstance(r, dict) else {"label": r[0], "built": r[1], "plain": r[2]}

    record = {
        "kind": kind,
        "detail": detail,
        "python": platform.python_version(),
        "version": f"{sys.version_info.major}.{sys.version_info.minor}",
        "machine": machine(),
        "rows": [row(r) for r in rows],
    }
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(record, indent=1) + "\n", encoding="utf-8")


def spread(values: Sequence[float]) -> str:
    """Median and range of per-process figures, as ``median (min-max)``."""
    import statistics

    return f"{statistics.median(values):,.1f} ({min(values):,.1f}-{max(values):,.1f})"
