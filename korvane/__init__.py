"""korvane: a drawing package.

The compiled modules ``korvane.coordinate`` (``Side``, ``Coordinate``) and
``korvane.footer`` (``Footer``) are imported on demand; ``korvane.painter``
holds the drawing surface ``Painter``.
"""

__all__ = ["coordinate", "footer", "painter"]
