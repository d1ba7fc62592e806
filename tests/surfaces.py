"""The tests' drawing surfaces, the recording one and the quiet ones, which record nothing,
and the exception the tests' stand-ins raise on purpose.

Imports nothing of the package, so that a child interpreter can load it before the modules
it sweeps.
"""

from __future__ import annotations


class Boom(Exception):
    """Raised on purpose by the tests' stand-ins: a surface, a value, a keyword."""


class Surface:
    """A drawing surface that measures every text as `measurement` and records the
    arguments of each text it draws in `drawn`."""

    def __init__(self, measurement=(40, 12)):
        self.measurement = measurement
        self.drawn = []

    def get_text_dimension(self, name, font, font_size):
        return self.measurement

    def draw_text(self, *args):
        self.drawn.append(args)


class QuietSurface:
    """Measures every text as `measurement` (the very same object each time) and draws
    nothing. draw_text gives the measurement back, so that a run watching its reference
    count also sees the result of draw_text released."""

    def __init__(self, measurement):
        self.measurement = measurement

    def get_text_dimension(self, name, font, font_size):
        return self.measurement

    def draw_text(self, x, y, name, font, font_size, font_colour):
        return self.measurement


class MeasuringSurface(QuietSurface):
    """Measures every text with whatever `measure()` gives."""

    def get_text_dimension(self, name, font, font_size):
        return self.measurement()


class FailingSurface(QuietSurface):
    def draw_text(self, x, y, name, font, font_size, font_colour):
        raise Boom("draw_text")
