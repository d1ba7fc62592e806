import os
from collections.abc import Mapping
from typing import Literal, NamedTuple, Protocol, type_check_only

DEFAULT_FONT_SIZE: int
DEFAULT_FONT: str
DEFAULT_COLOUR: str
MIN_FONT_SIZE: int
MAX_FONT_SIZE: int
FONTS: dict[str, tuple[str, str]]

@type_check_only
class _BinaryFile(Protocol):
    def write(self, data: bytes, /) -> object: ...

class MissingGlyphsWarning(UserWarning):
    """Text holds characters that its font has no glyphs for (they are drawn as boxes)."""

def layout_engine() -> Literal["raqm", "basic"]:
    """The layout that measures and draws text: ``"raqm"`` or ``"basic"``."""

class DrawnText(NamedTuple):
    """One piece of text drawn on a painter, with the arguments it was drawn with."""

    x: float
    y: float
    text: str
    font: str | None
    font_size: float | None
    font_colour: str | None

class Painter:
    """A page of ``width`` by ``height`` units that measures text with real fonts and
    records the text drawn on it."""

    width: int
    height: int
    drawn: list[DrawnText]
    fonts: dict[str, str]
    def __init__(
        self,
        width: int = 600,
        height: int = 400,
        *,
        fonts: Mapping[str, str | os.PathLike[str]] | None = None,
    ) -> None: ...
    def font_file(self, font: str | None) -> str:
        """Returns the path of the font file that ``font`` names (``DEFAULT_FONT`` for None)."""

    def get_text_dimension(
        self, text: str, font: str | None, font_size: float | None
    ) -> tuple[int, int]:
        """Returns the ``(width, height)`` that ``text`` takes up, in page units, as ints."""

    def draw_text(
        self,
        x: float,
        y: float,
        text: str,
        font: str | None,
        font_size: float | None,
        font_colour: str | None,
    ) -> None:
        """Draws ``text`` with its baseline starting at ``(x, y)``; records it in ``drawn``."""

    def to_svg(self) -> str:
        """Returns everything drawn so far as an SVG document."""

    def save_svg(self, file: str | os.PathLike[str] | _BinaryFile) -> None:
        """Writes :meth:`to_svg` (UTF-8) to ``file``: a path, or a binary file object."""

    def to_png(self, scale: float = 1) -> bytes:
        """Returns everything drawn so far rendered as a PNG image on white."""

    def save_png(self, file: str | os.PathLike[str] | _BinaryFile, scale: float = 1) -> None:
        """Writes :meth:`to_png` to ``file``: a path, or a binary file object."""

    def to_pdf(self) -> bytes:
        """Returns everything drawn so far as a one-page PDF document (``korvane[pdf]``)."""

    def save_pdf(self, file: str | os.PathLike[str] | _BinaryFile) -> None:
        """Writes :meth:`to_pdf` to ``file``: a path, or a binary file object."""

    def _repr_svg_(self) -> str: ...
    def _repr_png_(self) -> bytes: ...

class SimplePainter(Painter):
    """A :class:`Painter` that measures with a fixed rule rather than a font."""
