"""The drawing surfaces: their metrics, what they record, the SVG and PNG they write."""

import io
import json
import math
import os
import pickle
import re
import xml.etree.ElementTree as ET

import pytest
from conftest import PROGRAMS, run_installed

from korvane.coordinate import Coordinate
from korvane.footer import Footer
from korvane.painter import FONTS, DrawnText, Painter, SimplePainter

SVG = "{http://www.w3.org/2000/svg}"
XLINK = "{http://www.w3.org/1999/xlink}href"
XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"


class FontFile:
    """What the font file itself says, read with fontTools rather than the painter's
    library: the advance width of each character and the line height, in font units."""

    def __init__(self, path: str):
        ttLib = pytest.importorskip("fontTools.ttLib")
        font = ttLib.TTFont(path)
        self.cmap = font.getBestCmap()
        self.metrics = font["hmtx"].metrics
        self.notdef = font.getGlyphOrder()[0]
        self.glyphs = font["glyf"]
        self.upem = font["head"].unitsPerEm
        self.line = font["hhea"].ascent - font["hhea"].descent

    def advance(self, char: str) -> int:
        return self.metrics[self.cmap.get(ord(char), self.notdef)][0]

    def bearings(self, char: str) -> tuple[int, int]:
        """The left and right side bearings of `char`'s outline."""
        name = self.cmap.get(ord(char), self.notdef)
        glyph = self.glyphs[name]
        advance, left = self.metrics[name]
        return left, advance - left - (glyph.xMax - glyph.xMin)

    def dimension(self, text: str, size: float) -> tuple[int, int]:
        units = sum(self.advance(c) for c in text)
        return round(units * size / self.upem), round(self.line * size / self.upem)


# ---------------------------------------------------------------------------
# Measuring


@pytest.mark.parametrize("font", ["Sans", "Sans Bold Italic"])
@pytest.mark.parametrize("size", [12, 30.5])
@pytest.mark.parametrize(
    "text", ["Page 1", "WWWWWWWWWW", "iiiiiiiiii", "Korvane report", "", "naïve €5 — ok"]
)
def test_widths_are_the_fonts_advance_widths(font, size, text):
    painter = Painter()
    dimension = painter.get_text_dimension(text, font, size)
    assert dimension == FontFile(painter.font_file(font)).dimension(text, size)
    assert type(dimension) is tuple and all(type(v) is int for v in dimension)


def test_default_font_and_size():
    painter = Painter()
    assert painter.font_file(None) == painter.font_file("Sans")
    assert painter.get_text_dimension("Page 1", None, None) == painter.get_text_dimension(
        "Page 1", "Sans", 12
    )
    # Proportional: the toy rule's 0.6 em per character is far off for these.
    narrow, _ = painter.get_text_dimension("iiiiiiiiii", None, 100)
    wide, _ = painter.get_text_dimension("WWWWWWWWWW", None, 100)
    assert narrow < 300 < 600 < wide


def test_named_fonts_ship_with_the_dependency():
    painter = Painter()
    for name in FONTS:
        assert os.path.isfile(painter.font_file(name)), name


def test_characters_xml_cannot_hold_measure_as_replacement_and_whitespace_as_space():
    painter = Painter()

    def width(text):
        return painter.get_text_dimension(text, None, 100)[0]

    assert width("a\x07b") == width("a\ud800b") == width("a\ufffdb")
    assert width("a\tb") == width("a\nb") == width("a\rb") == width("a b")


def test_fonts_given_to_a_painter(tmp_path):
    bold = Painter().font_file("Sans Bold")
    painter = Painter(fonts={'My "Bold"': bold, "Sans": bold})
    assert painter.get_text_dimension("Page 1", 'My "Bold"', 12) == (
        Painter().get_text_dimension("Page 1", "Sans Bold", 12)
    )
    assert painter.font_file("Sans") == bold  # a painter's own names come first
    assert painter.font_file(None) == bold  # and the default is looked up by name
    # A font file is looked for when it is given, and read when it is first used: each
    # error names the file.
    gone = tmp_path / "gone.ttf"
    with pytest.raises(FileNotFoundError, match=re.escape(str(gone))):
        Painter(fonts={"Gone": gone})
    (tmp_path / "not a font.ttf").write_bytes(b"no font here")
    broken = Painter(fonts={"Broken": tmp_path / "not a font.ttf"})
    for call in (
        lambda: broken.draw_text(1, 2, "x", "Broken", None, None),
        lambda: broken.get_text_dimension("x", "Broken", 12),
    ):
        with pytest.raises(OSError, match="cannot read the font file .*not a font.ttf"):
            call()
    assert broken.drawn == []


