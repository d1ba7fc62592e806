"""Plain-Python counterparts of ``korvane.coordinate`` and ``korvane.footer``.

``korvane_twin.coordinate`` and ``korvane_twin.footer`` hold the same statements as the
compiled modules, written as a Python developer would write them: the same enumeration
members and values, the same classes, annotations (as strings), defaults and text form,
the same calls on the drawing surface and the same exact-``int`` check of a footer's
position. The benchmarks time them against the compiled modules, and the differential
test uses them as the reference for everything that follows plain Python semantics.

``korvane_twin.painter`` re-exports ``korvane.painter.Painter``: the drawing surface is
plain Python in the package already.
"""
