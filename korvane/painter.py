"""The package's drawing surfaces.

A :class:`Painter` is a page of a given size. It lays out and measures text with a real
font file, records every piece of text drawn on it, and writes what it holds as an SVG
picture, a PNG image or a PDF page, each drawn from the same layout.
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

Layout
------
Text is laid out as a whole string by Pillow's complex layout (kerning, ligatures,
bidirectional text) where Pillow has it (:func:`layout_engine` says ``"raqm"``), and by
its basic layout otherwise (each character's advance width, and the font's own kerning
pairs). The width measured is the width drawn, in the PNG, the SVG and the PDF alike.
Characters that the font has no glyph for are drawn as its missing-glyph box; the first
time a font meets each such character, a :class:`MissingGlyphsWarning` names it.

Text rules
----------
Text is one line of a ``str``. Characters that XML 1.0 cannot hold (the C0 control
characters other than tab, line feed and carriage return, lone surrogates, U+FFFE and
U+FFFF) are replaced by U+FFFD REPLACEMENT CHARACTER wherever the text is measured, drawn
or written. Tab, line feed and carriage return are measured and drawn as a space; the
SVG's text keeps them (``xml:space="preserve"``), where a viewer shows each as a space.

Output
------
The SVG carries each text as the outlines of its glyphs (so that it looks the same in
every viewer, whatever fonts it has), with the text itself laid over them, invisible, so
that it can be selected and searched. The PDF (``save_pdf``, with the optional
``korvane[pdf]`` extra) embeds the fonts it uses. A save builds the whole file in memory,
writes it to a temporary file beside the target and renames that into place: a save that
fails leaves the file as it was.

Heavy libraries (Pillow, fontTools, fpdf2) are imported on first use, not with this
module.
"""

from __future__ import annotations

import errno
import os
from collections import namedtuple

#: Size used to measure and draw text whose font size is None.
DEFAULT_FONT_SIZE = 12
#: Name, in ``FONTS``, of the font used for text whose font is None.
DEFAULT_FONT = "Sans"
#: Fill colour used for text whose colour is None.
DEFAULT_COLOUR = "black"
#: Smallest and largest font sizes that a painter measures and draws.
MIN_FONT_SIZE = 1
MAX_FONT_SIZE = 1000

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

# Text is laid out once per font at this many pixels per em and scaled: at this size the
# layout's rounding to 1/64 pixel is below 1/100,000 em.
_REFERENCE_SIZE = 2048
# The largest text, in pixels per em, that the PNG renders (far larger than any page).
_MAX_PIXELS = 8192


class MissingGlyphsWarning(UserWarning):
    """Text holds characters that its font has no glyphs for (they are drawn as boxes)."""


# A plain namedtuple (its types are in painter.pyi): typing.NamedTuple would import
# typing, which costs more than the rest of the package's import together.
class DrawnText(namedtuple("DrawnText", "x y text font font_size font_colour")):
    """One piece of text drawn on a painter, with the arguments it was drawn with."""

    __slots__ = ()


# Which of Pillow's layouts lays text out: "raqm" or "basic", chosen on first use.
_ENGINE: str | None = None


def layout_engine() -> str:
    """The layout that measures and draws text: ``"raqm"``, Pillow's complex layout
    (kerning, shaping, bidirectional text), where Pillow has it; else ``"basic"``."""
    global _ENGINE
    if _ENGINE is None:
        from PIL import features

        _ENGINE = "raqm" if features.check("raqm") else "basic"
    return _ENGINE