@pytest.mark.parametrize(
    ("text", "size", "expected"),
    [
        ("Page 1", 12, (43, 14)),
        ("Page 1", None, (43, 14)),
        ("", 10, (0, 12)),
        ("x", 2.5, (2, 3)),
    ],
)
def test_simple_metric(text, size, expected):
    dimension = SimplePainter().get_text_dimension(text, "Any font at all", size)
    assert dimension == expected
    assert type(dimension) is tuple and all(type(v) is int for v in dimension)


BAD_ARGUMENTS = {
    "text an int": ((12345, "Sans", 12), TypeError, "text must be a str, not int"),
    "text a list": ((["a"],), TypeError, "text must be a str, not list"),
    "size negative": (("x", "Sans", -1), ValueError, "font_size must be positive"),
    "size zero": (("x", "Sans", 0), ValueError, "font_size must be positive"),
    "size nan": (("x", "Sans", math.nan), ValueError, "font_size must be positive"),
    "size infinite": (("x", "Sans", math.inf), ValueError, "font_size must be positive"),
    "size a str": (("x", "Sans", "12"), TypeError, "font_size must be an int, a float or None"),
    "size a bool": (("x", "Sans", True), TypeError, "font_size must be an int, a float or None"),
    "size tiny": (("x", "Sans", 0.05), ValueError, "font_size must be from 1 to 1000, not 0.05"),
    "size huge": (("x", "Sans", 5000), ValueError, "font_size must be from 1 to 1000, not 5000"),
    "font an int": (("x", 5, 12), TypeError, "font must be a str or None, not int"),
    "font unknown": (("x", "Mono", 12), ValueError, "unknown font 'Mono'; known fonts: 'Sans'"),
}


@pytest.mark.parametrize(("args", "error", "message"), BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS)
def test_bad_arguments_are_refused(args, error, message):
    if len(args) == 1:
        args = (*args, "Sans", 12)
    painter = Painter()
    with pytest.raises(error, match="^" + re.escape(message)):
        painter.get_text_dimension(*args)
    with pytest.raises(error, match="^" + re.escape(message)):
        painter.draw_text(1, 2, *args, None)
    if "unknown" not in message:  # the simple metric takes any font name
        with pytest.raises(error, match="^" + re.escape(message)):
            SimplePainter().get_text_dimension(*args)
    assert painter.drawn == []


@pytest.mark.parametrize(
    ("x", "y", "colour", "error", "message"),
    [
        (1.5, "2", None, TypeError, "y must be an int or a float, not str"),
        (True, 2, None, TypeError, "x must be an int or a float, not bool"),
        (math.nan, 2, None, ValueError, "x must be finite"),
        (1, -math.inf, None, ValueError, "y must be finite"),
        (1, 2, "no such colour", ValueError, "unknown colour 'no such colour'"),
        (1, 2, 0xFF0000, TypeError, "font_colour must be a str or None, not int"),
    ],
)
def test_bad_draw_arguments_are_refused(x, y, colour, error, message):
    painter = Painter()
    with pytest.raises(error, match=message):
        painter.draw_text(x, y, "text", None, None, colour)
    assert painter.drawn == []


# ---------------------------------------------------------------------------
# The page and what it records


def test_page_size():
    assert (Painter().width, Painter().height) == (600, 400)
    assert (Painter(300, 200).width, Painter(width=5, height=6).height) == (300, 6)
    with pytest.raises(TypeError, match="width must be an int, not float"):
        Painter(1.5, 2)
    with pytest.raises(ValueError, match="height must be positive, not 0"):
        Painter(1, 0)
    assert repr(SimplePainter(3, 4)) == "SimplePainter(width=3, height=4)"


def test_records_what_is_drawn():
    painter = Painter()
    assert painter.draw_text(1, 2, "a", None, None, None) is None
    painter.draw_text(3.5, 4, "b", "Sans Bold", 9, "red")
    assert painter.drawn == [
        DrawnText(1, 2, "a", None, None, None),
        DrawnText(3.5, 4, "b", "Sans Bold", 9, "red"),
    ]
    assert painter.drawn[1].font_colour == "red"


