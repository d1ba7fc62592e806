"""The cases of tests/test_loading.py that need a fresh interpreter: module initialisation
that fails, starts over, runs under other names, in other interpreters and under another
version. Run in a temporary tree that holds the built libraries, as

    loading.py CASE [ARGUMENT...]

Each case prints one line of JSON, which the test compares.
"""

import importlib
import importlib.util
import json
import os
import sys
import traceback
import types
from pathlib import Path

from failed_import import failure

HERE = Path(__file__).resolve().parent
CASES = {}


def case(function):
    """Registers `function` as the case named as it is, with - for _."""
    CASES[function.__name__.replace("_", "-")] = function
    return function


def show(value):
    print(json.dumps(value))


def block_enum(preload):
    """Makes `enum` a module without Enum; with `preload`, loads first what needs the real one."""
    if preload:
        import dataclasses  # noqa: F401

        import korvane.painter  # noqa: F401
    sys.modules["enum"] = types.ModuleType("enum")


# --- a failing module body ------------------------------------------------------------------


@case
def failing(name):
    """The import of `name`, with whatever stand-ins the test wrote to the tree."""
    show(failure(name))


@case
def without_enum(name):
    # The footer's own imports need the real enum.
    block_enum(preload=name == "korvane.footer")
    show(failure(name))


@case
def without_field():
    import dataclasses

    stand_in = types.ModuleType("dataclasses")
    stand_in.dataclass = dataclasses.dataclass
    sys.modules["dataclasses"] = stand_in
    show(failure("korvane.footer"))


@case
def painter_by_joined_name():
    stand_in = sys.modules["korvane.painter.Painter"] = types.ModuleType("stand-in")
    import korvane.footer

    show([korvane.footer.Painter is stand_in, korvane.footer.Footer.__name__])


class StandInDataclasses:
    """A stand-in `dataclasses` whose `field` and `dataclass` call hooks that the cases set:
    `on_field(n)` runs at the n-th call of `field` (one per field, in field order) and may
    return a value to use instead of a real field; `on_dataclass(cls)` runs before
    decorating."""

    def __init__(self):
        import dataclasses

        import korvane.painter  # noqa: F401  (loaded with the real dataclasses)

        self.real = dataclasses
        self.calls = 0
        stand_in = types.ModuleType("dataclasses")
        vars(stand_in).update({k: v for k, v in vars(dataclasses).items() if k[:2] != "__"})
        stand_in.field, stand_in.dataclass = self.field, self.dataclass
        sys.modules["dataclasses"] = stand_in

    def on_field(self, n):
        return None

    def on_dataclass(self, cls):
        pass

    def field(self, **kwargs):
        self.calls += 1
        value = self.on_field(self.calls)
        return self.real.field(**kwargs) if value is None else value

    def dataclass(self, cls):
        self.on_dataclass(cls)
        return self.real.dataclass(cls)


def stand_in_failed(*args, **kwargs):
    raise LookupError("stand-in failed")


def footer():
    return sys.modules["korvane.footer"]


class Refusing:
    """A field value whose __set_name__ raises, which makes type() itself fail."""

    def __set_name__(self, owner, name):
        stand_in_failed()


def at_field(n, action):
    """An on_field hook that runs `action` at the n-th field."""

    def on_field(k):
        if k == n:
            action()

    return on_field


def coordinate_fails():
    footer().Coordinate = stand_in_failed


def coordinate_fails_and_field_gone():
    footer().Coordinate = stand_in_failed
    del footer().field


def field_gone():
    del footer().field


def dataclass_gone():
    del footer().dataclass


# The hooks of the class-statement cases: (on_field, on_dataclass) from the case's argument.
CLASS_STATEMENT_HOOKS = {
    "field-call": lambda n: (at_field(int(n), stand_in_failed), None),
    "default-coordinate-raises": lambda: (at_field(4, coordinate_fails), None),
    # `field` is looked up before `Coordinate` is called for the coord field.
    "field-global-gone-before-coord": lambda: (at_field(4, coordinate_fails_and_field_gone), None),
    "field-global-gone": lambda: (at_field(2, field_gone), None),
    "dataclass-global-gone": lambda: (at_field(8, dataclass_gone), None),
    "dataclass-raises": lambda: (None, lambda cls: stand_in_failed()),
    "type-call-raises": lambda: (lambda n: Refusing() if n == 6 else None, None),
}


