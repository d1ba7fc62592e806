"""The package as it is distributed: the wheel built from the tree, repaired to a manylinux
wheel and installed into a fresh virtual environment, and the source distribution.

Each build compiles the libraries from scratch in a build directory of its own, so these
tests take several seconds; they are marked `slow` (deselect with `-m "not slow"`). The
wheel and the sdist are each built once, by the tests of their own xdist group, which a
parallel run gives one worker each. Building the wheel needs only pip; the sdist, the
repair and the check need the release extra (`.[release]`), and skip without it.
"""

from __future__ import annotations

import email.parser
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile
from pathlib import Path

import pytest

pytestmark = [pytest.mark.slow, pytest.mark.heavy]
WHEEL_GROUP = pytest.mark.xdist_group("wheel")
SDIST_GROUP = pytest.mark.xdist_group("sdist")

ROOT = Path(__file__).resolve().parent.parent
VERSION = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
INFO = f"korvane-{VERSION}.dist-info/"
# The package index page, the long description.
PACKAGE_PAGE = ROOT / "README.pypi.md"
LICENSE = f"{INFO}licenses/LICENSE"
SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
PACKAGE = {
    "korvane/__init__.py",
    "korvane/__init__.pyi",
    "korvane/painter.py",
    "korvane/surface.py",
    "korvane/coordinate.pyi",
    "korvane/footer.pyi",
    "korvane/painter.pyi",
    "korvane/py.typed",
    f"korvane/coordinate{SUFFIX}",
    f"korvane/footer{SUFFIX}",
}

# Top-level packages of the distributions the package depends on.
DEPENDENCIES = ["PIL", "ttf_opensans"]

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


# Tools that the release extra installs (patchelf, which auditwheel runs) are found next to
# this interpreter, whether or not its environment is activated.
TOOL_PATH = os.pathsep.join([sysconfig.get_path("scripts"), os.environ.get("PATH", os.defpath)])


