"""The package's own names: loaded on first use, the same objects as in their modules, and
the installed version."""

from __future__ import annotations

import importlib.metadata
import json
import shutil
import tomllib
from pathlib import Path

import pytest
from conftest import PROGRAMS, run_installed

import korvane
import korvane.coordinate
import korvane.footer
import korvane.painter
import korvane.surface

ROOT = Path(__file__).resolve().parent.parent
NAMES = {
    "Coordinate": korvane.coordinate,
    "Side": korvane.coordinate,
    "Footer": korvane.footer,
    "Painter": korvane.painter,
    "Surface": korvane.surface,
}


def loaded_by(*import_from: str) -> list[str]:
    """The modules that importing `import_from` (a module, then names from it) loads in a new
    interpreter, against the installed package."""
    result = run_installed(PROGRAMS / "new_modules.py", *import_from, args=("-I",))
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_import_loads_no_module():
    assert loaded_by("korvane") == ["korvane"]


def test_first_use_loads_only_its_module():
    loaded = [m for m in loaded_by("korvane", "Side") if m.startswith("korvane")]
    assert loaded == ["korvane", "korvane.coordinate"]


def test_names_are_those_of_their_modules():
    assert sorted(korvane.__all__) == sorted(NAMES)
    for name, module in NAMES.items():
        assert getattr(korvane, name) is getattr(module, name), name
    assert set(NAMES) | {"__version__"} <= set(dir(korvane))


def test_star_import():
    namespace: dict[str, object] = {}
    exec("from korvane import *", namespace)
    assert {name for name in namespace if name != "__builtins__"} == set(NAMES)


def test_version_is_the_installed_one():
    version = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
    assert korvane.__version__ == importlib.metadata.version("korvane") == version


@pytest.mark.parametrize("name", ["nothing", "coordinates", "version"])
def test_unknown_names(name):
    with pytest.raises(AttributeError, match=f"module 'korvane' has no attribute '{name}'"):
        getattr(korvane, name)
    with pytest.raises(ImportError, match=f"cannot import name '{name}' from 'korvane'"):
        exec(f"from korvane import {name}", {})


def test_version_without_metadata(tree):
    # A package imported from a tree that was never installed: no metadata to read, and no
    # site-packages (-S), where the installed package's metadata is.
    package = Path(korvane.__file__).parent
    for name in ("__init__.py", "surface.py"):
        shutil.copy(package / name, tree.package / name)
    out = tree.check(
        "import korvane; print(getattr(korvane, '__version__', None), korvane.Footer.__name__)",
        args=("-S",),
    )
    assert out.split() == ["None", "Footer"]


def test_painter_is_a_surface():
    assert isinstance(korvane.Painter(), korvane.Surface)
    assert not isinstance(object(), korvane.Surface)
