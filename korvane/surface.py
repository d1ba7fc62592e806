"""What a footer needs of the surface it is placed and drawn on.

A footer calls two methods of its surface, by name and with positional arguments only:
``get_text_dimension`` when it is placed, and ``draw_text`` when it is drawn. Any object
with those two methods serves; :class:`Surface` says so to a type checker, without the
surface having to inherit from anything.
"""

from __future__ import annotations

from typing import Protocol, runtime_checkable

__all__ = ["Surface"]


@runtime_checkable
class Surface(Protocol):
    """A drawing surface: measures text and draws it.

    The parameters are positional-only, because a footer passes its arguments by position:
    a surface may name them as it likes. ``isinstance(obj, Surface)`` checks only that both
    methods are there.
    """

    def get_text_dimension(
        self, text: str, font: str | None, font_size: int | None, /
    ) -> tuple[int, int]:
        """Returns the ``(width, height)`` that ``text`` takes up in the font at the size."""
        ...

    def draw_text(
        self,
        x: int,
        y: int,
        text: str,
        font: str | None,
        font_size: int | None,
        font_colour: str | None,
        /,
    ) -> object:
        """Draws ``text`` at ``(x, y)``; the result, if any, is ignored."""
        ...
