from dataclasses import dataclass, field

# In the compiled module's order: the surface's module, then the coordinates.
from .painter import Painter

# isort: split
from .coordinate import Coordinate

# Annotations are strings, as the compiled module stores them. Every class-level
# value is a field(...) call with keywords only, as in the compiled class body.

_EXACT_TYPE_NOTE = (
    "This argument check is stricter than the typing rules of PEP 484: it refuses "
    "instances of subclasses of built-in types, such as bool for int."
)


def _type_name(cls: type) -> str:
    """The name that a C extension's "%.200s" of ``tp_name`` prints for ``cls``.

    A class made by a class statement carries only its name there; a static type of a
    C module carries its module too ("decimal.Decimal"), unless that is ``builtins``.
    The text is cut after 200 bytes of UTF-8, and a character cut in two is replaced.
    """
    name = cls.__name__
    if not cls.__flags__ & (1 << 9) and cls.__module__ != "builtins":  # not a heap type
        name = f"{cls.__module__}.{name}"
    return name.encode()[:200].decode("utf-8", "replace")


def _incorrect_type(name: str, value: object) -> TypeError:
    error = TypeError(
        f"Argument '{name}' has incorrect type (expected int, got {_type_name(type(value))})"
    )
    # By the type's own method resolution order, not isinstance(): a __class__ that
    # pretends to be int gets no note.
    if issubclass(type(value), int):
        error.add_note(_EXACT_TYPE_NOTE)
    return error


@dataclass
class Footer:
    """Footer class for drawing footer"""

    name: "str" = field(init=True)
    font: "str" = field(init=True, default=None)
    font_size: "int" = field(init=True, default=None)
    font_colour: "str" = field(init=True, default=None)
    # One coordinate shared by every footer made without its own.
    coord: "Coordinate" = field(init=True, default=Coordinate())
    width: "int" = field(init=False, default=0)
    height: "int" = field(init=False, default=0)
    painter: "Painter" = field(init=False)

    def set_draw_position(self, x: "int", y: "int", painter: "Painter") -> "tuple":
        """Set the position of the footer to be drawn"""
        # Exact types only: bool and other int subclasses are refused.
        if type(x) is not int:
            raise _incorrect_type("x", x)
        if type(y) is not int:
            raise _incorrect_type("y", y)
        self.coord.x_pos = x
        self.coord.y_pos = y
        self.painter = painter
        # The arguments are read before get_text_dimension is looked up on the surface.
        name, font, font_size = self.name, self.font, self.font_size
        self.width, self.height = painter.get_text_dimension(name, font, font_size)
        return self.coord.x_pos, self.coord.y_pos, self.width, self.height

    def draw(self, painter: "Painter" = None):
        """Draw the footer"""
        # Only None selects the remembered surface; a false surface is used as given.
        if painter is None:
            painter = self.painter
        # All six values are read before draw_text is looked up on the surface.
        x_pos = self.coord.x_pos
        y_pos = self.coord.y_pos
        name, font, font_size, font_colour = self.name, self.font, self.font_size, self.font_colour
        painter.draw_text(x_pos, y_pos, name, font, font_size, font_colour)


__test__ = {}
