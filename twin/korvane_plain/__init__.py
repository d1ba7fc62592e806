"""``korvane.coordinate`` and ``korvane.footer`` as plain Python source.

``coordinate.py`` and ``footer.py`` are the source of record of the two compiled modules:
the statements a Python developer writes for them, each on the line that the compiled
module's traceback entries report for it (``tests/test_plain_source.py`` checks every
line number of the compiled modules against them). The benchmarks time the compiled
modules against this package, imported and run by the same interpreter: it is what a
user would run instead of the compiled modules.

It is not a behavioural reference: the compiled modules refuse an ``x`` or ``y`` that is
not exactly an ``int`` and look a surface's method up after reading its arguments, which
plain Python does not. ``korvane_behaviour_twin`` beside it reproduces those details for
the differential test.
"""
