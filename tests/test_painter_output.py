"""The painter's output: saves that never lose a file, the SVG, PNG and PDF of one page
drawn alike (rendered by other programs, on a machine without the page's fonts), the
layout behind all three, and the fonts' missing glyphs."""

import io
import os
import subprocess
import sys
import textwrap
import warnings

import pytest
from PIL import Image, ImageOps

from korvane.painter import MissingGlyphsWarning, Painter, SimplePainter, layout_engine

SAVES = {
    "svg": lambda p, f: p.save_svg(f),
    "png": lambda p, f: p.save_png(f),
    "pdf": lambda p, f: p.save_pdf(f),
}
MAGIC = {"svg": b"<?xml", "png": b"\x89PNG", "pdf": b"%PDF-"}


def page(kind=Painter, **fonts):
    painter = kind(width=300, height=60, **({"fonts": fonts} if fonts else {}))
    painter.draw_text(10, 40, "Page 1 of 3", None, 12, "#1f3a5f")
    return painter


def run(code: str, **options) -> subprocess.CompletedProcess:
    """Runs `code` in a fresh interpreter against the installed package."""
    return subprocess.run(
        [sys.executable, "-P", "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=120,
        **options,
    )


# ---------------------------------------------------------------------------
# Where a page is saved


@pytest.mark.parametrize("kind", SAVES)
def test_saves_to_paths_and_binary_file_objects(tmp_path, kind):
    painter = page()
    SAVES[kind](painter, str(tmp_path / f"a.{kind}"))
    SAVES[kind](painter, tmp_path / f"b.{kind}")
    buffer = io.BytesIO()
    SAVES[kind](painter, buffer)
    assert buffer.getvalue().startswith(MAGIC[kind])
    assert (tmp_path / f"a.{kind}").read_bytes().startswith(MAGIC[kind])
    assert not buffer.closed
    # The new file gets the usual mode, an old one keeps its own; nothing else is left.
    assert (tmp_path / f"a.{kind}").stat().st_mode & 0o777 == 0o666 & ~current_umask()
    os.chmod(tmp_path / f"b.{kind}", 0o640)
    SAVES[kind](painter, tmp_path / f"b.{kind}")
    assert (tmp_path / f"b.{kind}").stat().st_mode & 0o777 == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == [f"a.{kind}", f"b.{kind}"]


def current_umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


@pytest.mark.parametrize("kind", SAVES)
@pytest.mark.parametrize(
    ("file", "message"),
    [
        (1, "not int"),
        (True, "not bool"),
        (None, "not NoneType"),
        (io.StringIO(), "binary file object, not a text one"),
    ],
    ids=["int", "bool", "None", "text file"],
)
def test_a_file_that_is_not_a_path_or_binary_file_is_refused(kind, file, message):
    with pytest.raises(TypeError, match=message):
        SAVES[kind](page(), file)


@pytest.mark.parametrize(
    ("kind", "failure"),
    [(kind, "name gone") for kind in SAVES] + [("pdf", "file gone")],
)
def test_a_failed_build_leaves_the_old_file(tmp_path, kind, failure):
    target = tmp_path / f"page.{kind}"
    target.write_bytes(b"the old file")
    font = tmp_path / "font.ttf"
    font.write_bytes(open(Painter().font_file(None), "rb").read())
    painter = page(Mine=font)
    painter.draw_text(10, 20, "mine", "Mine", 12, None)
    if failure == "name gone":
        painter.fonts.clear()
        expected = "unknown font 'Mine'"
    else:
        font.unlink()  # the PDF reads the file again to embed it
        expected = f"no such font file: {str(font)!r}"
    with pytest.raises((OSError, ValueError)) as caught:
        SAVES[kind](painter, target)
    assert expected in str(caught.value)
    assert caught.value.__notes__ == [
        f"while building the {kind.upper()} for {str(target)!r}, which is left as it was"
    ]
    assert target.read_bytes() == b"the old file"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        {target.name, "font.ttf"} & {p.name for p in tmp_path.iterdir()}
    )


