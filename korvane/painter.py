"""The package's drawing surfaces.

A :class:`Painter` is a page of a given size. It measures text with the advance widths and
line height of a real font file, records every piece of text drawn on it, and writes what
it holds as an SVG picture or renders it as a PNG image with the fonts that measured it.
:class:`SimplePainter` is the same page measuring with a fixed rule instead, for tests
that need exact, font-independent numbers.

Footers use only two of its methods: :meth:`Painter.get_text_dimension` to measure their
text when they are placed, and :meth:`Painter.draw_text` to draw it. Any object offering
those two methods can stand in for a painter.

Fonts
-----
``FONTS`` is the one table of named fonts: each name maps to a font file inside an
installed package, given as ``(package, path within it)``. The files come from the
``ttf-opensans`` distribution, a dependency of this package, so every machine measures
with the same font. A font of None is ``DEFAULT_FONT`` and a size of None is
``DEFAULT_FONT_SIZE``. A painter made with ``Painter(fonts={name: path})`` knows those
names too (they take precedence). Any other name is refused with ``ValueError``.

Text rules
----------
Text is one line of a ``str``. Characters that XML 1.0 cannot hold (the C0 control
characters other than tab, line feed and carriage return, lone surrogates, U+FFFE and
U+FFFF) are replaced by U+FFFD REPLACEMENT CHARACTER wherever the text is measured, drawn
or written. Tab, line feed and carriage return are kept in the SVG (whose text keeps its
whitespace, ``xml:space="preserve"``), where a viewer shows each as a space; so they are
measured and drawn as a space. There is no kerning and no shaping: a text is as wide as
the sum of its characters' advance widths.

Heavy libraries (Pillow) are imported on the first measurement or rendering, not with
this module.
"""

from __future__ import annotations

import os
from collections import namedtuple

#: Size used to measure and draw text whose font size is None.
DEFAULT_FONT_SIZE = 12
#: Name, in ``FONTS``, of the font used for text whose font is None.
DEFAULT_FONT = "Sans"
#: Fill colour used for text whose colour is None.
DEFAULT_COLOUR = "black"

#: Named fonts: name -> (package, path of the font file within the package).
FONTS = {
    "Sans": ("ttf_opensans", "ttf/OpenSans-Regular.ttf"),
    "Sans Italic": ("ttf_opensans", "ttf/OpenSans-Italic.ttf"),
    "Sans Light": ("ttf_opensans", "ttf/OpenSans-Light.ttf"),
    "Sans Light Italic": ("ttf_opensans", "ttf/OpenSans-LightItalic.ttf"),
    "Sans SemiBold": ("ttf_opensans", "ttf/OpenSans-SemiBold.ttf"),
    "Sans SemiBold Italic": ("ttf_opensans", "ttf/OpenSans-SemiBoldItalic.ttf"),
    "Sans Bold": ("ttf_opensans", "ttf/OpenSans-Bold.ttf"),
    "Sans Bold Italic": ("ttf_opensans", "ttf/OpenSans-BoldItalic.ttf"),
    "Sans ExtraBold": ("ttf_opensans", "ttf/OpenSans-ExtraBold.ttf"),
    "Sans ExtraBold Italic": ("ttf_opensans", "ttf/OpenSans-ExtraBoldItalic.ttf"),
}

# Advances and line heights are read once per font at this many pixels per em and scaled:
# exact for fonts of 2048 units per em (the default font's), within 1/4096 em otherwise.
_REFERENCE_SIZE = 2048


# A plain namedtuple (its types are in painter.pyi): typing.NamedTuple would import
# typing, which costs more than the rest of the package's import together.
class DrawnText(namedtuple("DrawnText", "x y text font font_size font_colour")):
    """One piece of text drawn on a painter, with the arguments it was drawn with."""

    __slots__ = ()


