"""Plain-Python counterparts of ``korvane.coordinate`` and ``korvane.footer``.

The classes below behave like the compiled ones for everything that callers see in
ordinary use: the same enumeration members and values, the same attributes and
defaults, the same text form, the same calls on the drawing surface and the same
exact-``int`` check of a footer's position. They are written as a Python developer
would write them, so that ``bench.py`` can show what the compiled core gains over
plain Python.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from enum import Enum
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from korvane.painter import Painter


class Side(Enum):
    TOP = "TOP"
    BOTTOM = "BOTTOM"
    LEFT = "LEFT"
    RIGHT = "RIGHT"
    NONE = ""


class Coordinate:
    x_pos: int
    y_pos: int
    side: Side
    connected: bool

    def __init__(self):
        self.x_pos = 0
        self.y_pos = 0
        self.side = Side.NONE
        self.connected = False

    def __repr__(self) -> str:
        return f"pos: ({self.x_pos},{self.y_pos}), side: {self.side}, connected: {self.connected}"

    def get_xy(self) -> (int, int):
        return self.x_pos, self.y_pos


def _incorrect_type(name: str, value: object) -> TypeError:
    error = TypeError(
        f"Argument '{name}' has incorrect type (expected int, got {type(value).__name__})"
    )
    if isinstance(value, int):
        error.add_note(
            "This argument check is stricter than the typing rules of PEP 484: it refuses "
            "instances of subclasses of built-in types, such as bool for int."
        )
    return error


@dataclass
class Footer:
    """Footer class for drawing footer"""

    name: str
    font: str = None
    font_size: int = None
    font_colour: str = None
    # One coordinate shared by every footer made without its own.
    coord: Coordinate = Coordinate()
    width: int = field(init=False, default=0)
    height: int = field(init=False, default=0)
    painter: Painter = field(init=False)

    def set_draw_position(self, x: int, y: int, painter: Painter) -> tuple:
        """Set the position of the footer to be drawn"""
        # Exact types only: bool and other int subclasses are refused.
        if type(x) is not int:
            raise _incorrect_type("x", x)
        if type(y) is not int:
            raise _incorrect_type("y", y)
        self.coord.x_pos = x
        self.coord.y_pos = y
        self.painter = painter
        self.width, self.height = painter.get_text_dimension(self.name, self.font, self.font_size)
        return self.coord.x_pos, self.coord.y_pos, self.width, self.height

    def draw(self, painter: Painter = None):
        """Draw the footer"""
        if painter is None:
            painter = self.painter
        painter.draw_text(
            self.coord.x_pos,
            self.coord.y_pos,
            self.name,
            self.font,
            self.font_size,
            self.font_colour,
        )
