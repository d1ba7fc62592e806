"""Runs the hot-object and regime benchmarks on several interpreters, into one table.

Each interpreter is given as the ``python`` of an environment with the package installed
(with the ``bench`` extras where they install), for example::

    ./tools/py312 -P benchmarks/bench_versions.py .venv-3.12/bin/python \\
        .venv-3.13/bin/python .venv-3.14/bin/python .venv-3.15/bin/python

For each interpreter in turn it runs ``callgrind.py`` and ``bench_regimes.py --callgrind``
(instructions, spread over the CPUs), then, with nothing else of its own running,
``bench.py`` and ``bench_regimes.py`` (time, fresh processes on one CPU). Every ratio is
plain Python over the compiled modules: the modules' plain source, ``korvane_plain``, run
by the same interpreter in the same run. Each script writes its figures as JSON into
``--out`` (default ``benchmarks/results``); this script then writes ``versions.md`` there,
with one table per interpreter and the combined table of ratios, and draws the charts
(``versions-instructions.png``, ``versions-time.png``) with matplotlib in the interpreter
that runs it, from the JSON alone. ``--report-only`` redraws them from the JSON of an
earlier run; ``--quick`` runs shorter loops and fewer processes, for a rough look.
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
KINDS = ("callgrind", "regimes-callgrind", "time", "regimes-time")


def run(python: str, script: str, *args: str) -> None:
    command = [python, "-P", str(HERE / script), *args]
    print("$", " ".join(command), flush=True)
    subprocess.run(command, check=True, stdout=sys.stderr)


def version_of(python: str, full: bool = False) -> str:
    """The interpreter's version: major.minor, or with `full` the whole of it."""
    version = "platform.python_version()" if full else "'%d.%d' % sys.version_info[:2]"
    out = subprocess.run(
        [python, "-c", f"import platform, sys; print({version})"],
        check=True,
        capture_output=True,
        text=True,
    )
    return out.stdout.strip()


def measure(python: str, out: Path, quick: bool, processes: int) -> None:
    v = version_of(python)
    charts = out / f"charts-{v}"
    charts.mkdir(parents=True, exist_ok=True)
    loops = ["--quick"] if quick else []
    run(python, "callgrind.py", *loops, "--json", str(out / f"{v}-callgrind.json"))
    run(
        python,
        "bench_regimes.py",
        "--callgrind",
        "--chart",
        str(charts / "regimes-instructions.png"),
        "--json",
        str(out / f"{v}-regimes-callgrind.json"),
    )
    n = str(processes)
    run(python, "bench.py", *loops, "--processes", n, "--json", str(out / f"{v}-time.json"))
    run(
        python,
        "bench_regimes.py",
        "--runs",
        n,
        "--chart",
        str(charts / "regimes.png"),
        "--json",
        str(out / f"{v}-regimes-time.json"),
    )


def load(out: Path) -> dict[str, dict[str, dict]]:
    """{version: {kind: record}} from the JSON files in `out`."""
    found: dict[str, dict[str, dict]] = {}
    for path in sorted(out.glob("*.json")):
        record = json.loads(path.read_text(encoding="utf-8"))
        found.setdefault(record["version"], {})[record["kind"]] = record
    return dict(sorted(found.items(), key=lambda item: tuple(map(int, item[0].split(".")))))


def rng(values: list[float]) -> str:
    return f"{statistics.median(values):,.1f} ({min(values):,.1f}-{max(values):,.1f})"


