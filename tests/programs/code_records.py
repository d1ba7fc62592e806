"""Calls every method of the modules under a tool, then runs each method's code record as
a function of its own beside the interpreter's own empty code object with the same file,
name, first line and parameters, and prints as JSON what the methods returned and what
each run raised and showed the tool. Run by tests/test_function_object.py, in a fresh
interpreter for each tool.

Arguments: the modules, "built" (korvane's) or "twin" (plain Python, whose code records
are real code and are not run); the tool, "none", "settrace" or "monitoring".
"""

import ctypes
import json
import sys
import types
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parent.parent.parent / "twin"))

modules, tool = sys.argv[1:]
if modules == "built":
    from korvane.coordinate import Coordinate
    from korvane.footer import Footer
else:
    from korvane_behaviour_twin.coordinate import Coordinate
    from korvane_behaviour_twin.footer import Footer

events = []  # what the tool showed of the code objects in `watched`
watched = set()


def tracer(frame, event, arg):
    if frame.f_code in watched:
        events.append([event, frame.f_code.co_name, frame.f_lineno - frame.f_code.co_firstlineno])
    return tracer


TOOL = 4
MONITORED = sys.monitoring.events.PY_START | sys.monitoring.events.LINE


def monitor(event):
    def callback(code, *args):
        if code in watched:
            # The offset of an instruction, or the line relative to the first.
            position = args[0] - code.co_firstlineno if event == "LINE" else args[0]
            events.append([event, code.co_name, position])

    return callback


if tool == "settrace":
    sys.settrace(tracer)
elif tool == "monitoring":
    sys.monitoring.use_tool_id(TOOL, "korvane tests")
    for name in ("PY_START", "LINE"):
        sys.monitoring.register_callback(TOOL, getattr(sys.monitoring.events, name), monitor(name))


class Surface:
    def get_text_dimension(self, name, font, font_size):
        return (len(name), font_size)

    def draw_text(self, *args):
        drawn.append(list(args))


METHODS = [Coordinate.__init__, Coordinate.__repr__, Coordinate.get_xy]
METHODS += [Footer.set_draw_position, Footer.draw]
if tool == "monitoring":
    # What a coverage tool or a debugger does with every code object it meets.
    for method in METHODS:
        sys.monitoring.set_local_events(TOOL, method.__code__, MONITORED)

drawn = []
c = Coordinate()
f = Footer("footer", "font", 9, "red", coord=c)
methods = [repr(c), c.get_xy(), f.set_draw_position(3, 4, Surface()), f.draw(), repr(c), drawn]

new_empty = ctypes.pythonapi.PyCode_NewEmpty
new_empty.restype = ctypes.py_object
new_empty.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]


def like_record(code):
    """The interpreter's own empty code object, with the parameters of `code`."""
    empty = new_empty(code.co_filename.encode(), code.co_name.encode(), code.co_firstlineno)
    return empty.replace(
        co_argcount=code.co_argcount,
        co_nlocals=code.co_nlocals,
        co_varnames=code.co_varnames,
        co_flags=code.co_flags,
    )


def run(code, how):
    """What calling a function made of `code` gives: the exception's type and line."""
    watched.add(code)
    if tool == "monitoring":
        sys.monitoring.set_local_events(TOOL, code, MONITORED)
    if how == "function":
        function = types.FunctionType(code, {})
    else:  # a function of the same parameters, given the record as its __code__

        def function(self, painter=None):
            pass

        function.__code__ = code
    del events[:]
    try:
        function(*range(code.co_argcount))
    except Exception as exc:
        tb = exc.__traceback__
        while tb.tb_next is not None:
            tb = tb.tb_next
        raised = [type(exc).__name__, tb.tb_lineno - code.co_firstlineno]
    else:
        raised = None
    return [raised, list(events)]


records = reference = []
if modules == "built":
    records = [[run(m.__code__, how) for how in ("function", "__code__")] for m in METHODS]
    reference = [
        [run(like_record(m.__code__), how) for how in ("function", "__code__")] for m in METHODS
    ]
if tool == "settrace":
    sys.settrace(None)
print(json.dumps({"methods": methods, "records": records, "reference": reference}))
