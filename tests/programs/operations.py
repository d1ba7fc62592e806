"""The cases of tests/test_operations.py: class creation, global lookup and import-from as the
module bodies and methods use them, with stand-ins for `enum` or `korvane.painter`. Run in a
temporary tree that holds the built libraries, as

    operations.py CASE [ARGUMENT...]

Each case prints one line of JSON, which the test compares.
"""

import builtins
import json
import sys
import types

from failed_import import failure, outside_entries

MEMBERS = ["TOP", "BOTTOM", "LEFT", "RIGHT", "NONE"]

# --- the class statement of Side, with a stand-in enum ---------------------------------------

calls = []  # what the recording helpers saw


class Recorder(dict):
    """A namespace that records every item store, and refuses the key in `refuse`."""

    refuse = None

    def __setitem__(self, key, value):
        calls.append(["set", key, value])
        if key == self.refuse:
            raise LookupError(key)
        super().__setitem__(key, value)


class Meta(type):
    @classmethod
    def __prepare__(mcls, *args, **kwargs):
        calls.append(["prepare", len(args), args[0], [b.__name__ for b in args[1]], kwargs])
        Meta.prepared_bases = args[1]
        Meta.namespace = Recorder()
        return Meta.namespace

    def __new__(mcls, *args, **kwargs):
        name, bases, namespace = args
        calls.append(
            [
                "new",
                len(args),
                name,
                bases is Meta.prepared_bases,
                namespace is Meta.namespace,
                kwargs,
            ]
        )
        return super().__new__(mcls, name, bases, dict(namespace))


class Recorded(metaclass=Meta):
    pass


class Entries:
    """A base that is no class: __mro_entries__ gives what `entries` holds."""

    def __init__(self, entries):
        self.entries = entries

    def __mro_entries__(self, bases):
        calls.append(["mro_entries", bases == (self,)])
        return self.entries


def install(value):
    """Makes `value` the Enum of a stand-in enum module."""
    stand_in = types.ModuleType("enum")
    stand_in.Enum = value
    sys.modules["enum"] = stand_in


class M1(type):
    pass


class M2(M1):
    pass


class Other(type):
    pass


Plain = type("Plain", (), {})


class FailingEntries(Entries):
    def __mro_entries__(self, bases):
        raise LookupError("entries")


class UnreadableEntries:
    # Reading __mro_entries__ fails with something other than AttributeError.
    @property
    def __mro_entries__(self):
        raise LookupError("read")


class FailingPrepare(type):
    @classmethod
    def __prepare__(mcls, *args):
        raise LookupError("prepare")


class FailingNew(type):
    def __new__(mcls, *args):
        raise LookupError("new")


def refuse(key):
    Recorder.refuse = key
    install(Recorded)


def not_a_class():
    """A base that is no class and has no __mro_entries__; what the host's own class
    statement makes of it is the twin."""
    install(5)
    try:

        class Side(5):
            TOP = "TOP"

    except TypeError as exc:
        return ["TypeError", str(exc)]
    return None


# What the stand-in enum's Enum is, by the name of the case: each returns the outcome of the
# host's own statement to compare with, or None.
SIDE_SETUPS = {
    "one-class": lambda: install(Entries((type("Base", (), {}),))),
    "no-bases": lambda: install(Entries(())),
    # The winner is the most derived metaclass, whichever base comes first.
    "derived-metaclass-second": lambda: install(Entries((M1("A", (), {}), M2("B", (), {})))),
    "derived-metaclass-first": lambda: install(Entries((M2("B", (), {}), M1("A", (), {})))),
    "class": lambda: install(Recorded),
    "mro-entries": lambda: install(Entries((Recorded,))),
    "store": refuse,
    "mro-entries-list": lambda: install(Entries([Plain])),
    "metaclass-conflict": lambda: install(Entries((M1("A", (), {}), Other("B", (), {})))),
    "mro-entries-raises": lambda: install(FailingEntries(())),
    "mro-entries-unreadable": lambda: install(UnreadableEntries()),
    "prepare-raises": lambda: install(FailingPrepare("E", (), {})),
    "metaclass-call-raises": lambda: install(type.__new__(FailingNew, "E", (), {})),
    "not-a-class": not_a_class,
}