def per_interpreter(version: str, records: dict[str, dict]) -> list[str]:
    cg, tm = records["callgrind"], records["time"]
    rc, rt = records["regimes-callgrind"], records["regimes-time"]
    lines = [
        f"### Python {cg['python']}",
        "",
        f"{cg['machine']}. Baseline: plain Python, the modules' plain source "
        f"(`korvane_plain`) on Python {cg['python']}, in the same run. Instructions: "
        f"callgrind, {cg['detail']} loops. Time: median (range) of "
        f"{len(tm['rows'][0]['values']['built'])} fresh processes per side, each the best of "
        f"{tm['detail']['repeat']} x {tm['detail']['loops']} loops, all on CPU "
        f"{tm['detail']['cpu']}.",
        "",
        "| operation | built instr | plain instr | plain/built | built ns, median (range) "
        "| plain ns, median (range) | plain/built |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    instr = {r["label"]: r for r in cg["rows"]}
    for r in tm["rows"]:
        label = r["label"].removesuffix(", us")
        c = instr.get(label)
        ci = (
            f"{c['built']:,.1f} | {c['plain']:,.1f} | {c['plain'] / c['built']:.2f}" if c else "| |"
        )
        unit = " (us)" if r["label"].endswith(", us") else ""
        lines.append(
            f"| {label}{unit} | {ci} | {rng(r['values']['built'])} | "
            f"{rng(r['values']['plain'])} | {r['plain'] / r['built']:.2f} |"
        )
    lines += [
        "",
        f"Regimes: instructions from one process per side (six hash seeds for `get_xy()` over "
        f"sixteen classes, median and worst); time from {rt['detail']['runs']} fresh "
        "processes per side, on one CPU, each with its own hash seed. Worst: the plain "
        "median over the slowest compiled process.",
        "",
        "| regime | built instr | plain instr | plain/built (worst) | built ns, median (range) "
        "| plain ns, median (range) | plain/built | worst |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    instr = {r["label"]: r for r in rc["rows"]}
    for r in rt["rows"]:
        c = instr[r["label"]]
        if r.get("memory"):
            lines.append(
                f"| {r['label']} | {c['built']:,.0f} B | {c['plain']:,.0f} B | "
                f"{c['plain'] / c['built']:.2f} | {r['built']:,.0f} B | {r['plain']:,.0f} B | "
                f"{r['plain'] / r['built']:.2f} | |"
            )
            continue
        lines.append(
            f"| {r['label']} | {c['built']:,.1f} | {c['plain']:,.1f} | "
            f"{c['plain'] / c['built']:.2f} ({c['worst']:.2f}) | {rng(r['values']['built'])} | "
            f"{rng(r['values']['plain'])} | {r['plain'] / r['built']:.2f} | {r['worst']:.2f} |"
        )
    return lines + [""]


def combined(found: dict[str, dict[str, dict]]) -> tuple[list[str], list, list]:
    """The table of ratios, one column pair per interpreter, and the chart's rows."""
    versions = list(found)
    labels: list[str] = []
    instr: dict[tuple[str, str], float] = {}
    time: dict[tuple[str, str], str] = {}
    worst: dict[tuple[str, str], float] = {}
    for v, records in found.items():
        for kind in ("callgrind", "regimes-callgrind"):
            for r in records[kind]["rows"]:
                label = r["label"]
                if label not in labels:
                    labels.append(label)
                instr[label, v] = r["plain"] / r["built"]
                if len(r.get("values", {}).get("built", ())) > 1:
                    worst[label, v] = r["worst"]
        for kind in ("time", "regimes-time"):
            for r in records[kind]["rows"]:
                label = r["label"].removesuffix(", us")
                if label not in labels:
                    labels.append(label)
                text = f"{r['plain'] / r['built']:.2f}"
                if "worst" in r:
                    text += f" ({r['worst']:.2f})"
                time[label, v] = text
    head = "| plain Python / compiled | " + " | ".join(f"{v} instr | {v} time" for v in versions)
    lines = [head + " |", "|---|" + "---:|---:|" * len(versions)]
    for label in labels:
        cells = []
        for v in versions:
            i = instr.get((label, v))
            w = f" ({worst[label, v]:.2f})" if (label, v) in worst else ""
            cells.append("" if i is None else f"{i:.2f}{w}")
            cells.append(time.get((label, v), ""))
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    rows_i = [(label, [instr.get((label, v)) for v in versions]) for label in labels]
    rows_t = [
        (
            label,
            [float(time[label, v].split()[0]) if (label, v) in time else None for v in versions],
        )
        for label in labels
    ]
    return lines, rows_i, rows_t


def grouped_chart(rows, versions: list[str], path: Path, title: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = [(label, values) for label, values in rows if any(v is not None for v in values)]
    height = 0.8 / len(versions)
    fig, ax = plt.subplots(figsize=(9, 0.55 * len(rows) * max(1, len(versions) / 2.5) + 1.5))
    for k, v in enumerate(versions):
        ys = [i + k * height for i in range(len(rows))]
        xs = [values[k] or 0 for _, values in rows]
        bars = ax.barh(ys, xs, height=height, label=f"Python {v}")
        ax.bar_label(bars, labels=[f"{x:.2f}" if x else "" for x in xs], padding=2, fontsize=6)
    ax.set_yticks([i + 0.4 - height / 2 for i in range(len(rows))])
    ax.set_yticklabels([label for label, _ in rows], fontsize=7)
    ax.invert_yaxis()
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.axvline(2.0, color="gray", linewidth=0.5, linestyle="--")
    ax.set_xlabel("plain Python / compiled, same interpreter (above 1: compiled is faster)")
    ax.set_title(title, fontsize=9)
    ax.legend(fontsize=7, loc="lower right")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def report(out: Path, command: str) -> None:
    found = load(out)
    complete = {v: r for v, r in found.items() if all(k in r for k in KINDS)}
    machine = next(iter(complete.values()))["callgrind"]["machine"].rsplit(", Python", 1)[0]
    lines, rows_i, rows_t = combined(complete)
    text = [
        "# The benchmarks on every interpreter",
        "",
        f"{machine}; made with `{command}`.",
        "",
        "Every ratio is plain Python over the compiled modules, both on the same interpreter "
        "in the same run (above 1: the compiled modules are faster). Instructions from "
        "callgrind; time the median of fresh processes pinned to one CPU, and for the "
        "regimes in parentheses the worst (plain median over the slowest compiled process). "
        "The memory row is bytes per placed footer, plain over compiled (above 1: the "
        "compiled footer is smaller).",
        "",
        *lines,
        "",
        "![instructions](versions-instructions.png)",
        "![time](versions-time.png)",
        "",
        "## Per interpreter",
        "",
    ]
    for v, records in complete.items():
        text += per_interpreter(v, records)
    (out / "versions.md").write_text("\n".join(text), encoding="utf-8")
    print("\n".join(lines))
    versions = list(complete)
    try:
        grouped_chart(rows_i, versions, out / "versions-instructions.png", "callgrind instructions")
        grouped_chart(rows_t, versions, out / "versions-time.png", "time, median of processes")
    except ImportError:
        print("no charts: matplotlib is not installed in this interpreter")
    print(f"written: {out / 'versions.md'}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pythons", nargs="*", help="interpreters with the package installed")
    parser.add_argument("--out", type=Path, default=HERE / "results", help="where results go")
    parser.add_argument("--quick", action="store_true", help="shorter loops, for a rough look")
    parser.add_argument("--processes", type=int, default=6, help="fresh processes per side")
    parser.add_argument("--report-only", action="store_true", help="only redraw from the JSON")
    args = parser.parse_args()
    command = "./tools/py312 -P benchmarks/bench_versions.py " + " ".join(sys.argv[1:])
    # The command of the run that measured, kept beside its figures for a later redraw.
    saved = args.out / "command.txt"
    if args.report_only and saved.exists():
        command = saved.read_text(encoding="utf-8").strip()
    if not args.report_only:
        if not args.pythons:
            parser.error("give the interpreters to measure")
        args.out.mkdir(parents=True, exist_ok=True)
        saved.write_text(command + "\n", encoding="utf-8")
        for python in args.pythons:
            measure(python, args.out, args.quick, max(args.processes, 6))
    report(args.out, command)


if __name__ == "__main__":
    main()