class Painter:
    """A page of ``width`` by ``height`` units that measures text with real fonts and
    records the text drawn on it.

    Positions are in page units (pixels of the PNG at scale 1) with the origin at the top
    left corner; ``y`` is the baseline of the text. Nothing is clipped to the page.
    ``fonts`` maps further font names to font files.
    """

    def __init__(
        self,
        width: int = 600,
        height: int = 400,
        *,
        fonts: dict[str, str | os.PathLike[str]] | None = None,
    ) -> None:
        for name, value in (("width", width), ("height", height)):
            if type(value) is not int:
                raise TypeError(f"{name} must be an int, not {type(value).__name__}")
            if value <= 0:
                raise ValueError(f"{name} must be positive, not {value}")
        self.width = width
        self.height = height
        #: Everything drawn so far, in drawing order.
        self.drawn: list[DrawnText] = []
        #: Font names of this painter beyond ``FONTS``, mapped to font file paths.
        self.fonts: dict[str, str] = {}
        for name, path in (fonts or {}).items():
            if not isinstance(name, str):
                raise TypeError(f"a font name must be a str, not {type(name).__name__}")
            self.fonts[name] = os.fspath(path)

    def __repr__(self) -> str:
        return f"{type(self).__name__}(width={self.width!r}, height={self.height!r})"

    def font_file(self, font: str | None) -> str:
        """Returns the path of the font file that ``font`` names (``DEFAULT_FONT`` for None).

        Raises ``TypeError`` for a font that is not a str or None, and ``ValueError`` for a
        name that neither this painter's ``fonts`` nor ``FONTS`` holds.
        """
        if font is None:
            font = DEFAULT_FONT
        elif not isinstance(font, str):
            raise TypeError(f"font must be a str or None, not {type(font).__name__}")
        path = self.fonts.get(font) or _PACKAGED.get(font)
        if path is None:
            path = _packaged_file(font, self.fonts)
        return path

    def get_text_dimension(
        self, text: str, font: str | None, font_size: float | None
    ) -> tuple[int, int]:
        """Returns the ``(width, height)`` that ``text`` takes up, in page units, as ints.

        The width is the sum of the advance widths of the characters in the font, and the
        height the font's line height (ascent plus descent), both at ``font_size`` and
        rounded to the nearest int.
        """
        if type(text) is not str:
            _check_text(text)
        if type(font_size) is not int or font_size <= 0:
            font_size = _check_size(font_size)
        try:
            face = _NAMED_FACES[font] if not self.fonts else self._load_face(font)
        except (KeyError, TypeError):
            face = self._load_face(font)
        dimension = face.dimensions.get((text, font_size))
        if dimension is None:
            dimension = face.measure(text, font_size)
        return dimension

    def _load_face(self, font: str | None) -> _Face:
        """The loaded font that ``font`` names, remembered by name where that is safe."""
        face = _face(self.font_file(font))
        if not self.fonts and type(self).font_file is Painter.font_file:
            _NAMED_FACES[font] = face
        return face

    def draw_text(
        self,
        x: float,
        y: float,
        text: str,
        font: str | None,
        font_size: float | None,
        font_colour: str | None,
    ) -> None:
        """Draws ``text`` with its baseline starting at ``(x, y)``; records it in ``drawn``.

        The arguments are checked here, so that a bad one is refused at the call that
        passes it rather than when the page is written.
        """
        if type(x) is not int or type(y) is not int:
            _check_position(x, y)
        if type(text) is not str:
            _check_text(text)
        if font is not None and (type(font) is not str or font not in FONTS):
            self.font_file(font)
        if font_size is not None and (type(font_size) is not int or font_size <= 0):
            _check_size(font_size)
        if font_colour is not None and font_colour not in _COLOURS:
            _check_colour(font_colour)
        self.drawn.append(DrawnText(x, y, text, font, font_size, font_colour))

    def to_svg(self) -> str:
        """Returns everything drawn so far as an SVG document.

        Each drawn item becomes one ``<text>`` element at its position, in drawing order,
        that keeps its whitespace. Its font is written as the family, weight and style
        that the font file names.
        """
        lines = [
            '<?xml version="1.0" encoding="UTF-8"?>',
            f'<svg xmlns="http://www.w3.org/2000/svg" width={_attr(self.width)}'
            f" height={_attr(self.height)} viewBox={_attr(f'0 0 {self.width} {self.height}')}>",
        ]
        for item in self.drawn:
            size = DEFAULT_FONT_SIZE if item.font_size is None else item.font_size
            colour = DEFAULT_COLOUR if item.font_colour is None else item.font_colour
            font = "".join(f" {key}={_attr(value)}" for key, value in self._svg_font(item.font))
            lines.append(
                f"  <text x={_attr(item.x)} y={_attr(item.y)}{font} font-size={_attr(size)}"
                f' fill={_attr(colour)} xml:space="preserve">{_text(item.text)}</text>'
            )
        lines.append("</svg>")
        return "\n".join(lines) + "\n"

    def save_svg(self, path: str | os.PathLike[str]) -> None:
        """Writes :meth:`to_svg` to the file ``path`` (UTF-8)."""
        with open(path, "w", encoding="utf-8") as file:
            file.write(self.to_svg())

    def to_png(self, scale: float = 1) -> bytes:
        """Returns everything drawn so far rendered as a PNG image on white.

        The image is ``width * scale`` by ``height * scale`` pixels (rounded). Each
        character is drawn with the font that measured it, where the sum of the advance
        widths before it puts it, so the text takes up the width that was measured.
        """
        if isinstance(scale, bool) or not isinstance(scale, int | float):
            raise TypeError(f"scale must be an int or a float, not {type(scale).__name__}")
        if not 0 < scale < float("inf"):
            raise ValueError(f"scale must be positive and finite, not {scale}")
        from io import BytesIO

        from PIL import Image, ImageDraw

        size = (max(1, round(self.width * scale)), max(1, round(self.height * scale)))
        image = Image.new("RGB", size, "white")
        draw = ImageDraw.Draw(image)
        for item in self.drawn:
            face = _face(self.font_file(item.font))
            font_size = DEFAULT_FONT_SIZE if item.font_size is None else item.font_size
            pixels = font_size * scale
            font = face.sized(pixels)
            colour = _COLOURS.get(item.font_colour or DEFAULT_COLOUR) or _check_colour(
                item.font_colour or DEFAULT_COLOUR
            )
            x, y, ratio = item.x * scale, item.y * scale, pixels / _REFERENCE_SIZE
            width = face.fill(item.text) * ratio
            # Text wholly off the page is left out (its ink lies within a few ems of its
            # measured box), which keeps far-off positions away from the rasteriser.
            if not (-width - 2 * pixels < x < size[0] + 2 * pixels):
                continue
            if not (-2 * pixels < y < size[1] + 2 * pixels):
                continue
            pen = 0.0
            for char in item.text:
                shown = _shown(char)
                if not shown.isspace():
                    draw.text((x + pen * ratio, y), shown, font=font, fill=colour, anchor="ls")
                pen += face.advances[char]
        buffer = BytesIO()
        image.save(buffer, "PNG")
        return buffer.getvalue()

    def save_png(self, path: str | os.PathLike[str], scale: float = 1) -> None:
        """Writes :meth:`to_png` to the file ``path``."""
        data = self.to_png(scale)
        with open(path, "wb") as file:
            file.write(data)

    def _repr_svg_(self) -> str:
        """The page as SVG, for Jupyter and IPython."""
        return self.to_svg()

    def _repr_png_(self) -> bytes:
        """The page as PNG, for Jupyter and IPython."""
        return self.to_png()

    def _svg_font(self, font: str | None) -> list[tuple[str, str]]:
        """The SVG attributes of ``font``: the family, weight and style of its file."""
        face = _face(self.font_file(font))
        attributes = [("font-family", face.css_family)]
        if face.weight != 400:
            attributes.append(("font-weight", str(face.weight)))
        if face.italic:
            attributes.append(("font-style", "italic"))
        return attributes


