"""The example script, run as a user runs it."""

import os
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest
from PIL import Image, ImageChops, ImageOps, ImageStat

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "footers.py"


@pytest.mark.parametrize("argument", [None, "out/picture.svg"], ids=["default", "given"])
def test_example(tmp_path, argument):
    (tmp_path / "out").mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    args = [sys.executable, str(EXAMPLE), *([argument] if argument else [])]
    result = subprocess.run(args, cwd=tmp_path, env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    path = argument or "footers.svg"
    png, pdf = (path.removesuffix(".svg") + suffix for suffix in (".png", ".pdf"))
    assert result.stdout.splitlines() == [
        "left: 'Korvane report' at (20, 380), 85x16",
        "centre: 'Page 1 of 3' at (268, 380), 64x16",
        "right: '2024-05-01' at (530, 380), 50x14",
        f"wrote {path}, {png} and {pdf}",
        "no coord given: placing 'second' at (50, 60) moved 'first' to (50, 60)",
    ]
    root = ET.parse(tmp_path / path).getroot()
    texts = root.findall("{http://www.w3.org/2000/svg}text")
    assert [(t.get("x"), t.get("y"), t.text) for t in texts][2:] == [
        ("20", "380", "Korvane report"),
        ("268", "380", "Page 1 of 3"),
        ("530", "380", "2024-05-01"),
    ]
    with Image.open(tmp_path / png) as image:
        assert (image.format, image.size) == ("PNG", (600, 400))
        # The footers' ink lies on their line, between the margins.
        footers = ImageOps.invert(image.convert("L")).crop((0, 360, 600, 400)).getbbox()
    assert footers is not None and 20 <= footers[0] < 25 and 575 < footers[2] <= 580
    assert (tmp_path / pdf).read_bytes().startswith(b"%PDF-")


def test_committed_picture_is_the_examples(tmp_path):
    # The PNG that the README shows is the one the example draws now (to within the
    # anti-aliasing of another release of the rasteriser).
    subprocess.run([sys.executable, str(EXAMPLE)], cwd=tmp_path, capture_output=True, check=True)
    with (
        Image.open(tmp_path / "footers.png") as new,
        Image.open(EXAMPLE.with_suffix(".png")) as old,
    ):
        assert new.size == old.size
        difference = ImageChops.difference(new.convert("L"), old.convert("L"))
    assert max(ImageStat.Stat(difference).mean) < 1
