# A footer: a line of text placed on a drawing surface.
#
# Footer holds the text, how it looks (font, size, colour), where it goes (a
# Coordinate) and, once placed, the size that the surface measured for it and the
# surface itself.
#
# set_draw_position(x, y, painter) moves the footer's coordinate to (x, y), keeps the
# surface and has it measure the text; it returns (x, y, width, height).
# draw(painter=None) has the surface draw the text where the coordinate says, on the
# surface given or else on the one kept by the last placement.
#
# A surface is any object with two methods:
#
#     get_text_dimension(name, font, font_size) -> (width, height)
#     draw_text(x, y, name, font, font_size, font_colour)
#
# Footers made without a coord share one Coordinate: placing one of them moves them
# all. Give each footer its own Coordinate() when they must stay apart.
#
# Nothing here checks or converts a value: what is given is stored as it comes.

from dataclasses import dataclass, field
from .painter import Painter
from .coordinate import Coordinate


@dataclass
class Footer:
    """Footer class for drawing footer"""

    name: "str" = field(init=True)
    font: "str" = field(init=True, default=None)
    font_size: "int" = field(init=True, default=None)
    font_colour: "str" = field(init=True, default=None)
    # One coordinate, shared by every footer made without its own.
    coord: "Coordinate" = field(init=True, default=Coordinate())
    width: "int" = field(init=False, default=0)
    height: "int" = field(init=False, default=0)
    painter: "Painter" = field(init=False)

    def set_draw_position(self, x: "int", y: "int", painter: "Painter") -> "tuple":
        """Set the position of the footer to be drawn"""
        self.coord.x_pos = x
        self.coord.y_pos = y
        self.painter = painter
        self.width, self.height = painter.get_text_dimension(
            self.name, self.font, self.font_size
        )
        return self.coord.x_pos, self.coord.y_pos, self.width, self.height

    def draw(self, painter: "Painter" = None):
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
