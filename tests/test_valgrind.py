"""Memcheck over the example and over every public operation, errors included.

Both scripts run under valgrind's memcheck with the host's allocator bypassed, so that every
allocation is the C library's. Any invalid read or write fails the test, and so does any
other memcheck error or any block definitely lost whose stack passes through the modules'
libraries. The host itself loses blocks by design at exit (the objects it keeps immortal:
interned names of the code that it unmarshals or compiles, while it loads a module or runs
a generated method), also when the modules' bodies had it import or decorate something;
such blocks, made below the host's module loading or compiling, are the host's.

Skipped without valgrind, and under the sanitizer run (the two do not mix).
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

VALGRIND = shutil.which("valgrind")
EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "footers.py"

pytestmark = [
    pytest.mark.heavy,
    pytest.mark.skipif(VALGRIND is None, reason="valgrind is not installed"),
    pytest.mark.skipif(
        "asan" in os.environ.get("LD_PRELOAD", ""), reason="runs without the sanitizer"
    ),
]

SMOKE = Path(__file__).resolve().parent / "programs" / "memcheck_smoke.py"

OURS = re.compile(
    r"(?:coordinate|footer)\.cpython-\d+[^ )]*\.so|/(?:frame|coordinate|footer)/\w+\.[ch]pp"
)
# Where the host makes what it keeps for good: the module loading, the unmarshalling and the
# compiling of code (interned, immortal names and constants).
HOST_KEEPS = re.compile(r"import_find_and_load|r_object|_PyPegen_|_PyAST_Compile|builtin_exec")
# The dynamic loader, expanding $ORIGIN in the run path of a library it loads (Pillow's
# extensions have one), compares strings a word at a time with its own strncmp, reading past
# the end of a short copy; memcheck reports that read, which is the loader's and harmless.
LOADER = re.compile(r"\(dl-load\.c:\d+\)")
ERROR = re.compile(
    r"^==\d+== (Invalid (?:read|write)|Conditional jump|Use of uninitialised"
    r"|Mismatched free|Invalid free|Syscall param|Source and destination)"
)


def reports(log: str) -> list[list[str]]:
    """The log's reports: each a headline and its stack, without the pid prefix."""
    blocks, current = [], []
    for line in log.splitlines():
        text = re.sub(r"^==\d+== ?", "", line)
        if not text.strip():
            if current:
                blocks.append(current)
            current = []
        else:
            current.append(text)
    return blocks + ([current] if current else [])


def faults(log: str) -> list[str]:
    found = []
    for block in reports(log):
        headline, stack = block[0], block[1:]
        if ERROR.match("==0== " + headline):
            # Every invalid access counts, but the loader's word-wise reads above; the other
            # errors where they touch the modules.
            if headline.startswith("Invalid read") and any(LOADER.search(f) for f in stack[:2]):
                continue
            if headline.startswith("Invalid") or any(OURS.search(f) for f in stack):
                found.append("\n".join(block))
        elif "definitely lost" in headline:
            first = next((i for i, f in enumerate(stack) if OURS.search(f)), None)
            if first is not None and not any(HOST_KEEPS.search(f) for f in stack[:first]):
                found.append("\n".join(block))
    return found


def test_memcheck(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONMALLOC"] = "malloc"
    runs = {
        "example": [str(EXAMPLE), str(tmp_path / "footers.svg")],
        "smoke": [str(SMOKE)],
    }
    started = time.monotonic()
    processes = {
        name: subprocess.Popen(
            [
                VALGRIND,
                "--error-exitcode=99",
                "--errors-for-leak-kinds=definite",
                "--leak-check=full",
                "--num-callers=40",
                f"--log-file={tmp_path / name}.log",
                sys.executable,
                "-P",
                *args,
            ],
            env=env,
            cwd=tmp_path,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        for name, args in runs.items()
    }
    outputs = {name: process.communicate(timeout=300) for name, process in processes.items()}
    elapsed = time.monotonic() - started
    print(f"memcheck: {elapsed:.1f} s for the example and the smoke script")
    for name, process in processes.items():
        out, err = outputs[name]
        # 99: memcheck counted errors, the host's own lost blocks among them; judged below.
        assert process.returncode in (0, 99), f"{name}: exit {process.returncode}\n{err}"
        assert ("wrote " if name == "example" else "smoke: ok") in out, f"{name}:\n{out}{err}"
        log = (tmp_path / f"{name}.log").read_text()
        assert "ERROR SUMMARY" in log, log[-2000:]
        found = faults(log)
        assert found == [], f"{name}: {len(found)} reports\n\n" + "\n\n".join(found[:5])
    assert (tmp_path / "footers.svg").exists()