def test_footer_on_a_painter(tmp_path):
    painter = Painter(width=600, height=400)
    footer = Footer("Page 1", font="Sans", font_size=12, coord=Coordinate())
    assert footer.set_draw_position(20, 380, painter) == (20, 380, 37, 16)
    footer.draw()
    assert painter.drawn == [DrawnText(20, 380, "Page 1", "Sans", 12, None)]
    path = tmp_path / "page.svg"
    painter.save_svg(path)
    assert path.read_text(encoding="utf-8") == painter.to_svg()
    # A measured painter still pickles: the fonts are kept outside it.
    assert pickle.loads(pickle.dumps(painter)).drawn == painter.drawn


def test_import_is_cheap():
    # What the interpreter loads by itself (a site hook may import more) is left out.
    result = run_installed(PROGRAMS / "new_modules.py", "korvane.painter", plain_env=True)
    assert result.returncode == 0, result.stderr
    assert sorted({"PIL", "re", "typing"} & set(json.loads(result.stdout))) == []


# ---------------------------------------------------------------------------
# SVG


def texts(svg: str) -> list[ET.Element]:
    return ET.fromstring(svg).findall(f"{SVG}text")


def test_svg():
    painter = Painter(width=300, height=100)
    painter.draw_text(10, 90, "plain", None, None, None)
    painter.draw_text(5, 6.5, "bold", "Sans Bold Italic", 9, "#f00")
    painter.draw_text(20, 50, "plain", None, 30, "hsv(240,100%,50%)")
    root = ET.fromstring(painter.to_svg())
    assert root.tag == f"{SVG}svg"
    assert (root.get("width"), root.get("height"), root.get("viewBox")) == (
        "300",
        "100",
        "0 0 300 100",
    )
    defs, *items = root
    assert defs.tag == f"{SVG}defs" and [e.tag for e in items] == [f"{SVG}use", f"{SVG}text"] * 3
    # The outlines, each in the colour the PNG draws with, written as #rrggbb.
    uses = [(u.get(XLINK), u.get("transform"), u.get("fill")) for u in items[::2]]
    assert uses == [
        ("#t0", "translate(10 90) scale(0.005859375)", "#000000"),
        ("#t1", "translate(5 6.5) scale(0.00439453125)", "#ff0000"),
        ("#t0", "translate(20 50) scale(0.0146484375)", "#000080"),  # one outline per text
    ]
    glyphs = {g.get("id"): g for g in defs if g.tag == f"{SVG}path"}
    plain = defs.find(f"{SVG}g[@id='t0']")
    assert [glyphs[u.get(XLINK)[1:]].get("d")[:1] for u in plain] == ["M"] * 5
    # The text itself, invisible, stretched to the width it was measured at, so that
    # selecting and searching find it where the outlines are.
    common = {XML_SPACE: "preserve", "font-family": "'Open Sans'", "fill-opacity": "0"}
    common |= {"lengthAdjust": "spacingAndGlyphs"}
    assert [
        ({k: v for k, v in t.attrib.items() if k != "textLength"}, t.text) for t in items[1::2]
    ] == [
        (common | {"x": "10", "y": "90", "font-size": "12", "fill": "#000000"}, "plain"),
        (
            common
            | {"x": "5", "y": "6.5", "font-size": "9", "fill": "#ff0000"}
            | {"font-weight": "700", "font-style": "italic"},
            "bold",
        ),
        (common | {"x": "20", "y": "50", "font-size": "30", "fill": "#000080"}, "plain"),
    ]
    lengths = [float(t.get("textLength")) for t in items[1::2]]
    assert lengths[2] == pytest.approx(2.5 * lengths[0])
    measured = [
        painter.get_text_dimension(*args)[0]
        for args in [("plain", None, 12), ("bold", "Sans Bold Italic", 9), ("plain", None, 30)]
    ]
    assert lengths == pytest.approx(measured, abs=0.5)


HOSTILE = {
    "bell": ("bell\x07", "bell\ufffd"),
    "all controls": (
        "".join(map(chr, range(32))),
        "\ufffd" * 9 + "\t\n\ufffd\ufffd\r" + "\ufffd" * 18,
    ),
    "markup": ("a < b & \"c\" 'd'", "a < b & \"c\" 'd'"),
    "cdata end": ("]]>", "]]>"),
    "lone surrogate": ("x\ud800y\udfff", "x\ufffdy\ufffd"),
    "noncharacters": ("\ufffe\uffff", "\ufffd\ufffd"),
    "comment and entity": ("<!-- &amp; -->", "<!-- &amp; -->"),
    "whitespace": ("  two  spaces\tand a tab\n\nand lines\r\n", None),
}


