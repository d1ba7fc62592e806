from enum import Enum as Enum

__test__: dict[str, object]

class Side(Enum):
    TOP = "TOP"
    BOTTOM = "BOTTOM"
    LEFT = "LEFT"
    RIGHT = "RIGHT"
    NONE = ""

class Coordinate:
    x_pos: int
    y_pos: int
    side: Side
    connected: bool
    def __init__(self) -> None: ...
    def get_xy(self) -> tuple[int, int]: ...
