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
READELF = shutil.which("readelf")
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
# The C library's vector-wide string routines read whole vectors, past the end of a string
# but never across a page. Memcheck puts its own exact versions in place of most of them,
# not of all the ones a newer C library has (wcsncpy, which the host's start-up calls): a
# read that such a routine makes for the host alone is the library's and harmless.
VECTOR_ROUTINE = re.compile(
    r"at 0x[0-9A-F]+: __\w+_(?:avx2|avx512|evex|sse\d\w*) \(\w[\w-]*\.S:\d+\)"
)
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
            # Every invalid access counts, but the loader's word-wise reads and the host's
            # vector-wide ones above; the other errors where they touch the modules.
            if headline.startswith("Invalid read") and any(LOADER.search(f) for f in stack[:2]):
                continue
            if (
                headline.startswith("Invalid read")
                and stack
                and VECTOR_ROUTINE.search(stack[0])
                and not any(OURS.search(f) for f in stack)
            ):
                continue
            if headline.startswith("Invalid") or any(OURS.search(f) for f in stack):
                found.append("\n".join(block))
        elif "definitely lost" in headline:
            first = next((i for i, f in enumerate(stack) if OURS.search(f)), None)
            if first is not None and not any(HOST_KEEPS.search(f) for f in stack[:first]):
                found.append("\n".join(block))
    return found


def elf(option: str, path: Path) -> str:
    return subprocess.run(
        [READELF, "-W", option, str(path)], capture_output=True, check=False
    ).stdout.decode(errors="replace")


def debuginfo_options(tmp_path: Path) -> list[str]:
    """The options that give memcheck the symbols of the interpreter's own C library.

    Memcheck redirects the string functions of the dynamic loader and of the C library by
    their names: a loader without symbols stops it at start-up, a C library without them
    leaves its vector-wide reads past the end of a block to be reported. An interpreter
    that brings a C library of its own (as the 3.14 and 3.15 builds here do) may have no
    debug files for it in /usr/lib/debug. Those are looked up by build id in the debug roots
    that KORVANE_DEBUGINFO names (separated by colons) and under the interpreter's prefix.
    Memcheck's extra debug path takes them as <path>/<library's directory>/<debug link
    name>, so a tree of links in that form is laid out. Without them the test is skipped."""
    if READELF is None:
        return []
    program = Path(sys.executable).resolve()
    loader = re.search(r"program interpreter: ([^\]]+)\]", elf("-l", program))
    if loader is None:
        return []
    loader = Path(loader[1]).resolve()
    roots = [Path(p) for p in os.environ.get("KORVANE_DEBUGINFO", "").split(":") if p]
    roots.append(Path(sys.base_prefix) / "lib" / "debug")
    tree = tmp_path / "debuginfo"
    for library in (loader, (loader.parent / "libc.so.6").resolve()):
        if " .symtab " in elf("-S", library):
            continue
        build_id = re.search(r"Build ID: ([0-9a-f]+)", elf("-n", library))
        link = re.search(r"\]\s+(\S+\.debug)$", elf("-p.gnu_debuglink", library), re.M)
        if build_id is None or link is None:
            continue
        name = Path(".build-id", build_id[1][:2], build_id[1][2:] + ".debug")
        if (Path("/usr/lib/debug") / name).exists():
            continue
        found = next((root / name for root in roots if (root / name).exists()), None)
        if found is None:
            pytest.skip(
                f"memcheck needs the symbols of {library} (build id {build_id[1]}): its debug "
                "files (Debian: libc6-dbg of that version) under a root named in "
                "KORVANE_DEBUGINFO"
            )
        target = tree / library.parent.relative_to("/") / link[1]
        target.parent.mkdir(parents=True, exist_ok=True)
        target.symlink_to(found)
    return [f"--extra-debuginfo-path={tree}"] if tree.exists() else []


def test_memcheck(tmp_path):
    debuginfo = debuginfo_options(tmp_path)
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
                *debuginfo,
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
