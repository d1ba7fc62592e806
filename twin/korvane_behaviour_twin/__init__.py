"""A plain-Python model of the behaviour of ``korvane.coordinate`` and ``korvane.footer``.

``korvane_behaviour_twin.coordinate`` and ``.footer`` behave as the compiled modules do,
in the details where those differ from plain Python too: the exact-``int`` check of a
footer's position with its message and note, and every value read before the surface's
method is looked up. ``tests/test_differential.py`` uses them as the reference for
everything that follows plain Python semantics.

They are not what a user would run instead of the compiled modules: that is the plain
source, ``korvane_plain``, against which the benchmarks time them.

``korvane_behaviour_twin.painter`` re-exports ``korvane.painter.Painter``: the drawing
surface is plain Python in the package already.
"""