@pytest.mark.parametrize(("text", "shown"), HOSTILE.values(), ids=HOSTILE)
@pytest.mark.parametrize("kind", [Painter, SimplePainter])
def test_svg_of_hostile_text_parses_and_keeps_the_text(tmp_path, kind, text, shown):
    painter = kind(width=10, height=10)
    painter.draw_text(0, 0, text, None, None, None)
    painter.save_svg(tmp_path / "page.svg")
    (element,) = ET.parse(tmp_path / "page.svg").getroot().findall(f"{SVG}text")
    assert element.text == (text if shown is None else shown)
    assert element.get(XML_SPACE) == "preserve"


@pytest.mark.parametrize(
    "font", ['Odd "font"', "a\tb\nc\rd", "x' onload='alert(1)", '"><script>alert(1)</script>']
)
def test_font_names_cannot_inject_markup(font):
    # The simple painter writes the name as given; a painter writes its file's family,
    # whatever name the font was registered under.
    simple = SimplePainter(width=10, height=10)
    simple.draw_text(0, 0, "x", font, None, "#ff0000")
    real = Painter(width=10, height=10, fonts={font: Painter().font_file("Sans")})
    real.draw_text(0, 0, "x", font, None, None)
    for painter, family in [(simple, font), (real, "'Open Sans'")]:
        root = ET.fromstring(painter.to_svg())
        assert [(len(t), t.get("font-family"), t.text) for t in texts(painter.to_svg())] == [
            (0, family, "x")
        ]
        assert len(root.attrib) == 3


# ---------------------------------------------------------------------------
# PNG


def ink_box(png: bytes) -> tuple[int, int, int, int]:
    """The bounding box (left, top, right, bottom) of whatever is not white."""
    from PIL import Image, ImageOps

    image = Image.open(io.BytesIO(png))
    assert image.format == "PNG"
    box = ImageOps.invert(image.convert("L")).point(lambda v: 255 if v > 16 else 0).getbbox()
    assert box is not None
    return box


@pytest.mark.parametrize("scale", [1, 2])
@pytest.mark.parametrize(
    ("text", "font", "size"),
    [("Page 1 of 3", "Sans", 12), ("HIIIIIIH", "Sans Bold", 30), ("H H", "Sans Light", 40)],
)
def test_centred_text_is_centred_in_the_png(scale, text, font, size):
    painter = Painter(width=400, height=100)
    width, _ = painter.get_text_dimension(text, font, size)
    painter.draw_text((400 - width) // 2, 60, text, font, size, None)
    left, _, right, _ = ink_box(painter.to_png(scale))
    # These texts start and end with glyphs whose side bearings are close, so their ink
    # is centred where their advance box is.
    assert abs((left + right) / 2 - 200 * scale) <= 1.5 * scale


LONG = "Minimum wavelength illumination, quarterly: 1,234,567.89 (rev. 42)"


@pytest.mark.parametrize(
    ("text", "font", "size"),
    [
        ("Korvane report", "Sans", 30),
        ("naïve", "Sans Bold Italic", 50),
        *((LONG, "Sans", size) for size in (7, 9.5, 12, 17)),
    ],
)
def test_png_draws_what_was_measured(text, font, size):
    # The ink spans the measured advance widths less the outer side bearings, all
    # taken from the font file itself: however long the text, at every size.
    painter = Painter(width=800, height=100)
    painter.draw_text(10, 70, text, font, size, "navy")
    file = FontFile(painter.font_file(font))
    scale = size / file.upem
    width = sum(file.advance(c) for c in text) * scale
    left_bearing, right_bearing = file.bearings(text[0])[0], file.bearings(text[-1])[1]
    left, _, right, _ = ink_box(painter.to_png())
    assert abs(left - (10 + left_bearing * scale)) <= 1.5
    assert abs(right - (10 + width - right_bearing * scale)) <= 1.5


def test_png_scale_and_reprs(tmp_path):
    from PIL import Image

    painter = Painter(width=30, height=20)
    painter.draw_text(1, 15, "x\x07\ud800", None, None, None)
    painter.draw_text(10**30, -(10**30), "far away", None, None, None)
    assert Image.open(io.BytesIO(painter.to_png())).size == (30, 20)
    assert Image.open(io.BytesIO(painter.to_png(2.5))).size == (75, 50)
    painter.save_png(tmp_path / "page.png", scale=2)
    assert Image.open(tmp_path / "page.png").size == (60, 40)
    assert painter._repr_png_() == painter.to_png()
    assert painter._repr_svg_() == painter.to_svg()
    for scale, error in [(0, ValueError), (math.inf, ValueError), ("2", TypeError)]:
        with pytest.raises(error, match="scale must be"):
            painter.to_png(scale)
