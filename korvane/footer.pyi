"""Footers: text placed and drawn on a drawing surface (a compiled module)."""

from dataclasses import dataclass as dataclass
from dataclasses import field as field

from korvane.coordinate import Coordinate as Coordinate
from korvane.painter import Painter as Painter
from korvane.surface import Surface

__test__: dict[str, object]

@dataclass
class Footer:
    """Footer class for drawing footer"""

    name: str
    font: str | None = None
    font_size: int | None = None
    font_colour: str | None = None
    # One Coordinate shared by every footer made without its own.
    coord: Coordinate = ...
    width: int = field(init=False, default=0)
    height: int = field(init=False, default=0)
    # Unset until the first placement.
    painter: Surface = field(init=False)
    def set_draw_position(self, x: int, y: int, painter: Surface) -> tuple[int, int, int, int]:
        """Set the position of the footer to be drawn"""

    def draw(self, painter: Surface | None = None) -> None:
        """Draw the footer"""
