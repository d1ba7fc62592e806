"""The drawing surface of the twin: the package's own ``Painter``, which is plain Python."""

from korvane.painter import Painter

__all__ = ["Painter"]