class Painter:
    """A page of ``width`` by ``height`` units that measures text with real fonts and
    records the text drawn on it.

    Positions are in page units (pixels of the PNG at scale 1, points of the PDF) with the
    origin at the top left corner; ``y`` is the baseline of the text. Nothing is clipped
    to the page. ``fonts`` maps further font names to font files.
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
            path = os.fspath(path)
            if not isinstance(path, str):
                raise TypeError(f"the font file of {name!r} must be a str path, not bytes")
            if not os.path.isfile(path):
                raise FileNotFoundError(errno.ENOENT, f"no font file for {name!r}", path)
            self.fonts[name] = path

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

        The width is the advance of the whole text as the layout sets it (see
        :func:`layout_engine`), and the height the font's line height (ascent plus
        descent), both at ``font_size`` and rounded to the nearest int.
        """
        if type(text) is not str:
            _check_text(text)
        if type(font_size) is not int or not MIN_FONT_SIZE <= font_size <= MAX_FONT_SIZE:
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

        The arguments are checked here (the font's file is read, and the text laid out in
        it), so that a bad one is refused at the call that passes it rather than when the
        page is written.
        """
        if type(x) is not int or type(y) is not int:
            _check_position(x, y)
        if type(text) is not str:
            _check_text(text)
        if font_size is not None and (
            type(font_size) is not int or not MIN_FONT_SIZE <= font_size <= MAX_FONT_SIZE
        ):
            _check_size(font_size)
        if font_colour is not None and font_colour not in _COLOURS:
            _check_colour(font_colour)
        try:
            face = _NAMED_FACES[font] if not self.fonts else self._load_face(font)
        except (KeyError, TypeError):
            face = self._load_face(font)
        if text not in face.widths:
            face.width(text)
        self.drawn.append(DrawnText(x, y, text, font, font_size, font_colour))

    # -- SVG ------------------------------------------------------------------------

    def to_svg(self) -> str:
        """Returns everything drawn so far as an SVG document.

        Each drawn item becomes, in drawing order, the outlines of its glyphs in its
        colour (one ``<use>`` of the text's outlines, kept once in ``<defs>``), and a
        ``<text>`` element at its position that keeps its whitespace, invisible and
        stretched to the width measured, so that the text can be selected and searched.
        """
        document = _SvgDocument()
        body = [self._svg_item(item, document) for item in self.drawn]
        head = [
            '<?xml version="1.0" encoding="UTF-8"?>',
            '<svg xmlns="http://www.w3.org/2000/svg"'
            ' xmlns:xlink="http://www.w3.org/1999/xlink"'
            f" width={_attr(self.width)} height={_attr(self.height)}"
            f" viewBox={_attr(f'0 0 {self.width} {self.height}')}>",
        ]
        if document.defs:
            head += ["<defs>", *document.defs, "</defs>"]
        return "\n".join([*head, *body, "</svg>"]) + "\n"

    def _svg_item(self, item: DrawnText, document: _SvgDocument) -> str:
        """The SVG of one drawn item: its outlines and its invisible text."""
        face = document.faces.get(item.font)
        if face is None:
            face = document.faces[item.font] = _face(self.font_file(item.font))
        size = DEFAULT_FONT_SIZE if item.font_size is None else item.font_size
        hex_colour = _colour(item.font_colour)[1]
        text = _text(item.text)
        font = document.fonts.get(item.font)
        if font is None:
            font = document.fonts[item.font] = "".join(
                f" {key}={_attr(value)}" for key, value in self._svg_font(item.font)
            )
        width = face.width(item.text) * size / _REFERENCE_SIZE
        stretch = f' textLength="{_number(width)}" lengthAdjust="spacingAndGlyphs"'
        element = (
            f"<text x={_attr(item.x)} y={_attr(item.y)}{font} font-size={_attr(size)}"
            f'{stretch if width else ""} fill="{hex_colour}" fill-opacity="0"'
            f' xml:space="preserve">{text}</text>'
        )
        run = document.run(face, item.text)
        if run is None:
            return element
        scale = repr(size / face.outlines().upem)
        return (
            f'<use xlink:href="#{run}" transform="translate({_number(item.x)} '
            f'{_number(item.y)}) scale({scale})" fill="{hex_colour}"/>\n{element}'
        )

    def save_svg(self, file: object) -> None:
        """Writes :meth:`to_svg` (UTF-8) to ``file``: a path, or a binary file object.

        A path is written whole or not at all: the document is built first, written to a
        temporary file beside it and renamed into place, so that a failure leaves the file
        as it was.
        """
        _save(file, lambda: self.to_svg().encode("utf-8"), "SVG")

    # -- PNG ------------------------------------------------------------------------

    def to_png(self, scale: float = 1) -> bytes:
        """Returns everything drawn so far rendered as a PNG image on white.

        The image is ``width * scale`` by ``height * scale`` pixels (rounded). Each text
        is drawn whole, by the layout that measured it, with the font that measured it.
        """
        if isinstance(scale, bool) or not isinstance(scale, int | float):
            raise TypeError(f"scale must be an int or a float, not {type(scale).__name__}")
        if not 0 < scale < float("inf"):
            raise ValueError(f"scale must be positive and finite, not {scale}")
        from io import BytesIO

        from PIL import Image, ImageDraw

        size = (max(1, round(self.width * scale)), max(1, round(self.height * scale)))
        image = Image.new("RGB", size, "white")
        # The drawing core that ImageDraw.text draws each text's mask with.
        core = ImageDraw.Draw(image).draw
        faces: dict[str | None, _Face] = {}
        inks: dict[str | None, int] = {}
        masks: dict[tuple[object, str, float, float], tuple[object, tuple[int, int]]] = {}
        raqm = layout_engine() == "raqm"
        for item in self.drawn:
            face = faces.get(item.font)
            if face is None:
                face = faces[item.font] = _face(self.font_file(item.font))
            font_size = DEFAULT_FONT_SIZE if item.font_size is None else item.font_size
            pixels = font_size * scale
            if pixels > _MAX_PIXELS:
                raise ValueError(
                    f"font_size {font_size} at scale {scale} is {pixels:g} pixels per em;"
                    f" the PNG renders at most {_MAX_PIXELS}"
                )
            x, y, ratio = item.x * scale, item.y * scale, pixels / _REFERENCE_SIZE
            width = face.width(item.text) * ratio
            # Text wholly off the page is left out (its ink lies within a few ems of its
            # measured box), which keeps far-off positions away from the rasteriser.
            if not (-width - 2 * pixels < x < size[0] + 2 * pixels):
                continue
            if not (-2 * pixels < y < size[1] + 2 * pixels):
                continue
            shown = _shown_text(item.text)
            if not shown or shown.isspace():
                continue
            ink = inks.get(item.font_colour)
            if ink is None:
                ink = inks[item.font_colour] = core.draw_ink(_colour(item.font_colour)[0])
            font = face.sized(pixels)
            if len(masks) > 4096:
                masks.clear()
            if raqm:
                for piece, pen in face.pieces(item.text):
                    _blit(core, font, piece, x + pen * ratio, y, ink, masks)
            else:
                # The basic layout rounds each advance to whole pixels at small sizes:
                # characters go where the measurement put them instead.
                for char, pen in zip(shown, face.positions(item.text), strict=True):
                    if not char.isspace():
                        _blit(core, font, char, x + pen * ratio, y, ink, masks)
        buffer = BytesIO()
        image.save(buffer, "PNG")
        return buffer.getvalue()

    def save_png(self, file: object, scale: float = 1) -> None:
        """Writes :meth:`to_png` to ``file``: a path (whole or not at all, as
        :meth:`save_svg` writes it), or a binary file object."""
        _save(file, lambda: self.to_png(scale), "PNG")

    # -- PDF ------------------------------------------------------------------------

    def to_pdf(self) -> bytes:
        """Returns everything drawn so far as a one-page PDF document.

        The page is ``width`` by ``height`` points; each text is real text, selectable
        and searchable, in its font, which the document embeds (the glyphs it uses). It
        needs fpdf2, which the optional extra ``korvane[pdf]`` installs.
        """
        try:
            from fpdf import FPDF
        except ImportError:
            raise ModuleNotFoundError(
                "PDF output needs fpdf2, which the optional extra korvane[pdf] installs:"
                " pip install 'korvane[pdf]'",
                name="fpdf",
            ) from None
        import logging

        pdf = FPDF(unit="pt", format=(self.width, self.height))
        pdf.set_auto_page_break(False)
        pdf.set_margin(0)
        pdf.set_creator("korvane")
        pdf.add_page()
        families: dict[str, str] = {}
        font_now: tuple[str, float] | None = None
        colour_now: tuple[int, ...] | None = None
        for item in self.drawn:
            path = self.font_file(item.font)
            family = families.get(path)
            if family is None:
                family = families[path] = f"F{len(families)}"
                try:
                    pdf.add_font(family, fname=path)
                except Exception as error:
                    raise _font_error(path, error) from error
            size = DEFAULT_FONT_SIZE if item.font_size is None else item.font_size
            if font_now != (family, size):
                pdf.set_font(family, size=size)
                font_now = (family, size)
            rgb = _colour(item.font_colour)[0]
            if rgb != colour_now:
                pdf.set_text_color(*rgb)
                colour_now = rgb
            shown = _shown_text(item.text)
            if shown:
                pdf.text(item.x, item.y, shown)
        # Missing glyphs were reported when the text was drawn.
        logger = logging.getLogger("fpdf.output")
        quiet = _NoMissingGlyphs()
        logger.addFilter(quiet)
        try:
            return bytes(pdf.output())
        finally:
            logger.removeFilter(quiet)

    def save_pdf(self, file: object) -> None:
        """Writes :meth:`to_pdf` to ``file``: a path (whole or not at all, as
        :meth:`save_svg` writes it), or a binary file object."""
        _save(file, self.to_pdf, "PDF")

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
    font size high. Any font name is accepted; the SVG writes each text as a visible
    ``<text>`` in the font named as given (``sans-serif`` for None), and the PNG and PDF
    draw all text in ``DEFAULT_FONT``.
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
        if type(font_size) is not int or not MIN_FONT_SIZE <= font_size <= MAX_FONT_SIZE:
            font_size = _check_size(font_size)
        return round(0.6 * font_size * len(text)), round(1.2 * font_size)

    def _svg_item(self, item: DrawnText, document: _SvgDocument) -> str:
        size = DEFAULT_FONT_SIZE if item.font_size is None else item.font_size
        family = "sans-serif" if item.font is None else item.font
        return (
            f"<text x={_attr(item.x)} y={_attr(item.y)} font-family={_attr(family)}"
            f' font-size={_attr(size)} fill="{_colour(item.font_colour)[1]}"'
            f' xml:space="preserve">{_text(item.text)}</text>'
        )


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
    if not MIN_FONT_SIZE <= font_size <= MAX_FONT_SIZE:
        raise ValueError(
            f"font_size must be from {MIN_FONT_SIZE} to {MAX_FONT_SIZE}, not {font_size!r}"
        )
    return font_size


# Colours already checked: each as the RGB tuple the PNG draws with and its #rrggbb code.
_COLOURS: dict[str | None, tuple[tuple[int, int, int], str]] = {None: ((0, 0, 0), "#000000")}


def _check_colour(colour: object) -> tuple[tuple[int, int, int], str]:
    """The RGB tuple and ``#rrggbb`` code of the colour ``colour`` (any colour Pillow
    knows: a name, ``#rgb``, ``#rrggbb``, ``rgb()``, ``hsl()``, ``hsv()``). An alpha
    channel is left out, as the PNG, drawn on opaque white, leaves it out."""
    if not isinstance(colour, str):
        raise TypeError(f"font_colour must be a str or None, not {type(colour).__name__}")
    from PIL import ImageColor

    try:
        rgba = ImageColor.getrgb(colour)
    except ValueError:
        raise ValueError(f"unknown colour {colour!r}") from None
    rgb = (rgba[0], rgba[1], rgba[2])
    entry = _COLOURS[colour] = (rgb, "#{:02x}{:02x}{:02x}".format(*rgb))
    return entry


def _colour(colour: str | None) -> tuple[tuple[int, int, int], str]:
    """The RGB tuple and ``#rrggbb`` code of ``colour`` (``DEFAULT_COLOUR`` for None)."""
    entry = _COLOURS.get(colour)
    if entry is None:
        entry = _check_colour(colour)
    return entry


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


def _font_error(path: str, error: Exception) -> OSError:
    """The error for a font file that cannot be read, naming the file."""
    if not os.path.exists(path):
        return FileNotFoundError(errno.ENOENT, "no such font file", path)
    return OSError(f"cannot read the font file {path!r}: {error}")


class _Outlines:
    """What the SVG needs of a font file: its glyphs by character, and their outlines."""

    def __init__(self, path: str) -> None:
        from fontTools.ttLib import TTFont

        try:
            self.font = TTFont(path, lazy=True)
            self.cmap: dict[int, str] = self.font.getBestCmap() or {}
            self.glyphs = self.font.getGlyphSet()
        except Exception as error:
            raise _font_error(path, error) from error
        self.upem: int = self.font["head"].unitsPerEm
        self.notdef: str = self.font.getGlyphOrder()[0]
        self.paths: dict[str, str] = {}

    def path(self, name: str) -> str:
        """The outline of the glyph ``name`` as SVG path data, in font units, y down."""
        data = self.paths.get(name)
        if data is None:
            from fontTools.pens.svgPathPen import SVGPathPen
            from fontTools.pens.transformPen import TransformPen

            pen = SVGPathPen(self.glyphs)
            self.glyphs[name].draw(TransformPen(pen, (1, 0, 0, -1, 0, 0)))
            data = self.paths[name] = pen.getCommands()
        return data


class _Face:
    """One font file laid out at ``_REFERENCE_SIZE``: widths of texts, line height."""

    # The weights that a font's style name may give, by the word that names each.
    WEIGHTS = {"thin": 100, "extralight": 200, "light": 300, "medium": 500}
    WEIGHTS |= {"semibold": 600, "bold": 700, "extrabold": 800, "black": 900}

    def __init__(self, path: str) -> None:
        from PIL import ImageFont

        self.path = path
        engine = ImageFont.Layout.RAQM if layout_engine() == "raqm" else ImageFont.Layout.BASIC
        try:
            self.font = ImageFont.truetype(path, _REFERENCE_SIZE, layout_engine=engine)
        except OSError as error:
            raise _font_error(path, error) from None
        ascent, descent = self.font.getmetrics()
        self.line = ascent + descent
        #: Width of each text laid out so far, at the reference size.
        self.widths: dict[str, float] = {}
        #: Dimensions measured so far, by text and size.
        self.dimensions: dict[tuple[str, float], tuple[int, int]] = {}
        self.sizes: dict[float, ImageFont.FreeTypeFont] = {}
        self.advances: dict[str, float] = {}
        self.pens: dict[str, list[float]] = {}
        self.words: dict[str, list[tuple[str, float]]] = {}
        self._outlines: _Outlines | None = None
        # Characters known to have a glyph, or already reported as lacking one.
        self.seen: set[str] = set()
        family, style = self.font.getname()
        self.family = family or os.path.basename(path)
        self.css_family = _css_string(family or "sans-serif")
        words = (style or "").lower().split()
        self.weight = next((self.WEIGHTS[w] for w in words if w in self.WEIGHTS), 400)
        self.italic = "italic" in words or "oblique" in words

    def width(self, text: str) -> float:
        """The advance of ``text`` laid out whole, at the reference size; remembered."""
        width = self.widths.get(text)
        if width is None:
            shown = _shown_text(text)
            if not self.seen.issuperset(shown):
                self.check_glyphs(shown)
            width = self.font.getlength(shown) if shown else 0.0
            if len(self.widths) >= 8192:  # footers lay out few texts, often
                self.widths.clear()
                self.pens.clear()
            self.widths[text] = width
        return width

    def measure(self, text: str, size: float) -> tuple[int, int]:
        """The dimension of ``text`` at ``size``, worked out and remembered."""
        ratio = size / _REFERENCE_SIZE
        dimension = round(self.width(text) * ratio), round(self.line * ratio)
        if len(self.dimensions) >= 4096:
            self.dimensions.clear()
        self.dimensions[(text, size)] = dimension
        return dimension

    def positions(self, text: str) -> list[float]:
        """Where the layout puts each character of ``text`` (as shown), at the reference
        size: the sum of the advances before it, or, where the font kerns or shapes the
        text, where the text laid out up to it puts it."""
        pens = self.pens.get(text)
        if pens is None:
            shown = _shown_text(text)
            advances = self.advances
            for char in set(shown).difference(advances):
                advances[char] = self.font.getlength(char)
            pens = [0.0]
            for char in shown:
                pens.append(pens[-1] + advances[char])
            if abs(pens.pop() - self.width(text)) > 0.01:
                # A character starts where the text up to it ends, less its own advance
                # (a pair's kerning moves the second character of the pair).
                pens = [
                    self.font.getlength(shown[: i + 1]) - advances[char]
                    for i, char in enumerate(shown)
                ]
            self.pens[text] = pens
        return pens

    def pieces(self, text: str) -> list[tuple[str, float]]:
        """The pieces that the PNG draws ``text`` (as shown) in, each laid out whole, and
        where each starts, at the reference size: the words and their spaces where the
        text is set as the sum of its characters' advances (nothing kerned across a
        space, nothing reordered), else the whole text. Words recur far more often than
        whole texts, and each is rendered once per page."""
        pieces = self.words.get(text)
        if pieces is None:
            shown = _shown_text(text)
            pieces = [(shown, 0.0)]
            if " " in shown and not _RIGHT_TO_LEFT.search(shown):
                pens = self.positions(text)
                if abs(sum(self.advances[c] for c in shown) - self.width(text)) <= 0.01:
                    pieces = []
                    start = 0
                    for word in shown.split(" "):
                        if word:
                            pieces.append((word, pens[start]))
                        start += len(word) + 1
            if len(self.words) >= 8192:
                self.words.clear()
            self.words[text] = pieces
        return pieces

    def check_glyphs(self, shown: str) -> None:
        """Warns, once per character, of the characters of ``shown`` that the font lacks."""
        cmap = self.outlines().cmap
        missing = []
        for char in sorted(set(shown).difference(self.seen)):
            self.seen.add(char)
            if ord(char) in cmap or _ignorable(char):
                continue
            missing.append(char)
        if missing:
            import warnings

            named = ", ".join(f"{char!r} (U+{ord(char):04X})" for char in missing)
            warnings.warn(
                f"the font {self.family!r} ({self.path}) has no glyphs for {named};"
                " they are drawn as its missing-glyph box",
                MissingGlyphsWarning,
                stacklevel=2,
                skip_file_prefixes=(os.path.dirname(__file__),),
            )

    def outlines(self) -> _Outlines:
        if self._outlines is None:
            self._outlines = _Outlines(self.path)
        return self._outlines

    def sized(self, size: float) -> object:
        """The font at ``size`` pixels per em, for drawing."""
        font = self.sizes.get(size)
        if font is None:
            font = self.sizes[size] = self.font.font_variant(size=size)
        return font


def _ignorable(char: str) -> bool:
    """Whether ``char`` draws nothing of its own where the font lacks it: a format
    character (a joiner, a direction mark) or a variation selector."""
    import unicodedata

    code = ord(char)
    if 0xFE00 <= code <= 0xFE0F or 0xE0100 <= code <= 0xE01EF:
        return True
    return unicodedata.category(char) == "Cf"


# Fonts loaded so far, by path, and by name for painters that add no names of their own.
_FACES: dict[str, _Face] = {}
_NAMED_FACES: dict[str | None, _Face] = {}


def _face(path: str) -> _Face:
    face = _FACES.get(path)
    if face is None:
        face = _FACES[path] = _Face(path)
    return face


class _RightToLeft:
    """Finds a character written right to left (of the Hebrew, Arabic, Syriac, Thaana,
    N'Ko and other such blocks, their presentation forms, or a direction control); the
    pattern is compiled on first use."""

    pattern = None

    def search(self, text: str) -> object:
        if text.isascii():
            return None
        if self.pattern is None:
            import re

            self.pattern = re.compile(
                "[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff\u200e\u200f"
                "\u202a-\u202e\u2066-\u2069\U00010800-\U00010fff\U0001e800-\U0001efff]"
            )
        return self.pattern.search(text)


_RIGHT_TO_LEFT = _RightToLeft()


def _blit(
    core: object,
    font: object,
    text: str,
    x: float,
    y: float,
    ink: int,
    masks: dict[tuple[object, str, float, float], tuple[object, tuple[int, int]]],
) -> None:
    """Draws ``text`` with its baseline starting at pixel ``(x, y)``, as ImageDraw.text
    draws it, with the mask of a text drawn at the same fraction of a pixel reused."""
    # To the nearest 1/16 pixel, so that a word recurs at few fractions of a pixel.
    x, y = round(x * 16) / 16, round(y * 16) / 16
    left, top = int(x), int(y)
    key = (font, text, x - left, y - top)
    entry = masks.get(key)
    if entry is None:
        entry = masks[key] = font.getmask2(  # type: ignore[attr-defined]
            text, "L", anchor="ls", start=(x - left, y - top)
        )
    mask, (dx, dy) = entry
    core.draw_bitmap((left + dx, top + dy), mask, ink)  # type: ignore[attr-defined]


class _SvgDocument:
    """What one SVG document has gathered: its definitions, and the fonts it uses."""

    def __init__(self) -> None:
        self.defs: list[str] = []
        self.faces: dict[str | None, _Face] = {}
        self.fonts: dict[str | None, str] = {}
        self.glyphs: dict[tuple[str, str], str] = {}
        self.runs: dict[tuple[str, str], str | None] = {}

    def run(self, face: _Face, text: str) -> str | None:
        """The id of the definition of ``text``'s outlines in ``face`` at one unit per
        font unit (None for a text with no ink)."""
        key = (face.path, text)
        if key in self.runs:
            return self.runs[key]
        outlines = face.outlines()
        units = outlines.upem / _REFERENCE_SIZE
        uses = []
        shown = _shown_text(text)
        for char, pen in zip(shown, face.positions(text), strict=True):
            if char.isspace():
                continue
            name = outlines.cmap.get(ord(char))
            if name is None:
                if _ignorable(char):
                    continue
                name = outlines.notdef
            glyph = self.glyphs.get((face.path, name))
            if glyph is None:
                data = outlines.path(name)
                glyph = f"g{len(self.glyphs)}"
                self.glyphs[(face.path, name)] = glyph
                self.defs.append(f'<path id="{glyph}" d="{data}"/>')
            x = pen * units
            place = f' x="{_number(x)}"' if x else ""
            uses.append(f'<use xlink:href="#{glyph}"{place}/>')
        run = None
        if uses:
            run = f"t{len(self.runs)}"
            self.defs.append(f'<g id="{run}">{"".join(uses)}</g>')
        self.runs[key] = run
        return run


def _number(value: float) -> str:
    """``value`` as an SVG number: an int as it is, a float to 7 significant digits."""
    if type(value) is int:
        return str(value)
    if value == int(value) and abs(value) < 1e15:
        return str(int(value))
    return f"{value:.7g}"


class _NoMissingGlyphs:
    """A logging filter that drops fpdf2's report of missing glyphs."""

    @staticmethod
    def filter(record: object) -> bool:
        return "missing the following glyphs" not in str(getattr(record, "msg", ""))


# ---------------------------------------------------------------------------
# Saving


def _save(file: object, build: object, kind: str) -> None:
    """Writes what ``build()`` returns to ``file``: a binary file object, or a path,
    replaced whole (through a temporary file beside it) or left as it was."""
    if isinstance(file, int) or not (
        isinstance(file, str | bytes | os.PathLike) or hasattr(file, "write")
    ):
        raise TypeError(
            f"file must be a path (str or os.PathLike) or a binary file object,"
            f" not {type(file).__name__}"
        )
    if not isinstance(file, str | bytes | os.PathLike):
        import io

        if isinstance(file, io.TextIOBase):
            raise TypeError(f"file must be a binary file object, not a text one ({file!r})")
        file.write(build())  # type: ignore[operator, union-attr]
        return
    path = os.fspath(file)
    shown = os.fsdecode(path)
    try:
        data = build()  # type: ignore[operator]
    except Exception as error:
        error.add_note(f"while building the {kind} for {shown!r}, which is left as it was")
        raise
    try:
        _replace(path, data)
    except OSError as error:
        reason = error.strerror or str(error)
        raise type(error)(
            error.errno, f"cannot save the {kind} ({reason}); the file is left as it was", shown
        ) from error


def _replace(path: str | bytes, data: bytes) -> None:
    """Replaces the file ``path`` with ``data``: a temporary file beside it, renamed."""
    import tempfile

    if os.path.islink(path):
        path = os.path.realpath(path)
    directory, name = os.path.split(path)
    try:
        mode = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        mode = 0o666 & ~_umask()
    fd, temporary = tempfile.mkstemp(
        prefix=b"." + os.fsencode(name) + b".", suffix=b".tmp", dir=os.fsencode(directory or ".")
    )  # bytes throughout, so that any path of the file system serves
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _umask() -> int:
    """The process's file mode creation mask, read without changing it where Linux
    tells it."""
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


# ---------------------------------------------------------------------------
# Text as XML

_SPACES = {"\t": " ", "\n": " ", "\r": " "}


def _shown(char: str) -> str:
    """The character drawn and measured for ``char`` (see the module's text rules)."""
    if char.isprintable():
        return char
    return _SPACES.get(char) or _xml_safe(char)


def _shown_text(text: str) -> str:
    """The text measured and drawn for ``text``: each character as :func:`_shown` has it."""
    if text.isprintable():
        return text
    return "".join(map(_shown, text))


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
