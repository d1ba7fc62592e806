"""korvane: a drawing package with a compiled core.

``Coordinate`` and ``Side`` come from ``korvane.coordinate``, ``Footer`` from
``korvane.footer``, ``Painter`` from ``korvane.painter`` and the drawing-surface protocol
``Surface`` from ``korvane.surface``; each module is imported when its name is first read.
"""

from korvane.coordinate import Coordinate as Coordinate
from korvane.coordinate import Side as Side
from korvane.footer import Footer as Footer
from korvane.painter import Painter as Painter
from korvane.surface import Surface as Surface

__all__ = ["Coordinate", "Footer", "Painter", "Side", "Surface"]
__version__: str

def __dir__() -> list[str]: ...