@case
def class_statement(hook, *arguments):
    stand_in = StandInDataclasses()
    on_field, on_dataclass = CLASS_STATEMENT_HOOKS[hook](*arguments)
    if on_field is not None:
        stand_in.on_field = on_field
    if on_dataclass is not None:
        stand_in.on_dataclass = on_dataclass
    show(failure("korvane.footer"))


@case
def starts_over():
    # The stand-in painter of the tree keeps the module object that is being initialised.
    block_enum(preload=False)
    first = [failure("korvane.coordinate"), failure("korvane.coordinate")]
    del sys.modules["enum"]
    import enum

    import korvane.coordinate

    second = [failure("korvane.footer"), failure("korvane.footer")]
    import korvane.painter

    failed = korvane.painter.failed
    korvane.painter.Painter = type("Painter", (), {})
    import korvane.footer

    show(
        {
            "first": first,
            "second": second,
            "enum": korvane.coordinate.Enum is enum.Enum,
            "sides": [s.name for s in korvane.coordinate.Side],
            "fresh": korvane.footer is not failed,
            "failed": [k for k in vars(failed) if not k.startswith("__")],
            "painter": korvane.footer.Painter is korvane.painter.Painter,
            "coord": type(korvane.footer.Footer("x").coord) is korvane.coordinate.Coordinate,
        }
    )


# --- re-import and other names --------------------------------------------------------------


@case
def reimport(name):
    first = importlib.import_module(name)
    before = dict(vars(first))
    default = getattr(first, "Footer", None) and first.Footer.coord
    del sys.modules[name]
    second = importlib.import_module(name)
    after = vars(second)
    # The host renews __spec__ on every import; everything else stays as it was.
    same = [k for k in before if k != "__spec__" and after[k] is before[k]]
    show(
        [
            second is first,
            list(after) == list(before),
            len(same) == len(before) - 1,
            getattr(second, "Footer", None) and second.Footer.coord is default,
        ]
    )


@case
def another_name(preloaded):
    if preloaded == "name-taken":
        sys.modules["korvane.coordinate"] = types.ModuleType("placeholder")
    import coordinate

    registered = sys.modules["korvane.coordinate"]
    show(
        {
            "name": coordinate.__name__,
            "package": coordinate.__package__,
            "registered": registered.__name__ if registered is not coordinate else "same",
            "modules": [
                coordinate.Side.__module__,
                coordinate.Coordinate.__module__,
                coordinate.Coordinate.__init__.__module__,
                coordinate.Coordinate.get_xy.__module__,
            ],
        }
    )


@case
def footer_with_another_name():
    import coordinate
    import korvane.footer

    show(
        [
            korvane.footer.Coordinate is coordinate.Coordinate,
            type(korvane.footer.Footer.coord) is coordinate.Coordinate,
        ]
    )


# --- module attributes and the create step --------------------------------------------------


@case
def globals_of(name):
    show(list(vars(importlib.import_module(name))))


def create(spec):
    """The library's create step alone, which the extension loader runs first."""
    import _imp

    return _imp.create_dynamic(spec)


def describe(module):
    """The new module's dictionary, each value shown as itself or by its type's name."""

    def show_value(value):
        if value is None or isinstance(value, str | list | int):
            return value
        return type(value).__name__

    return [[k, show_value(v)] for k, v in vars(module).items()]


class SpecLike:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


def path():
    return importlib.util.find_spec("korvane.coordinate").origin


SPECS = {
    "package-member": lambda: importlib.util.spec_from_file_location("korvane.coordinate", path()),
    "top-level": lambda: importlib.util.spec_from_file_location("coordinate", path()),
    "search-locations": lambda: importlib.util.spec_from_file_location(
        "a.coordinate", path(), submodule_search_locations=["here"]
    ),
    "no-loader-parent-locations": lambda: SpecLike(name="x.coordinate", origin=path()),
    "all-none": lambda: SpecLike(
        name="coordinate", origin=path(), loader=None, parent=None, submodule_search_locations=None
    ),
    "copied-as-given": lambda: SpecLike(
        name="coordinate", origin=path(), loader=7, parent="p", submodule_search_locations=["x"]
    ),
}


