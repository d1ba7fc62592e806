"""Class creation, global lookup and import-from, as the module bodies and methods use them.

Each case runs in a child interpreter with stand-ins for `enum` or `korvane.painter`.
"""

from __future__ import annotations

import pytest
from test_loading import child, init_entry

MEMBERS = ["TOP", "BOTTOM", "LEFT", "RIGHT", "NONE"]

# Installs a stand-in `enum` whose `Enum` is what the case's code binds to `ENUM`; the
# recording helpers let a case see what the class statement of Side does.
STAND_IN_ENUM = """
import types

calls = []

class Recorder(dict):
    # A namespace that records every item store, and refuses the key in `refuse`.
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
        calls.append(["new", len(args), name, bases is Meta.prepared_bases,
                      namespace is Meta.namespace, kwargs])
        return super().__new__(mcls, name, bases, dict(namespace))

class Recorded(metaclass=Meta):
    pass

class Entries:
    # A base that is no class: __mro_entries__ gives what `entries` holds.
    def __init__(self, entries):
        self.entries = entries

    def __mro_entries__(self, bases):
        calls.append(["mro_entries", bases == (self,)])
        return self.entries

def install(value):
    stand_in = types.ModuleType("enum")
    stand_in.Enum = value
    sys.modules["enum"] = stand_in
"""


def side_case(tree, code: str):
    """Runs the stand-in setup and `code`, then imports the coordinate module."""
    return child(
        tree,
        STAND_IN_ENUM
        + code
        + """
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
        "members": [getattr(Side, m) for m in ["TOP", "BOTTOM", "LEFT", "RIGHT", "NONE"]],
        "module": [Side.__module__, Side.__qualname__],
        "side": module.Coordinate().side,
    }
result["calls"] = calls
if "twin" in globals():
    result["twin"] = twin
print(json.dumps(result))
""",
    )


@pytest.mark.parametrize(
    ("code", "bases", "metaclass"),
    [
        pytest.param(
            "class Base:\n    pass\ninstall(Entries((Base,)))\n", ["Base"], "type", id="one-class"
        ),
        pytest.param("install(Entries(()))\n", ["object"], "type", id="no-bases"),
        pytest.param(
            # The winner is the most derived metaclass, whichever base comes first.
            "class M1(type): pass\nclass M2(M1): pass\n"
            "A = M1('A', (), {})\nB = M2('B', (), {})\ninstall(Entries((A, B)))\n",
            ["A", "B"],
            "M2",
            id="derived-metaclass-second",
        ),
        pytest.param(
            "class M1(type): pass\nclass M2(M1): pass\n"
            "A = M1('A', (), {})\nB = M2('B', (), {})\ninstall(Entries((B, A)))\n",
            ["B", "A"],
            "M2",
            id="derived-metaclass-first",
        ),
    ],
)
def test_side_bases_from_mro_entries(tree, code, bases, metaclass):
    result = side_case(tree, code)
    # The resolved bases have plain metaclasses, so the members are plain class attributes.
    assert result == {
        "bases": bases,
        "metaclass": metaclass,
        "orig_bases": True,
        "members": ["TOP", "BOTTOM", "LEFT", "RIGHT", ""],
        "module": ["korvane.coordinate", "Side"],
        "side": "",
        "calls": [["mro_entries", True]],
    }


@pytest.mark.parametrize("through_mro_entries", [False, True], ids=["class", "mro-entries"])
def test_side_namespace_from_prepare(tree, through_mro_entries):
    install = "install(Entries((Recorded,)))" if through_mro_entries else "install(Recorded)"
    result = side_case(tree, install + "\n")
    stores = [["set", "__module__", "korvane.coordinate"], ["set", "__qualname__", "Side"]]
    stores += [["set", m, "" if m == "NONE" else m] for m in MEMBERS]
    # __orig_bases__ goes into the namespace directly, past its item assignment.
    assert result == {
        "bases": ["Recorded"],
        "metaclass": "Meta",
        "orig_bases": through_mro_entries,
        "members": ["TOP", "BOTTOM", "LEFT", "RIGHT", ""],
        "module": ["korvane.coordinate", "Side"],
        "side": "",
        "calls": [
            *([["mro_entries", True]] if through_mro_entries else []),
            ["prepare", 2, "Side", ["Recorded"], {}],
            *stores,
            ["new", 3, "Side", True, True, {}],
        ],
    }