def side(setup, *arguments):
    twin = SIDE_SETUPS[setup](*arguments)
    calls.clear()  # what defining the stand-ins recorded
    result = failure("korvane.coordinate")
    if result is None:
        import korvane.coordinate as module

        Side = module.Side
        result = {
            "bases": [b.__name__ for b in Side.__bases__],
            "metaclass": type(Side).__name__,
            "orig_bases": "__orig_bases__" in vars(Side)
            and list(Side.__orig_bases__) == [sys.modules["enum"].Enum],
            "members": [getattr(Side, m) for m in MEMBERS],
            "module": [Side.__module__, Side.__qualname__],
            "side": module.Coordinate().side,
        }
    result["calls"] = calls
    if twin is not None:
        result["twin"] = twin
    return result


# --- global lookup ----------------------------------------------------------------------------


class SideKey(str):
    """A key of the hash of "Side" whose comparison raises."""

    def __hash__(self):
        return hash("Side")

    def __eq__(self, other):
        raise LookupError("compare")


def side_gone(module):
    del module.Side


def side_builtin(module):
    builtins.Side = types.SimpleNamespace(NONE="builtin")
    del module.Side


def side_global_and_builtin(module):
    builtins.Side = types.SimpleNamespace(NONE="builtin")
    module.Side = types.SimpleNamespace(NONE="global")


def side_lookup_raises(module):
    # The lookup's own error.
    del module.Side
    vars(module)[SideKey("other")] = 1


INIT_SETUPS = {
    "gone": side_gone,
    "builtin-fallback": side_builtin,
    "global-before-builtin": side_global_and_builtin,
    "lookup-raises": side_lookup_raises,
}


def init_side(setup):
    import korvane.coordinate as module

    c = module.Coordinate()
    c.x_pos, c.y_pos, c.side, c.connected = 5, 6, module.Side.LEFT, True
    INIT_SETUPS[setup](module)
    try:
        c.__init__()
        return {"side": c.side}
    except Exception as exc:
        return {
            "error": [type(exc).__name__, str(exc)],
            "entries": outside_entries(exc),
            "left": [c.x_pos, c.y_pos, str(c.side), c.connected],
        }


def side_each_call():
    import korvane.coordinate as module

    before = module.Coordinate()
    module.Side = type("Other", (), {"NONE": "other"})
    return [str(before.side), module.Coordinate().side]


# --- import-from ------------------------------------------------------------------------------


def joined():
    sys.modules["korvane.painter.Painter"] = types.ModuleType("joined")


def joined_and_renamed():
    joined()
    sys.modules["elsewhere.Painter"] = types.ModuleType("renamed")


# What is in sys.modules before the footer's import, with the painter that the test wrote.
PAINTER_SETUPS = {"none": lambda: None, "joined": joined, "renamed": joined_and_renamed}


def painter_import_from(setup):
    PAINTER_SETUPS[setup]()
    try:
        import korvane.footer

        return {"bound": repr(korvane.footer.Painter)}
    except Exception as exc:
        return {
            "error": [type(exc).__name__, str(exc)],
            "entries": outside_entries(exc),
            "context": repr(exc.__context__),
        }


def enum_failing_read():
    stand_in = types.ModuleType("enum")

    def refuse(name):
        if name == "Enum":
            raise KeyError(name)
        raise AttributeError(name)

    stand_in.__getattr__ = refuse
    sys.modules["enum"] = stand_in
    sys.modules["enum.Enum"] = types.ModuleType("joined")  # only after AttributeError
    return failure("korvane.coordinate")


CASES = {
    "side": side,
    "init-side": init_side,
    "side-each-call": side_each_call,
    "painter-import-from": painter_import_from,
    "enum-failing-read": enum_failing_read,
}
print(json.dumps(CASES[sys.argv[1]](*sys.argv[2:])))
