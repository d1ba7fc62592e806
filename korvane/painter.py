"""The package's drawing surface.

A :class:`Painter` is a page of a given size. It measures text with a simple metric,
records every piece of text drawn on it and writes what it holds as an SVG picture.

Footers use only two of its methods: :meth:`Painter.get_text_dimension` to measure their
text when they are placed, and :meth:`Painter.draw_text` to draw it. Any object offering
those two methods can stand in for a painter.
"""

from __future__ import annotations

import os
from collections import namedtuple

#: Size used to measure and draw text whose font size is None.
DEFAULT_FONT_SIZE = 12
#: SVG font family used for text whose font is None.
DEFAULT_FONT = "sans-serif"
#: SVG fill colour used for text whose colour is None.
DEFAULT_COLOUR = "black"


# A plain namedtuple (its types are in painter.pyi): typing.NamedTuple would import
# typing, which costs more than the rest of the package's import together.
class DrawnText(namedtuple("DrawnText", "x y text font font_size font_colour")):
    """One piece of text drawn on a painter, with the arguments it was drawn with."""

    __slots__ = ()


class Painter:
    """A page of ``width`` by ``height`` units that records the text drawn on it.

    Positions are in page units with the origin at the top left corner; ``y`` is the
    baseline of the text. Nothing is clipped to the page.
    """

    def __init__(self, width: int = 600, height: int = 400) -> None:
        self.width = width
        self.height = height
        #: Everything drawn so far, in drawing order.
        self.drawn: list[DrawnText] = []

    def __repr__(self) -> str:
        return f"Painter(width={self.width!r}, height={self.height!r})"

    def get_text_dimension(
        self, text: object, font: str | None, font_size: int | None
    ) -> tuple[int, int]:
        """Returns the ``(width, height)`` that ``text`` takes up, as two ints.

        Every character is taken to be 0.6 times the font size wide and a line 1.2 times
        the font size high: ``width = round(0.6 * size * len(str(text)))`` and
        ``height = round(1.2 * size)``, where ``size`` is ``font_size``, or
        ``DEFAULT_FONT_SIZE`` (12) when it is None. The font does not change the result.
        """
        size = DEFAULT_FONT_SIZE if font_size is None else font_size
        return round(0.6 * size * len(str(text))), round(1.2 * size)

    def draw_text(
        self,
        x: int,
        y: int,
        text: object,
        font: str | None,
        font_size: int | None,
        font_colour: str | None,
    ) -> None:
        """Draws ``text`` with its baseline starting at ``(x, y)``; records it in ``drawn``."""
        self.drawn.append(DrawnText(x, y, text, font, font_size, font_colour))

    def to_svg(self) -> str:
        """Returns everything drawn so far as an SVG document.

        Each drawn item becomes one ``<text>`` element at its position, in drawing order.
        A font, size or colour of None is written as ``DEFAULT_FONT``, ``DEFAULT_FONT_SIZE``
        or ``DEFAULT_COLOUR``.
        """
        lines = [
            '<?xml version="1.0" encoding="UTF-8"?>',
            f'<svg xmlns="http://www.w3.org/2000/svg" width={_attr(self.width)}'
            f" height={_attr(self.height)} viewBox={_attr(f'0 0 {self.width} {self.height}')}>",
        ]
        for item in self.drawn:
            font = DEFAULT_FONT if item.font is None else item.font
            size = DEFAULT_FONT_SIZE if item.font_size is None else item.font_size
            colour = DEFAULT_COLOUR if item.font_colour is None else item.font_colour
            lines.append(
                f"  <text x={_attr(item.x)} y={_attr(item.y)} font-family={_attr(font)}"
                f" font-size={_attr(size)} fill={_attr(colour)}>{_escape(str(item.text))}</text>"
            )
        lines.append("</svg>")
        return "\n".join(lines) + "\n"

    def save_svg(self, path: str | os.PathLike[str]) -> None:
        """Writes :meth:`to_svg` to the file ``path`` (UTF-8)."""
        with open(path, "w", encoding="utf-8") as file:
            file.write(self.to_svg())


# Written out here rather than taken from xml.sax.saxutils, whose import pulls in
# urllib, http and email: far more than drawing a footer should cost.
def _escape(text: str) -> str:
    """``text`` as XML character data."""
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _attr(value: object) -> str:
    """``value`` as a double-quoted, escaped XML attribute value."""
    text = _escape(str(value)).replace('"', "&quot;")
    return '"' + text.replace("\n", "&#10;").replace("\r", "&#13;").replace("\t", "&#9;") + '"'