@pytest.mark.parametrize(
    ("code", "error", "line"),
    [
        *(
            pytest.param(
                f"Recorder.refuse = {key!r}\ninstall(Recorded)\n",
                ["LookupError", key],
                line,
                id=f"store-{key}",
            )
            for key, line in [
                ("__module__", 4),
                ("__qualname__", 4),
                *zip(MEMBERS, range(5, 10), strict=True),
            ]
        ),
        pytest.param(
            "install(Entries([Plain]))\n",
            ["TypeError", "__mro_entries__ must return a tuple"],
            4,
            id="mro-entries-list",
        ),
        pytest.param(
            "class M1(type): pass\nclass M2(type): pass\n"
            "install(Entries((M1('A', (), {}), M2('B', (), {}))))\n",
            [
                "TypeError",
                "metaclass conflict: the metaclass of a derived class must be a (non-strict)"
                " subclass of the metaclasses of all its bases",
            ],
            4,
            id="metaclass-conflict",
        ),
        pytest.param(
            "class Failing(Entries):\n    def __mro_entries__(self, bases):\n"
            "        raise LookupError('entries')\ninstall(Failing(()))\n",
            ["LookupError", "entries"],
            4,
            id="mro-entries-raises",
        ),
        pytest.param(
            # Reading __mro_entries__ fails with something other than AttributeError.
            "class Failing:\n    @property\n    def __mro_entries__(self):\n"
            "        raise LookupError('read')\ninstall(Failing())\n",
            ["LookupError", "read"],
            4,
            id="mro-entries-unreadable",
        ),
        pytest.param(
            "class Failing(type):\n    @classmethod\n    def __prepare__(mcls, *args):\n"
            "        raise LookupError('prepare')\n"
            "install(Failing('E', (), {}))\n",
            ["LookupError", "prepare"],
            4,
            id="prepare-raises",
        ),
        pytest.param(
            "class Failing(type):\n    def __new__(mcls, *args):\n"
            "        raise LookupError('new')\n"
            "install(type.__new__(Failing, 'E', (), {}))\n",
            ["LookupError", "new"],
            4,
            id="metaclass-call-raises",
        ),
    ],
)
def test_side_statement_failures(tree, code, error, line):
    result = side_case(tree, "Plain = type('Plain', (), {})\n" + code)
    del result["calls"]
    assert result == {
        "error": error,
        "entries": [init_entry("coordinate", line)],
        "bound": {"init korvane.coordinate": ["Enum"]},
    }


def test_side_base_kept_without_mro_entries(tree):
    # A base that is no class and has no __mro_entries__ stays as given; its type is then the
    # metaclass, and the class statement fails as the host's own class statement does.
    result = side_case(
        tree,
        """
install(5)
try:
    class Side(5):
        TOP = "TOP"
except TypeError as exc:
    twin = ["TypeError", str(exc)]
""",
    )
    assert result["error"] == result["twin"]
    assert result["entries"] == [init_entry("coordinate", 4)]


# --- global lookup --------------------------------------------------------------------------

INIT_ENTRY = ["korvane.coordinate.Coordinate.__init__", "korvane/coordinate", 21]


@pytest.mark.parametrize(
    ("setup", "side", "error"),
    [
        pytest.param(
            "del module.Side", None, ["NameError", "name 'Side' is not defined"], id="gone"
        ),
        pytest.param(
            "builtins.Side = types.SimpleNamespace(NONE='builtin')\ndel module.Side",
            "builtin",
            None,
            id="builtin-fallback",
        ),
        pytest.param(
            "builtins.Side = types.SimpleNamespace(NONE='builtin')\n"
            "module.Side = types.SimpleNamespace(NONE='global')",
            "global",
            None,
            id="global-before-builtin",
        ),
        pytest.param(
            # A key of the same hash whose comparison raises: the lookup's own error.
            "class Key(str):\n"
            "    def __hash__(self):\n        return hash('Side')\n"
            "    def __eq__(self, other):\n        raise LookupError('compare')\n"
            "del module.Side\nvars(module)[Key('other')] = 1",
            None,
            ["LookupError", "compare"],
            id="lookup-raises",
        ),
    ],
)
def test_coordinate_init_looks_up_side(tree, setup, side, error):
    result = child(
        tree,
        f"""
        import builtins, types
        import korvane.coordinate as module
        c = module.Coordinate()
        c.x_pos, c.y_pos, c.side, c.connected = 5, 6, module.Side.LEFT, True
        {setup.replace(chr(10), chr(10) + " " * 8)}
        try:
            c.__init__()
            outcome = {{"side": c.side}}
        except Exception as exc:
            outcome = {{
                "error": [type(exc).__name__, str(exc)],
                "entries": [[f.name, f.filename, f.lineno]
                            for f in traceback.extract_tb(exc.__traceback__)
                            if f.filename != "<string>"],
                "left": [c.x_pos, c.y_pos, str(c.side), c.connected],
            }}
        print(json.dumps(outcome))
        """,
    )
    if error is None:
        assert result == {"side": side}
    else:
        # No rollback: the two positions were already reset when the lookup failed.
        assert result == {
            "error": error,
            "entries": [INIT_ENTRY],
            "left": [0, 0, "Side.LEFT", True],
        }


