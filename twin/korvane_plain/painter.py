"""The drawing surface: the package's own ``Painter``, which is plain Python already."""

from korvane.painter import Painter

__all__ = ["Painter"]
