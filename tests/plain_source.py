"""Line numbers of the two modules' statements, read from their plain source.

``twin/korvane_plain/coordinate.py`` and ``footer.py`` are the source of record of the
compiled modules: every line that a module's traceback entry reports is the line of a
statement there. ``STATEMENTS`` names each such line by the constant that the C++ source
gives it (``namespace lines`` of ``coordinate/coordinate.cpp`` and ``footer/footer.cpp``)
and says how that line of the plain source begins; ``LINE`` holds the numbers found so.
``tests/test_plain_source.py`` checks both against the C++ tables, and the tests take
their expected lines from ``LINE``.
"""

from __future__ import annotations

import ast
from functools import cache
from pathlib import Path

PLAIN = Path(__file__).resolve().parent.parent / "twin" / "korvane_plain"

STATEMENTS = {
    "coordinate": {
        "import_enum": "from enum import Enum",
        "side_class": "class Side(Enum):",
        "top": 'TOP = "TOP"',
        "bottom": 'BOTTOM = "BOTTOM"',
        "left": 'LEFT = "LEFT"',
        "right": 'RIGHT = "RIGHT"',
        "none": 'NONE = ""',
        "coordinate_class": "class Coordinate:",
        "def_init": "def __init__(self):",
        "init_x": "self.x_pos = 0",
        "init_y": "self.y_pos = 0",
        "init_side": "self.side = Side.NONE",
        "init_connected": "self.connected = False",
        "def_repr": "def __repr__(self)",
        "repr_result": 'return f"pos: (',
        "def_get_xy": "def get_xy(self)",
        "get_xy_result": "return self.x_pos, self.y_pos",
    },
    "footer": {
        "import_dataclass": "from dataclasses import dataclass, field",
        "import_painter": "from .painter import Painter",
        "import_coordinate": "from .coordinate import Coordinate",
        "decorator": "@dataclass",
        "footer_class": "class Footer:",
        "name_field": 'name: "str" = field(init=True)',
        "font_field": 'font: "str" = field(init=True, default=None)',
        "font_size_field": 'font_size: "int" = field(init=True, default=None)',
        "font_colour_field": 'font_colour: "str" = field(init=True, default=None)',
        "coord_field": 'coord: "Coordinate" = field(init=True, default=Coordinate())',
        "width_field": 'width: "int" = field(init=False, default=0)',
        "height_field": 'height: "int" = field(init=False, default=0)',
        "painter_field": 'painter: "Painter" = field(init=False)',
        "def_place": 'def set_draw_position(self, x: "int", y: "int", painter: "Painter")',
        "place_x": "self.coord.x_pos = x",
        "place_y": "self.coord.y_pos = y",
        "place_painter": "self.painter = painter",
        "measure": "self.width, self.height = painter.get_text_dimension(",
        "measure_args": "self.name, self.font, self.font_size",
        "place_result": "return self.coord.x_pos, self.coord.y_pos, self.width, self.height",
        "def_draw": 'def draw(self, painter: "Painter" = None):',
        "draw_remembered": "painter = self.painter",
        "draw_call": "painter.draw_text(",
        "draw_x": "self.coord.x_pos,",
        "draw_y": "self.coord.y_pos,",
        "draw_name": "self.name,",
        "draw_font": "self.font,",
        "draw_font_size": "self.font_size,",
        "draw_font_colour": "self.font_colour,",
    },
}


@cache
def source(module: str) -> str:
    return (PLAIN / f"{module}.py").read_text(encoding="utf-8")


def line(module: str, start: str) -> int:
    """The one line of `module`'s plain source that is `start` (after its indentation),
    or else the one line that begins with it."""
    lines = [text.strip() for text in source(module).splitlines()]
    found = [number for number, text in enumerate(lines, 1) if text == start]
    if not found:
        found = [number for number, text in enumerate(lines, 1) if text.startswith(start)]
    assert len(found) == 1, f"{module}.py: {start!r} begins lines {found}"
    return found[0]


def nodes_at(module: str, number: int) -> list[ast.AST]:
    """The statements and expressions of `module`'s plain source that begin on line
    `number`, outermost first."""
    tree = ast.parse(source(module))
    return [
        node
        for node in ast.walk(tree)
        if isinstance(node, ast.stmt | ast.expr) and node.lineno == number
    ]


LINE = {
    module: {name: line(module, start) for name, start in table.items()}
    for module, table in STATEMENTS.items()
}
