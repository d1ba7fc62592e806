"""The READMEs' examples and the README's table of errors, against the installed package."""

from __future__ import annotations

import doctest
import re
import sys
import textwrap
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest
from surfaces import QuietSurface

from korvane.coordinate import Coordinate
from korvane.footer import Footer
from korvane.painter import Painter

README = Path(__file__).resolve().parent.parent / "README.md"
# The package index page.
PACKAGE_PAGE = README.with_name("README.pypi.md")


def section(title: str) -> str:
    """The text of the README's `## title` section, up to the next section."""
    text = README.read_text()
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start : end if end != -1 else None]


@pytest.fixture
def shared_coordinate():
    """The coordinate shared by footers made without one; the README's examples move it, so
    its attributes are put back afterwards for the rest of the suite."""
    coord = Footer.coord
    saved = dict(vars(coord))
    yield coord
    vars(coord).clear()
    vars(coord).update(saved)


def test_doctests(shared_coordinate):
    # Each ```pycon block is one doctest; they run in turn in one namespace.
    text = README.read_text()
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    namespace: dict[str, object] = {}
    report: list[str] = []
    for block in re.finditer(r"^ *```pycon\n(.*?)^ *```$", text, re.M | re.S):
        line = text.count("\n", 0, block.start(1))
        source = textwrap.dedent(block[1])
        test = parser.get_doctest(source, {}, README.name, str(README), line)
        test.globs = namespace  # the parser hands each test a copy
        runner.run(test, out=report.append, clear_globs=False)
    assert runner.tries and runner.failures == 0, "".join(report)


def test_using_it(tmp_path, monkeypatch, capsys):
    (block,) = re.findall(r"```python\n(.*?)```", section("Using it"), re.S)
    monkeypatch.chdir(tmp_path)
    exec(block, {"__name__": "__readme__"})
    assert capsys.readouterr().out == "(20, 380, 37, 16)\n"
    texts = ET.parse(tmp_path / "page.svg").getroot().iter("{http://www.w3.org/2000/svg}text")
    assert [(t.get("x"), t.get("y"), t.text) for t in texts] == [("20", "380", "Page 1")]


def test_package_page_example(tmp_path, monkeypatch, capsys):
    (block,) = re.findall(r"```python\n(.*?)```", PACKAGE_PAGE.read_text(), re.S)
    monkeypatch.chdir(tmp_path)
    exec(block, {"__name__": "__readme__"})
    assert capsys.readouterr().out == "(20, 380, 37, 16)\n"
    texts = ET.parse(tmp_path / "page.svg").getroot().iter("{http://www.w3.org/2000/svg}text")
    assert [(t.get("x"), t.get("y"), t.text) for t in texts] == [("20", "380", "Page 1")]
    assert (tmp_path / "page.png").read_bytes().startswith(b"\x89PNG")
    # Its comment gives what it prints.
    assert "# (20, 380, 37, 16)" in block


def error_table_calls():
    p = Painter()
    footer = Footer("x", coord=Coordinate())
    footer.set_draw_position(0, 0, p)
    c = Coordinate()
    del c.side
    return {
        "`Footer()`": lambda: Footer(),
        '`Footer("x", width=5)`': lambda: Footer("x", width=5),
        "`Coordinate(5)`": lambda: Coordinate(5),
        "`Coordinate(x_pos=5)`": lambda: Coordinate(x_pos=5),
        "`c.get_xy(1)`": lambda: Coordinate().get_xy(1),
        "`repr(c)` after `del c.side`": lambda: repr(c),
        "`footer.set_draw_position(1, 2)`": lambda: footer.set_draw_position(1, 2),
        "`footer.set_draw_position(1, painter=p)`": lambda: footer.set_draw_position(1, painter=p),
        "`footer.set_draw_position(1, 2, p, x=3)`": lambda: footer.set_draw_position(1, 2, p, x=3),
        "`footer.set_draw_position(1, 2, p, z=3)`": lambda: footer.set_draw_position(1, 2, p, z=3),
        "`footer.set_draw_position(1.5, 2, p)`": lambda: footer.set_draw_position(1.5, 2, p),
        "`footer.set_draw_position(1, 2, p)` with `coord` None": lambda: Footer(
            "x", coord=None
        ).set_draw_position(1, 2, p),
        "`footer.set_draw_position(1, 2, object())`": lambda: footer.set_draw_position(
            1, 2, object()
        ),
        "measured as `(1, 2, 3)`": lambda: footer.set_draw_position(1, 2, QuietSurface((1, 2, 3))),
        "measured as `[1]`": lambda: footer.set_draw_position(1, 2, QuietSurface([1])),
        "measured as `()`": lambda: footer.set_draw_position(1, 2, QuietSurface(())),
        "measured as `5`": lambda: footer.set_draw_position(1, 2, QuietSurface(5)),
        "`footer.draw(p, p)`": lambda: footer.draw(p, p),
        "`Footer.draw()`": lambda: Footer.draw(),
        '`footer.draw(colour="red")`': lambda: footer.draw(colour="red"),
        '`Footer("x").draw()` before any placement': lambda: Footer("x").draw(),
        "`footer.draw(object())`": lambda: footer.draw(object()),
        "`Footer.draw(footer, **{1: 2})`": lambda: Footer.draw(footer, **{1: 2}),
        "`hash(footer)`": lambda: hash(footer),
    }


# The README shows the messages of 3.12. From 3.13 on, the interpreter's own message for
# setting an attribute of None, passed on unchanged, adds that the object has no __dict__.
INTERPRETER_FORMS = (
    {
        "`footer.set_draw_position(1, 2, p)` with `coord` None": (
            "'NoneType' object has no attribute 'x_pos'",
            "'NoneType' object has no attribute 'x_pos' and no __dict__ for setting new attributes",
        )
    }
    if sys.version_info >= (3, 13)
    else {}
)


def test_error_table():
    rows = re.findall(r"^ *\| (.+?) \| `(\w+): (.*)` \|$", section("Pitfalls"), re.M)
    calls = error_table_calls()
    assert [call for call, _, _ in rows] == list(calls)
    for call, error, message in rows:
        if call in INTERPRETER_FORMS:
            shown, running = INTERPRETER_FORMS[call]
            assert message == shown, call
            message = running
        with pytest.raises(Exception) as excinfo:
            calls[call]()
        assert (type(excinfo.value).__name__, str(excinfo.value)) == (error, message), call
