import os
from typing import NamedTuple

DEFAULT_FONT_SIZE: int
DEFAULT_FONT: str
DEFAULT_COLOUR: str

class DrawnText(NamedTuple):
    """One piece of text drawn on a painter, with the arguments it was drawn with."""

    x: int
    y: int
    text: object
    font: str | None
    font_size: int | None
    font_colour: str | None

class Painter:
    """A page of ``width`` by ``height`` units that records the text drawn on it."""

    width: int
    height: int
    drawn: list[DrawnText]
    def __init__(self, width: int = 600, height: int = 400) -> None: ...
    def get_text_dimension(
        self, text: object, font: str | None, font_size: int | None
    ) -> tuple[int, int]:
        """Returns the ``(width, height)`` that ``text`` takes up, as two ints."""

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

    def to_svg(self) -> str:
        """Returns everything drawn so far as an SVG document."""

    def save_svg(self, path: str | os.PathLike[str]) -> None:
        """Writes :meth:`to_svg` to the file ``path`` (UTF-8)."""