@pytest.mark.parametrize("kind", SAVES)
def test_a_failed_write_leaves_the_old_file(tmp_path, kind):
    # A file size limit that the new file passes and the old file does not: the write
    # fails partway (with SIGXFSZ ignored, as EFBIG).
    target = tmp_path / f"page.{kind}"
    target.write_bytes(b"the old file")
    result = run(
        f"""
        import resource, signal
        from korvane.painter import Painter
        painter = Painter(600, 400)
        for i in range(300):
            painter.draw_text(10 + i, 20 + i, f"text {{i}} on the page", None, 12, "red")
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (600, 600))
        try:
            painter.save_{kind}({str(target)!r})
        except OSError as error:
            print(type(error).__name__, error)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("OSError [Errno 27] cannot save the")
    assert f"(File too large); the file is left as it was: {str(target)!r}" in result.stdout
    assert target.read_bytes() == b"the old file"
    assert sorted(p.name for p in tmp_path.iterdir()) == [target.name]


@pytest.mark.parametrize("kind", SAVES)
def test_an_unwritable_directory_leaves_the_old_file(tmp_path, kind):
    directory = tmp_path / "locked"
    directory.mkdir()
    target = directory / f"page.{kind}"
    target.write_bytes(b"the old file")
    target.chmod(0o666)
    directory.chmod(0o555)
    code = f"""
        from korvane.painter import Painter
        painter = Painter()
        painter.draw_text(1, 2, "x", None, None, None)
        try:
            painter.save_{kind}({str(target)!r})
        except PermissionError as error:
            print(error)
        """
    result = run(code, preexec_fn=without_overriding_permissions)
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        f"[Errno 13] cannot save the {kind.upper()} (Permission denied);"
        f" the file is left as it was: {str(target)!r}\n"
    )
    assert target.read_bytes() == b"the old file"
    assert os.listdir(directory) == [target.name]


def without_overriding_permissions() -> None:
    """Run in a child before it starts Python: the superuser's power to write where
    permissions forbid it (CAP_DAC_OVERRIDE) is given up for whatever the child runs."""
    if os.geteuid() == 0:
        import ctypes

        libc = ctypes.CDLL(None, use_errno=True)
        PR_CAPBSET_DROP, CAP_DAC_OVERRIDE = 24, 1
        if libc.prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def test_pdf_without_its_extra(tmp_path):
    result = run(
        f"""
        import sys
        sys.modules["fpdf"] = None
        from korvane.painter import Painter
        try:
            Painter().save_pdf({str(tmp_path / "page.pdf")!r})
        except ModuleNotFoundError as error:
            print(error)
        """
    )
    assert result.returncode == 0, result.stderr
    assert "needs fpdf2, which the optional extra korvane[pdf] installs" in result.stdout
    assert list(tmp_path.iterdir()) == []


# ---------------------------------------------------------------------------
# One page, drawn alike by the PNG, the SVG and the PDF


def ink(image: Image.Image, box=None) -> tuple[int, int, int, int]:
    """The bounding box of what is not white (within `box`, in page coordinates)."""
    grey = ImageOps.invert(image.convert("L"))
    if box:
        grey = grey.crop(box)
    found = grey.point(lambda v: 255 if v > 64 else 0).getbbox()
    assert found is not None
    if box:
        found = (found[0] + box[0], found[1] + box[1], found[2] + box[0], found[3] + box[1])
    return found


def darkest(image: Image.Image) -> tuple[int, int, int]:
    """The colour of the darkest pixel (where the ink is fullest)."""
    rgb = image.convert("RGB")
    grey = rgb.convert("L").tobytes()
    index = grey.index(min(grey))
    return rgb.getpixel((index % rgb.width, index // rgb.width))


LINES = [  # (y, text, font, size, colour)
    (30, "Korvane report", "Sans", 12, "black"),
    (60, "Page 1 of 3", "Sans Bold", 12, "#1f3a5f"),
    (90, "2024-05-01", "Sans Italic", 10, "grey"),
    (150, "Quarterly figures, WAVE", "Sans ExtraBold", 30, "hsv(0,100%,70%)"),
    (190, "naïve café — ½ €5", "Sans Light Italic", 20, "rgb(0,128,0)"),
]
# Where each line's ink lies, with room above and below.
BOXES = [(0, y - 1.2 * size, 600, y + 0.5 * size) for y, _, _, size, _ in LINES]


@pytest.fixture(scope="module")
def drawn():
    painter = Painter(width=600, height=220)
    for y, text, font, size, colour in LINES:
        width, _ = painter.get_text_dimension(text, font, size)
        painter.draw_text((600 - width) // 2, y, text, font, size, colour)
    return painter


@pytest.fixture(scope="module")
def no_fonts_env(tmp_path_factory):
    """An environment in which fontconfig finds no fonts at all."""
    directory = tmp_path_factory.mktemp("fontconfig")
    (directory / "fonts.conf").write_text(
        '<?xml version="1.0"?>\n<fontconfig><cachedir>'
        f"{directory / 'cache'}</cachedir></fontconfig>\n"
    )
    return {**os.environ, "FONTCONFIG_FILE": str(directory / "fonts.conf")}


def cairosvg_render(svg: str, env) -> Image.Image:
    pytest.importorskip("cairosvg")
    result = subprocess.run(
        [
            sys.executable,
            "-c",
            "import sys, cairosvg; sys.stdout.buffer.write(cairosvg.svg2png("
            "bytestring=sys.stdin.buffer.read(), background_color='white'))",
        ],
        input=svg.encode(),
        capture_output=True,
        env=env,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return Image.open(io.BytesIO(result.stdout))


def resvg_render(svg: str, env) -> Image.Image:
    resvg_py = pytest.importorskip("resvg_py")
    data = resvg_py.svg_to_bytes(svg_string=svg, background="white", skip_system_fonts=True)
    return Image.open(io.BytesIO(bytes(data)))


def pdf_render(pdf: bytes, env) -> Image.Image:
    pdfium = pytest.importorskip("pypdfium2")
    document = pdfium.PdfDocument(pdf)
    try:
        return document[0].render(scale=1).to_pil()
    finally:
        document.close()


@pytest.mark.parametrize(
    "render",
    [
        lambda p, env: cairosvg_render(p.to_svg(), env),
        lambda p, env: resvg_render(p.to_svg(), env),
        lambda p, env: pdf_render(p.to_pdf(), env),
    ],
    ids=["SVG by cairosvg", "SVG by resvg", "PDF by pdfium"],
)
def test_other_renderers_draw_what_the_png_draws(drawn, no_fonts_env, render):
    png = Image.open(io.BytesIO(drawn.to_png()))
    other = render(drawn, no_fonts_env)
    assert other.size == png.size
    for box in BOXES:
        ours, theirs = ink(png, box), ink(other, box)
        # The same place, and widths within a pixel.
        assert ours == pytest.approx(theirs, abs=1), box
    # The colours too.
    for box in BOXES:
        dark = darkest(png.crop(box))
        assert darkest(other.crop(box)) == pytest.approx(dark, abs=24)


def test_svg_text_is_there_to_select_and_search_and_pdf_text_reads_back(drawn):
    import xml.etree.ElementTree as ET

    pypdf = pytest.importorskip("pypdf")
    root = ET.fromstring(drawn.to_svg())
    assert [t.text for t in root.iter("{http://www.w3.org/2000/svg}text")] == [
        line[1] for line in LINES
    ]
    reader = pypdf.PdfReader(io.BytesIO(drawn.to_pdf()))
    (pdf_page,) = reader.pages
    assert [float(v) for v in pdf_page.mediabox] == [0, 0, 600, 220]
    assert pdf_page.extract_text().split("\n") == [line[1] for line in LINES]
    fonts = pdf_page["/Resources"]["/Font"]
    assert len(fonts) == 5
    for font in fonts.values():
        (descendant,) = font.get_object()["/DescendantFonts"]
        assert "/FontFile2" in descendant.get_object()["/FontDescriptor"]  # embedded


# ---------------------------------------------------------------------------
# Layout


def kerned_font(tmp_path) -> str:
    """Open Sans with a kerning pair, A then V, pulled together by 300 units."""
    from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
    from fontTools.ttLib import TTFont

    font = TTFont(Painter().font_file(None))
    addOpenTypeFeaturesFromString(font, "feature kern { pos A V -300; } kern;")
    path = tmp_path / "kerned.ttf"
    font.save(path)
    return str(path)


@pytest.mark.skipif(layout_engine() != "raqm", reason="Pillow has no complex layout here")
def test_kerning_is_measured_and_drawn(tmp_path):
    painter = Painter(width=400, height=100, fonts={"Kerned": kerned_font(tmp_path)})
    kerned, _ = painter.get_text_dimension("VAVAVAV", "Kerned", 40)
    plain, _ = painter.get_text_dimension("VAVAVAV", None, 40)
    assert plain - kerned == pytest.approx(3 * 300 * 40 / 2048, abs=1)
    painter.draw_text(20, 70, "VAVAVAV", "Kerned", 40, None)
    png = Image.open(io.BytesIO(painter.to_png()))
    for other in [resvg_render(painter.to_svg(), None), png]:
        left, _, right, _ = ink(other)
        assert left == pytest.approx(20, abs=2) and right == pytest.approx(20 + kerned, abs=2)


def test_basic_layout_where_pillow_has_no_complex_layout():
    # The same numbers and the same picture (each character where its advances put it).
    code = """
        import io, sys
        import PIL.features
        if sys.argv[1:] == ["basic"]:
            PIL.features.check = lambda feature: feature != "raqm" and None
        from korvane.painter import Painter, layout_engine
        from PIL import Image, ImageOps
        painter = Painter(width=600, height=100)
        width, _ = painter.get_text_dimension("The quick brown fox, 0123456789", None, 13)
        painter.draw_text(10, 60, "The quick brown fox, 0123456789", None, 13, None)
        image = Image.open(io.BytesIO(painter.to_png()))
        box = ImageOps.invert(image.convert("L")).point(lambda v: 255 * (v > 64)).getbbox()
        print(layout_engine(), width, box)
    """
    results = []
    for engine in ["basic", "default"]:
        result = subprocess.run(
            [sys.executable, "-P", "-c", textwrap.dedent(code), engine],
            capture_output=True,
            text=True,
            timeout=60,
        )
        assert result.returncode == 0, result.stderr
        results.append(result.stdout.split(" ", 2))
    (basic, basic_width, basic_box), (default, width, box) = results
    assert basic == "basic" and default == layout_engine()
    assert basic_width == width
    assert all(abs(a - b) <= 1 for a, b in zip(eval(basic_box), eval(box), strict=True))


def test_missing_glyphs_are_reported_once_and_drawn_as_measured():
    painter = Painter(width=300, height=60, fonts={"Mine": Painter().font_file("Sans Light")})
    with pytest.warns(MissingGlyphsWarning) as caught:
        width, _ = painter.get_text_dimension("Σ 日本 שלום", "Mine", 20)
    (warning,) = caught
    message = str(warning.message)
    assert message.startswith("the font 'Open Sans' (") and "OpenSans-Light.ttf" in message
    assert "'ש' (U+05E9)" in message and "'日' (U+65E5)" in message and "Σ" not in message
    assert warning.filename == __file__  # reported where the text was given
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        painter.draw_text(10, 40, "Σ 日本 שלום", "Mine", 20, None)
        painter.draw_text(10, 40, "日", "Mine", 20, None)
        painter.draw_text(10, 40, "a\u200db\ufe0f", "Mine", 20, None)  # they draw nothing
    with pytest.warns(MissingGlyphsWarning, match=r"'☃' \(U\+2603\)"):
        painter.draw_text(10, 40, "☃", "Mine", 20, None)
    # The boxes are drawn, where they were measured.
    one = Painter(width=300, height=60, fonts={"Mine": Painter().font_file("Sans Light")})
    one.draw_text(10, 40, "Σ 日本 שלום", "Mine", 20, None)
    left, _, right, _ = ink(Image.open(io.BytesIO(one.to_png())))
    assert abs(left - 10) <= 3 and abs(right - (10 + width)) <= 3
    svg_left, _, svg_right, _ = ink(resvg_render(one.to_svg(), None))
    assert abs(svg_left - left) <= 1 and abs(svg_right - right) <= 1


def test_simple_painter_writes_every_format():
    painter = page(SimplePainter)
    painter.draw_text(10, 20, "any", "Any font at all", 9, "red")
    svg = painter.to_svg()
    assert 'font-family="Any font at all" font-size="9" fill="#ff0000"' in svg
    assert painter.to_pdf().startswith(b"%PDF-")
    assert painter.to_png().startswith(b"\x89PNG")


def test_huge_text_at_a_huge_scale_is_refused_by_the_png():
    painter = Painter(width=10, height=10)
    painter.draw_text(0, 5, "x", None, 1000, None)
    with pytest.raises(ValueError, match="font_size 1000 at scale 9 is 9000 pixels per em"):
        painter.to_png(9)
