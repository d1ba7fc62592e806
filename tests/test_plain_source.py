"""The plain source of the two modules and the line tables of their C++ source agree.

Every constant of ``namespace lines`` in the C++ source is the line of a statement of
the plain source (``twin/korvane_plain``), the statement that ``tests/plain_source.py``
names for it, and the compiled methods' code records carry the first lines that the
plain source's functions have.
"""

from __future__ import annotations

import re
from pathlib import Path

import pytest
from plain_source import LINE, STATEMENTS, nodes_at, source

import korvane.coordinate
import korvane.footer

ROOT = Path(__file__).resolve().parent.parent
CPP = {
    "coordinate": ROOT / "coordinate" / "coordinate.cpp",
    "footer": ROOT / "footer" / "footer.cpp",
}


def cpp_lines(module: str) -> dict[str, int]:
    text = CPP[module].read_text(encoding="utf-8")
    block = re.search(r"^namespace lines \{\n(.*?)^\}  // namespace lines", text, re.M | re.S)
    assert block, f"no namespace lines in {CPP[module]}"
    table = dict(re.findall(r"^constexpr int (\w+) = (\d+);", block[1], re.M))
    assert table, f"no constants in the lines table of {CPP[module]}"
    return {name: int(number) for name, number in table.items()}


@pytest.mark.parametrize("module", sorted(CPP))
def test_every_line_constant_is_its_statement_in_the_plain_source(module):
    constants = cpp_lines(module)
    assert sorted(constants) == sorted(STATEMENTS[module]), "constants without a statement"
    wrong = {
        name: (number, LINE[module][name])
        for name, number in constants.items()
        if number != LINE[module][name]
    }
    assert not wrong, f"C++ line, plain line: {wrong}"
    lines = source(module).splitlines()
    for name, number in constants.items():
        # The line begins a statement or an expression, at the first column of its text
        # (a decorator's expression after its "@").
        text = lines[number - 1].lstrip()
        column = len(lines[number - 1]) - len(text) + text.startswith("@")
        starts = [node for node in nodes_at(module, number) if node.col_offset == column]
        assert starts, f"{name}: nothing begins at line {number} of {module}.py"


def plain_functions(module: str) -> dict[str, int]:
    import ast

    tree = ast.parse(source(module))
    return {
        f"{cls.name}.{fn.name}": fn.lineno
        for cls in tree.body
        if isinstance(cls, ast.ClassDef)
        for fn in cls.body
        if isinstance(fn, ast.FunctionDef)
    }


@pytest.mark.parametrize(
    "module, classes",
    [(korvane.coordinate, ("Coordinate",)), (korvane.footer, ("Footer",))],
    ids=["coordinate", "footer"],
)
def test_methods_start_where_the_plain_source_defines_them(module, classes):
    plain = plain_functions(module.__name__.rpartition(".")[2])
    compiled = {
        f"{name}.{attr}": value.__code__.co_firstlineno
        for name in classes
        for attr, value in vars(getattr(module, name)).items()
        if hasattr(value, "__code__") and value.__code__.co_filename.startswith("korvane/")
    }
    assert compiled == plain


def test_plain_source_annotates_as_the_modules_do():
    """The baseline stores the annotations the modules store: strings, never evaluated."""
    import korvane_plain.coordinate as plain_coordinate
    import korvane_plain.footer as plain_footer

    pairs = [
        (korvane.coordinate.Coordinate, plain_coordinate.Coordinate),
        (korvane.footer.Footer, plain_footer.Footer),
    ]
    for built, plain in pairs:
        assert built.__annotations__ == plain.__annotations__
        for name, value in vars(built).items():
            if callable(value) and hasattr(value, "__annotations__"):
                assert value.__annotations__ == getattr(plain, name).__annotations__, name
