"""The drawing surface: its metric, what it records and the SVG it writes."""

import xml.etree.ElementTree as ET

import pytest

from korvane.coordinate import Coordinate
from korvane.footer import Footer
from korvane.painter import DrawnText, Painter

SVG = "{http://www.w3.org/2000/svg}"


@pytest.mark.parametrize(
    ("text", "size", "expected"),
    [
        ("Page 1", 12, (43, 14)),
        ("Page 1", None, (43, 14)),
        ("", 10, (0, 12)),
        (12345, 20, (60, 24)),
        ("x", 2.5, (2, 3)),
    ],
)
def test_metric(text, size, expected):
    dimension = Painter().get_text_dimension(text, "Sans", size)
    assert dimension == expected
    assert type(dimension) is tuple and all(type(v) is int for v in dimension)


def test_page_size():
    assert (Painter().width, Painter().height) == (600, 400)
    assert (Painter(300, 200).width, Painter(width=5, height=6).height) == (300, 6)


def test_records_what_is_drawn():
    painter = Painter()
    assert painter.draw_text(1, 2, "a", None, None, None) is None
    painter.draw_text(3, 4, "b", "Mono", 9, "red")
    assert painter.drawn == [
        DrawnText(1, 2, "a", None, None, None),
        DrawnText(3, 4, "b", "Mono", 9, "red"),
    ]
    assert painter.drawn[1].font_colour == "red"


def test_footer_on_a_painter(tmp_path):
    painter = Painter(width=600, height=400)
    footer = Footer("Page 1", font="Sans", font_size=12, coord=Coordinate())
    assert footer.set_draw_position(20, 380, painter) == (20, 380, 43, 14)
    footer.draw()
    assert painter.drawn == [DrawnText(20, 380, "Page 1", "Sans", 12, None)]
    path = tmp_path / "page.svg"
    painter.save_svg(path)
    assert path.read_text(encoding="utf-8") == painter.to_svg()


def test_svg():
    painter = Painter(width=300, height=100)
    painter.draw_text(10, 90, 'a < b & "c"', None, None, None)
    painter.draw_text(5, 6, "é", 'Odd "font"', 9, "#f00")
    root = ET.fromstring(painter.to_svg())
    assert root.tag == f"{SVG}svg"
    assert (root.get("width"), root.get("height"), root.get("viewBox")) == (
        "300",
        "100",
        "0 0 300 100",
    )
    texts = [(t.attrib, t.text) for t in root]
    assert texts == [
        (
            {"x": "10", "y": "90", "font-family": "sans-serif", "font-size": "12", "fill": "black"},
            'a < b & "c"',
        ),
        ({"x": "5", "y": "6", "font-family": 'Odd "font"', "font-size": "9", "fill": "#f00"}, "é"),
    ]
    assert all(t.tag == f"{SVG}text" for t in root)


def test_svg_attribute_whitespace_round_trips():
    painter = Painter(width=10, height=10)
    painter.draw_text(0, 0, "x", "a\tb\nc\rd", None, None)
    (text,) = ET.fromstring(painter.to_svg())
    assert text.get("font-family") == "a\tb\nc\rd"
