"""The table and the bar chart that the benchmark scripts print and write."""

from __future__ import annotations

import os
import platform
from collections.abc import Sequence
from pathlib import Path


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


def table(rows: Sequence[tuple[str, float, float]], unit: str) -> str:
    """Rows of (operation, built, twin) per operation, with the ratio twin/built."""
    width = max(len("operation"), *(len(label) for label, _, _ in rows))
    built_head, twin_head = f"built {unit}", f"twin {unit}"
    head = f"{'operation':<{width}}  {built_head:>14}  {twin_head:>14}  {'twin/built':>10}"
    lines = [head, "-" * len(head)]
    for label, built, twin in rows:
        lines.append(f"{label:<{width}}  {built:>14,.1f}  {twin:>14,.1f}  {twin / built:>10.2f}")
    return "\n".join(lines)


def chart(rows: Sequence[tuple[str, float, float]], path: Path, title: str) -> None:
    """A horizontal bar per operation, its length the ratio twin/built, written as PNG."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    labels = [label for label, _, _ in rows][::-1]
    ratios = [twin / built for _, built, twin in rows][::-1]
    # Within 3% either way counts as even.
    colours = ["tab:green" if r > 1.03 else "tab:red" if r < 0.97 else "tab:gray" for r in ratios]
    fig, ax = plt.subplots(figsize=(8, 0.45 * len(rows) + 1.6))
    bars = ax.barh(labels, ratios, color=colours)
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.bar_label(bars, labels=[f"{r:.2f}" for r in ratios], padding=3, fontsize=8)
    ax.set_xlabel("twin / built (above 1: the compiled module is faster)")
    ax.set_xlim(0, max(ratios) * 1.15)
    ax.set_title(title, fontsize=9)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=120)
    plt.close(fig)
