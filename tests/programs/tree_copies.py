"""Prints whether the compiled modules imported are the copies below the directory given as
the first argument. Run by tests/test_smoke.py in a temporary tree."""

import sys

import korvane.coordinate
import korvane.footer

print(
    all(m.__file__.startswith(sys.argv[1]) for m in (korvane.coordinate, korvane.footer)),
)