class SimplePainter(Painter):
    """A :class:`Painter` that measures with a fixed rule rather than a font.

    Every character is taken to be 0.6 times the font size wide and a line 1.2 times the
    font size high. Any font name is accepted; the SVG names it as given
    (``sans-serif`` for None), and the PNG draws all text in ``DEFAULT_FONT``.
    """

    def font_file(self, font: str | None) -> str:
        """Returns the path of ``DEFAULT_FONT``'s file, whatever str or None ``font`` is."""
        if font is not None and not isinstance(font, str):
            raise TypeError(f"font must be a str or None, not {type(font).__name__}")
        return super().font_file(None)

    def get_text_dimension(
        self, text: str, font: str | None, font_size: float | None
    ) -> tuple[int, int]:
        """Returns ``(round(0.6 * size * len(text)), round(1.2 * size))``, where ``size`` is
        ``font_size``, or ``DEFAULT_FONT_SIZE`` (12) when it is None."""
        if type(text) is not str:
            _check_text(text)
        if font is not None and type(font) is not str:
            self.font_file(font)
        if type(font_size) is not int or font_size <= 0:
            font_size = _check_size(font_size)
        return round(0.6 * font_size * len(text)), round(1.2 * font_size)

    def _svg_font(self, font: str | None) -> list[tuple[str, str]]:
        return [("font-family", "sans-serif" if font is None else font)]