def test_side_looked_up_at_each_call(tree):
    out = tree.check(
        """
        import korvane.coordinate as module
        before = module.Coordinate()
        module.Side = type("Other", (), {"NONE": "other"})
        print(str(before.side), module.Coordinate().side)
        """
    )
    assert out.split() == ["Side.NONE", "other"]


# --- import-from ----------------------------------------------------------------------------

# A painter whose module-level __getattr__ answers for Painter only; other names (such as the
# host's own look-up of __path__) get the usual AttributeError.
GETATTR_PAINTER = """\
def __getattr__(name):
    if name == "Painter":
        {action}
    raise AttributeError(name)
"""


@pytest.mark.parametrize(
    ("painter", "setup", "bound"),
    [
        pytest.param(
            GETATTR_PAINTER.format(action="raise KeyError(name)"), "", None, id="getattr-keyerror"
        ),
        pytest.param(
            GETATTR_PAINTER.format(action="return 'from getattr'"),
            "",
            "'from getattr'",
            id="getattr-value",
        ),
        pytest.param(
            GETATTR_PAINTER.format(action="pass"),
            "sys.modules['korvane.painter.Painter'] = types.ModuleType('joined')",
            "<module 'joined'>",
            id="getattr-attributeerror-joined-name",
        ),
        pytest.param(
            # The joined name comes from the module's own name, not the name it was imported as.
            "__name__ = 'elsewhere'\n",
            "sys.modules['korvane.painter.Painter'] = types.ModuleType('joined')\n"
            "sys.modules['elsewhere.Painter'] = types.ModuleType('renamed')",
            "<module 'renamed'>",
            id="renamed-module",
        ),
        pytest.param(
            "del __name__\n",
            "sys.modules['korvane.painter.Painter'] = types.ModuleType('joined')",
            None,
            id="nameless-module",
        ),
    ],
)
def test_painter_import_from(tree, painter, setup, bound):
    tree.write("korvane/painter.py", painter)
    result = child(
        tree,
        f"""
        import types
        {setup.replace(chr(10), chr(10) + " " * 8)}
        try:
            import korvane.footer
            outcome = {{"bound": repr(korvane.footer.Painter)}}
        except Exception as exc:
            entries = [[f.name, f.filename, f.lineno]
                       for f in traceback.extract_tb(exc.__traceback__)
                       if f.filename != "<string>"]
            outcome = {{"error": [type(exc).__name__, str(exc)], "entries": entries,
                        "context": repr(exc.__context__)}}
        print(json.dumps(outcome))
        """,
    )
    if bound is not None:
        assert result == {"bound": bound}
    else:
        # The failed read's own error is replaced, not chained.
        assert result == {
            "error": ["ImportError", "cannot import name Painter"],
            "entries": [init_entry("footer", 23)],
            "context": "None",
        }


def test_enum_import_from_with_failing_read(tree):
    result = child(
        tree,
        """
        import types
        stand_in = types.ModuleType("enum")
        def refuse(name):
            if name == "Enum":
                raise KeyError(name)
            raise AttributeError(name)
        stand_in.__getattr__ = refuse
        sys.modules["enum"] = stand_in
        sys.modules["enum.Enum"] = types.ModuleType("joined")  # only after AttributeError
        print(json.dumps(failure("korvane.coordinate")))
        """,
    )
    assert result == {
        "error": ["ImportError", "cannot import name Enum"],
        "entries": [init_entry("coordinate", 1)],
        "bound": {"init korvane.coordinate": []},
    }
