"""korvane: a drawing package with a compiled core.

- ``korvane.coordinate``, a compiled module: ``Side``, the sides of a shape, and
  ``Coordinate``, a point with a side and a connected flag.
- ``korvane.footer``, a compiled module: ``Footer``, a data class that a drawing surface
  measures and draws.
- ``korvane.painter``: ``Painter``, the package's own drawing surface.
- ``korvane.surface``: ``Surface``, the protocol that any drawing surface satisfies.

``from korvane import Footer, Coordinate, Side, Painter, Surface`` works too. Importing the
package itself loads none of these modules: each is imported the first time one of its
names is read from the package. ``korvane.__version__`` is the installed version.
"""

# Each name the package offers, and the module that defines it.
_ORIGINS = {
    "Coordinate": "korvane.coordinate",
    "Side": "korvane.coordinate",
    "Footer": "korvane.footer",
    "Painter": "korvane.painter",
    "Surface": "korvane.surface",
}

__all__ = ["Coordinate", "Footer", "Painter", "Side", "Surface"]


def __getattr__(name: str) -> object:
    """Imports what a name of the package needs the first time it is read, and keeps it."""
    if name == "__version__":
        from importlib.metadata import PackageNotFoundError, version

        try:
            value: object = version("korvane")
        except PackageNotFoundError:
            # Imported from a source tree that was never installed: there is no
            # metadata to read, and getattr(korvane, "__version__", None) must still work.
            raise AttributeError(
                "korvane.__version__ is unknown: the package is not installed"
            ) from None
    elif (origin := _ORIGINS.get(name)) is not None:
        from importlib import import_module

        value = getattr(import_module(origin), name)
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted({*globals(), *__all__, "__version__"})