# ---------------------------------------------------------------------------
# Checks


def _check_text(text: object) -> None:
    if not isinstance(text, str):
        raise TypeError(f"text must be a str, not {type(text).__name__}")


def _check_position(x: object, y: object) -> None:
    for name, value in (("x", x), ("y", y)):
        if isinstance(value, bool) or not isinstance(value, int | float):
            raise TypeError(f"{name} must be an int or a float, not {type(value).__name__}")
        if not -float("inf") < value < float("inf"):
            raise ValueError(f"{name} must be finite, not {value!r}")


def _check_size(font_size: object) -> float:
    """The size that ``font_size`` stands for, or ``TypeError``/``ValueError``."""
    if font_size is None:
        return DEFAULT_FONT_SIZE
    if isinstance(font_size, bool) or not isinstance(font_size, int | float):
        raise TypeError(
            f"font_size must be an int, a float or None, not {type(font_size).__name__}"
        )
    if not 0 < font_size < float("inf"):
        raise ValueError(f"font_size must be positive and finite, not {font_size!r}")
    return font_size


# Colours already checked, as the RGB(A) tuple Pillow makes of them.
_COLOURS: dict[str, tuple[int, ...]] = {}


def _check_colour(colour: object) -> tuple[int, ...]:
    """Pillow's RGB(A) tuple for the colour name or ``#`` code ``colour``."""
    if not isinstance(colour, str):
        raise TypeError(f"font_colour must be a str or None, not {type(colour).__name__}")
    from PIL import ImageColor

    try:
        rgb = ImageColor.getrgb(colour)
    except ValueError:
        raise ValueError(f"unknown colour {colour!r}") from None
    _COLOURS[colour] = rgb
    return rgb


# ---------------------------------------------------------------------------
# Fonts

# Paths of the named fonts found so far.
_PACKAGED: dict[str, str] = {}


def _packaged_file(font: str, extra: dict[str, str]) -> str:
    """The path of the file that ``FONTS`` gives for ``font``, found in its package."""
    if font not in FONTS:
        known = ", ".join(repr(name) for name in [*extra, *FONTS])
        raise ValueError(f"unknown font {font!r}; known fonts: {known}")
    import importlib.util

    package, relative = FONTS[font]
    spec = importlib.util.find_spec(package)
    if spec is None or not spec.submodule_search_locations:
        raise FileNotFoundError(f"font {font!r} needs the package {package!r}, not installed")
    path = os.path.join(next(iter(spec.submodule_search_locations)), relative)
    _PACKAGED[font] = path
    return path