@case
def create_from(spec_name):
    spec = SPECS[spec_name]()
    module = create(spec)
    locations = getattr(spec, "submodule_search_locations", None)
    show(
        [
            describe(module),
            getattr(module, "__path__", None) is locations,
            module.__file__ == path(),
        ]
    )


@case
def create_reads():
    reads = []

    class Recording(SpecLike):
        def __getattribute__(self, name):
            reads.append(name)
            return object.__getattribute__(self, name)

    spec = Recording(
        name="coordinate", origin=path(), loader=None, parent="", submodule_search_locations=None
    )
    create(spec)
    show(reads)


@case
def create_failing():
    class Failing(SpecLike):
        @property
        def parent(self):
            raise KeyError("parent")

    loader = object()
    spec = Failing(name="coordinate", origin=path(), loader=loader)
    before = sys.getrefcount(loader)
    errors = []
    for _ in range(3):
        try:
            create(spec)
        except KeyError as exc:
            errors.append(str(exc))
    # The half-made module held the loader; it must be gone again.
    after = sys.getrefcount(loader)
    show([errors, after - before, describe(create(SpecLike(name="coordinate", origin=path())))[:3]])


@case
def second_initialisation(name):
    import _imp

    spec = importlib.util.find_spec(f"korvane.{name}")
    # Made before the first import, so it is a module object of its own.
    other = _imp.create_dynamic(spec)
    module = importlib.import_module(f"korvane.{name}")
    before = dict(vars(module))
    try:
        _imp.exec_dynamic(other)
        error = None
    except BaseException as exc:
        error = [
            type(exc).__name__,
            str(exc),
            [f.name for f in traceback.extract_tb(exc.__traceback__)],
        ]
    show(
        {
            "error": error,
            "other": list(vars(other)),
            "untouched": all(vars(module)[k] is v for k, v in before.items()),
            "again": _imp.exec_dynamic(module),
            "created": importlib.util.module_from_spec(spec) is module,
        }
    )


# --- interpreters and versions --------------------------------------------------------------


def in_subinterpreter(name):
    """Imports `name` in a new subinterpreter and gives back how that failed, or None."""
    import _testcapi

    out = Path.cwd() / "sub.json"
    # The subinterpreter reads these from its own os.environ, made from the process's.
    os.environ["KORVANE_TEST_IMPORT"] = name
    os.environ["KORVANE_TEST_OUT"] = str(out)
    assert _testcapi.run_in_subinterp((HERE / "subinterpreter_import.py").read_text()) == 0
    return json.loads(out.read_text())


@case
def interpreters(name, first):
    if first == "sub":
        sub = in_subinterpreter(name)
        main = failure(name)
    else:
        if first == "main-failing":
            block_enum(preload=True)
        main = failure(name)
        sub = in_subinterpreter(name)
    show({"main": main and main["error"], "sub": sub})


@case
def sub_then_main():
    in_subinterpreter("korvane.coordinate")
    show(failure("korvane.coordinate"))


@case
def failing_twice(name):
    show([failure(name), failure(name)])


@case
def warned_once(name):
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        first = importlib.import_module(name)
        del sys.modules[name]
        again = importlib.import_module(name)
    show([[w.category.__name__, str(w.message)] for w in caught] + [again is first])


@case
def methods():
    """Every method, many times over, on a coordinate and a footer."""
    import warnings

    warnings.simplefilter("ignore", RuntimeWarning)
    sys.path.insert(1, str(HERE.parent))  # tests/, for the surfaces
    from surfaces import Surface

    from korvane.coordinate import Coordinate, Side
    from korvane.footer import Footer

    out = []
    for _ in range(40):
        c = Coordinate()
        surface = Surface([7, 8])
        f = Footer("n", font_size=3, coord=c)
        out = [
            repr(c),
            f.set_draw_position(1, 2, surface),
            f.draw(),
            [str(a) for a in surface.drawn[-1]],
            c.get_xy(),
            list(vars(c)),
            c.side is Side.NONE,
        ]
    show(out)


@case
def warnings_of_import():
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        import korvane.footer  # noqa: F401
    show(len(caught))


CASES[sys.argv[1]](*sys.argv[2:])
