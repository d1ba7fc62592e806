"""Sides of a shape and points on it: ``Side`` and ``Coordinate`` (a compiled module)."""

from enum import Enum as Enum

__test__: dict[str, object]

class Side(Enum):
    """The side of a shape that a point is on, or ``NONE`` for no side.

    Each member's value is its name, except ``NONE``, whose value is ``""``. Members are not
    strings: look one up with ``Side("TOP")`` or ``Side["TOP"]``.
    """

    TOP = "TOP"
    BOTTOM = "BOTTOM"
    LEFT = "LEFT"
    RIGHT = "RIGHT"
    NONE = ""

class Coordinate:
    """A mutable point: ``x_pos``, ``y_pos``, the ``side`` it is on, and ``connected``.

    A new coordinate is at (0, 0) on ``Side.NONE`` and not connected. The attributes are
    plain instance attributes, neither checked nor converted. ``str()`` and ``repr()`` give
    ``pos: (x,y), side: Side.NONE, connected: False``; coordinates compare and hash by
    identity.
    """

    x_pos: int
    y_pos: int
    side: Side
    connected: bool
    def __init__(self) -> None:
        """Makes a coordinate at (0, 0) on ``Side.NONE``, not connected."""

    def get_xy(self) -> tuple[int, int]:
        """Returns the position as the tuple ``(x_pos, y_pos)``."""