class _Face:
    """One font file: its advance widths and line height at ``_REFERENCE_SIZE``."""

    # The weights that a font's style name may give, by the word that names each.
    WEIGHTS = {"thin": 100, "extralight": 200, "light": 300, "medium": 500}
    WEIGHTS |= {"semibold": 600, "bold": 700, "extrabold": 800, "black": 900}

    def __init__(self, path: str) -> None:
        from PIL import ImageFont

        self.path = path
        self.font = ImageFont.truetype(path, _REFERENCE_SIZE, layout_engine=ImageFont.Layout.BASIC)
        ascent, descent = self.font.getmetrics()
        self.line = ascent + descent
        #: Advance width of each character met so far, at the reference size.
        self.advances: dict[str, float] = {}
        #: Dimensions measured so far, by text and size.
        self.dimensions: dict[tuple[str, float], tuple[int, int]] = {}
        self.sizes: dict[float, ImageFont.FreeTypeFont] = {}
        family, style = self.font.getname()
        self.css_family = _css_string(family or "sans-serif")
        words = (style or "").lower().split()
        self.weight = next((self.WEIGHTS[w] for w in words if w in self.WEIGHTS), 400)
        self.italic = "italic" in words or "oblique" in words

    def measure(self, text: str, size: float) -> tuple[int, int]:
        """The dimension of ``text`` at ``size``, worked out and remembered."""
        try:
            units = sum(map(self.advances.__getitem__, text))
        except KeyError:
            units = self.fill(text)
        ratio = size / _REFERENCE_SIZE
        dimension = round(units * ratio), round(self.line * ratio)
        if len(self.dimensions) >= 4096:  # footers measure few texts, often
            self.dimensions.clear()
        self.dimensions[(text, size)] = dimension
        return dimension

    def fill(self, text: str) -> float:
        """Learns the advance of each character of ``text``; returns the sum of them."""
        advances = self.advances
        for char in set(text).difference(advances):
            advances[char] = self.font.getlength(_shown(char))
        return sum(map(advances.__getitem__, text))

    def sized(self, size: float) -> object:
        """The font at ``size`` pixels per em, for drawing."""
        font = self.sizes.get(size)
        if font is None:
            font = self.sizes[size] = self.font.font_variant(size=size)
        return font


# Fonts loaded so far, by path, and by name for painters that add no names of their own.
_FACES: dict[str, _Face] = {}
_NAMED_FACES: dict[str | None, _Face] = {}


def _face(path: str) -> _Face:
    face = _FACES.get(path)
    if face is None:
        face = _FACES[path] = _Face(path)
    return face


# ---------------------------------------------------------------------------
# Text as XML

_SPACES = {"\t": " ", "\n": " ", "\r": " "}


def _shown(char: str) -> str:
    """The character drawn and measured for ``char`` (see the module's text rules)."""
    if char.isprintable():
        return char
    return _SPACES.get(char) or _xml_safe(char)


def _xml_safe(text: str) -> str:
    """``text`` with each character that XML cannot hold replaced by U+FFFD."""
    if text.isprintable():
        return text
    import re

    return re.sub("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]", "\ufffd", text)


# Written out here rather than taken from xml.sax.saxutils, whose import pulls in
# urllib, http and email: far more than drawing a footer should cost.
def _escape(text: str) -> str:
    """``text`` as XML character data."""
    text = _xml_safe(text)
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _text(value: object) -> str:
    """``value`` as the content of an element; a carriage return survives parsing."""
    return _escape(str(value)).replace("\r", "&#13;")


def _attr(value: object) -> str:
    """``value`` as a double-quoted, escaped XML attribute value."""
    text = _escape(str(value)).replace('"', "&quot;")
    return '"' + text.replace("\n", "&#10;").replace("\r", "&#13;").replace("\t", "&#9;") + '"'


def _css_string(name: str) -> str:
    """``name`` as a quoted CSS string (one font family)."""
    escaped = "".join(c if c.isalnum() or c in " -_." else f"\\{ord(c):x} " for c in name)
    return f"'{escaped}'"