def run(*args: str | Path, cwd: Path) -> subprocess.CompletedProcess[str]:
    env = build_env()
    env["PATH"] = TOOL_PATH
    result = subprocess.run(
        [str(arg) for arg in args],
        cwd=cwd,
        env=env,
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


@pytest.fixture(scope="module")
def wheel(tmp_path_factory) -> Path:
    return build_wheel(ROOT, tmp_path_factory.mktemp("wheel"))


@pytest.fixture(scope="module")
def sdist(tmp_path_factory) -> Path:
    pytest.importorskip("build", reason="the build front end is not installed")
    out = tmp_path_factory.mktemp("sdist")
    run(sys.executable, "-m", "build", "--sdist", "--outdir", out, ROOT, cwd=out)
    (sdist,) = out.glob(f"korvane-{VERSION}.tar.gz")
    return sdist


@WHEEL_GROUP
def test_wheel_contents(wheel):
    tag = "cp{}{}".format(*sys.version_info[:2])
    abi = tag + sys.abiflags
    assert re.fullmatch(rf"korvane-{re.escape(VERSION)}-{tag}-{abi}-linux_\w+\.whl", wheel.name)
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = email.parser.Parser().parsestr(archive.read(f"{INFO}METADATA").decode())
        tags = archive.read(f"{INFO}WHEEL").decode()
    assert {name for name in names if not name.startswith(INFO)} == PACKAGE
    assert LICENSE in names
    assert "Root-Is-Purelib: false" in tags.splitlines()
    assert {key: metadata[key] for key in ("Requires-Python", "License-Expression")} == {
        "Requires-Python": ">=3.12",
        "License-Expression": "MIT",
    }
    assert metadata.get_all("License-File") == ["LICENSE"]
    # The long description is the package index page, which points nowhere into the
    # source tree.
    assert metadata["Description-Content-Type"] == "text/markdown"
    description = metadata.get_payload()
    assert description.strip() == PACKAGE_PAGE.read_text().strip()
    assert not re.findall(r"\]\((?![a-z]+:)[^)]*\)", description)


@WHEEL_GROUP
def test_repaired_wheel_installs_and_runs(wheel, tmp_path):
    pytest.importorskip("auditwheel", reason="auditwheel is not installed")
    if shutil.which("patchelf", path=TOOL_PATH) is None:
        pytest.skip("patchelf is not installed")
    house = tmp_path / "wheelhouse"
    run(sys.executable, "-m", "auditwheel", "repair", "-w", house, wheel, cwd=tmp_path)
    (repaired,) = house.glob("*.whl")
    assert "manylinux_" in repaired.name
    shown = run(sys.executable, "-m", "auditwheel", "show", repaired, cwd=tmp_path).stdout
    policy = re.search(r'consistent with the\s+following platform tag:\s+"([^"]+)"', shown)
    assert policy and policy[1].startswith("manylinux_"), shown
    with zipfile.ZipFile(repaired) as archive:
        names = set(archive.namelist())
    # Nothing grafted: the libraries need only what every manylinux system provides. (The
    # repaired archive lists its directories too.)
    assert {name for name in names if not name.startswith(INFO) and name[-1] != "/"} == PACKAGE
    assert LICENSE in names

    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", "--without-pip", venv, cwd=tmp_path)
    python = venv / "bin" / "python"
    install = ("install", "--no-deps", "--no-index", repaired)
    run(sys.executable, "-m", "pip", "--python", python, *install, cwd=tmp_path)
    # The surface's dependencies come from this environment, after the new one's own
    # directory on the path, so that the package itself is the one just installed.
    with zipfile.ZipFile(repaired) as archive:
        metadata = email.parser.Parser().parsestr(archive.read(f"{INFO}METADATA").decode())
    assert {"pillow>=10.1", "ttf-opensans>=2020.10.30"} <= set(metadata.get_all("Requires-Dist"))
    (site,) = (venv / "lib").glob("python3*/site-packages")
    found = {Path(importlib.util.find_spec(name).origin).parent.parent for name in DEPENDENCIES}
    (site / "dependencies.pth").write_text("".join(f"{path}\n" for path in found))
    out = run(python, "-I", "-c", SMOKE, cwd=tmp_path).stdout
    assert out.splitlines() == [
        "(20, 380, 37, 16)",
        "[DrawnText(x=20, y=380, text='Page 1', font='Sans', font_size=12, font_colour=None)]",
        "pos: (20,380), side: Side.NONE, connected: False",
        "Side.TOP Side.BOTTOM Side.LEFT Side.RIGHT Side.NONE",
    ]


@SDIST_GROUP
def test_sdist_builds_a_wheel(sdist, tmp_path):
    with tarfile.open(sdist) as archive:
        names = {name.partition("/")[2] for name in archive.getnames()}
    patterns = ["frame/*.?pp", "coordinate/*.cpp", "footer/*.cpp", "korvane/*.py", "korvane/*.pyi"]
    sources = [path.relative_to(ROOT).as_posix() for p in patterns for path in ROOT.glob(p)]
    listed = {"pyproject.toml", "CMakeLists.txt", "LICENSE", "CHANGELOG.md"}
    listed |= {"README.md", "README.pypi.md"}
    assert {*listed, "korvane/py.typed", *sources} <= names
    # Nothing built, and no virtual environment made in the tree.
    assert not [n for n in names if n.startswith("build/") or n.endswith((".so", "pyvenv.cfg"))]

    with zipfile.ZipFile(build_wheel(sdist, tmp_path)) as archive:
        assert PACKAGE | {LICENSE} <= set(archive.namelist())


@pytest.mark.parametrize(
    "distribution",
    [pytest.param("wheel", marks=WHEEL_GROUP), pytest.param("sdist", marks=SDIST_GROUP)],
)
def test_twine_check(distribution, request):
    pytest.importorskip("twine", reason="twine is not installed")
    path = request.getfixturevalue(distribution)
    out = run(sys.executable, "-m", "twine", "check", "--strict", path, cwd=path.parent).stdout
    assert "PASSED" in out, out
