"""The methods in the regimes real programs live in: footers made in bulk before they are
placed (which the names reserved in the class's shared keys keep out of instance
dictionaries, unseen by Python code), instances whose dictionary is replaced, watched or
holds other keys, and several classes at one call site.
Whatever path an access takes, the result, the instance's dictionary (its order included),
what watchers see and what the collector can reach are those of plain Python.
"""

from __future__ import annotations

import gc
import sys
import weakref

import korvane_behaviour_twin.coordinate  # on the path that conftest sets up
import korvane_behaviour_twin.footer
import pytest
from conftest import PROGRAMS, Surface, Tree, needs_own_caches

from korvane.coordinate import Coordinate
from korvane.footer import Footer

# The names of a placed footer's dictionary, in the order they were first stored.
PLACED_NAMES = ["name", "font", "font_size", "font_colour", "coord", "painter", "width", "height"]


def test_footers_made_in_bulk_then_placed(tree):
    # In a fresh process, so that the class's layout settles as a program's would: once
    # many footers exist, the twin's footers get a dictionary each when placed (on hosts
    # whose class keys hold only the names stored so far), the compiled ones keep the
    # names that the module reserved. What each footer holds must agree.
    out = tree.check_program(PROGRAMS / "bulk_footers.py")
    assert out.split(maxsplit=1)[0] == "True"
    assert str(PLACED_NAMES) in out


# What reserved_names.py measured the bytes of: placed footers all made first, made and
# placed one by one, and a subclass's made first.
BYTES_MEASURED = ("bulk", "one by one", "subclass in bulk")


@pytest.fixture(scope="module")
def reserved(tmp_path_factory):
    """What reserved_names.py saw and measured in a fresh process: the import watched,
    then footers made in bulk and one by one, by the compiled module and by the plain
    source."""
    tree = Tree(tmp_path_factory.mktemp("reserved"))
    return tree.check_json(PROGRAMS / "reserved_names.py")


def test_reserved_names_are_not_seen_during_the_import(reserved):
    # No __init__ nor any other method ran on a footer, and no footer was in the
    # collector's sight at any collection during the import, nor is one left afterwards.
    assert reserved["seen"] == []


def test_footers_hold_what_plain_footers_hold(reserved):
    # The names of each footer's dictionary in the order it stored them (also where that is
    # not the order they were reserved in), what each drew, a fresh footer's dictionary, a
    # subclass's instance and __static_attributes__.
    built, plain = reserved["built"], reserved["plain"]
    for label in BYTES_MEASURED:
        assert built[label][1:] == plain[label][1:], label
    assert built["bulk"][1] == [PLACED_NAMES]
    assert built["subclass"] == PLACED_NAMES[:5] + ["tagged", *PLACED_NAMES[5:]]
    for key in ("fresh", "reordered", "subclass", "static attributes"):
        assert built[key] == plain[key], key
    assert built["reordered"][5:] == ["height", "painter", "width"]


# Bytes per footer that the comparisons allow: what the host's free lists serve without an
# allocation that tracemalloc sees (up to 80 dictionaries, 5 kB over 2,000 footers) differs
# from one measurement to the next. One slot more in each values array would cost 8 bytes,
# a dictionary each a few hundred.
SLACK = 4


def test_memory_per_footer_goes_down_not_up(reserved):
    built, plain = reserved["built"], reserved["plain"]
    size = {label: (built[label][0], plain[label][0]) for label in BYTES_MEASURED}
    # Placed footers, made in bulk or one by one, cost what instances that keep the same
    # names in their values do: no dictionary each (plain Python gives those made in bulk
    # one where the class's keys hold only the names stored so far: a few hundred bytes).
    reference = reserved["built"]["reference"][0]
    for label in ("bulk", "one by one"):
        assert size[label][0] <= reference + SLACK, label
        assert size[label][0] <= size[label][1] + SLACK, label
    # A subclass has shared keys of its own, which nothing reserves.
    assert abs(size["subclass in bulk"][0] - size["subclass in bulk"][1]) <= SLACK


@pytest.mark.parametrize("addition", ["__setattr__", "__del__", "property"])
def test_nothing_reserved_where_it_would_run_code(tree, addition):
    # A decorator that gives the class code of its own that a footer's stores or its end
    # would run: none of it runs during the import.
    out = tree.check_json(PROGRAMS / "reserved_names.py", addition)
    assert out == {"during": [], "vars": PLACED_NAMES[:5]}


def test_coordinates_made_in_bulk_then_given_many_names(tree):
    # In a fresh process, with the debug allocator: coordinates made in bulk, each with a
    # values array sized by the class's shared keys at the time, then given more names than
    # the keys hold. Every array must have room for every slot stored into it, and the
    # attributes and their order must be plain Python's.
    out = tree.check_program(PROGRAMS / "coordinates_in_bulk.py", args=("-X", "dev"))
    assert out.split(maxsplit=1)[0] == "True"
    assert "'n38'" in out


def dict_backed_footer():
    """A placed footer whose attributes are in an instance dictionary of its own."""
    f = Footer("x", coord=Coordinate())
    vars(f)  # asking for it makes the dictionary
    f.set_draw_position(1, 2, Surface())
    return f


def test_instance_dictionary_replaced_by_a_subclass():
    stored = []

    class Recording(dict):
        def __setitem__(self, key, value):  # never called by attribute assignment
            stored.append(key)
            super().__setitem__(key, value)

    f = dict_backed_footer()
    f.__dict__ = Recording(vars(f))
    for i in range(20):
        assert f.set_draw_position(i, i, Surface((i, i))) == (i, i, i, i)
    assert type(vars(f)) is Recording and stored == []
    assert list(vars(f)) == PLACED_NAMES


def test_watched_instance_dictionary_sees_what_plain_stores_show():
    testcapi = pytest.importorskip("_testcapi")
    f = dict_backed_footer()
    for _ in range(20):  # the caches have learnt where the footer keeps its names
        f.set_draw_position(1, 2, f.painter)

    def watched(store):
        watcher = testcapi.add_dict_watcher(0)
        try:
            testcapi.watch_dict(watcher, vars(f))
            store()
            return [e.split(":")[:2] for e in testcapi.get_dict_watcher_events()]
        finally:
            testcapi.unwatch_dict(watcher, vars(f))
            testcapi.clear_dict_watcher(watcher)

    surface = Surface((5, 6))
    ours = watched(lambda: f.set_draw_position(1, 2, surface))
    other = Surface((7, 8))

    def plain():
        f.painter = other
        f.width, f.height = other.measurement

    # A watcher sees what the interpreter's own stores show it: on 3.12 one event per store
    # (3.13 reports this footer's stores differently, and the same for both).
    assert ours == watched(plain)
    if sys.version_info[:2] == (3, 12):
        assert ours == [["mod", "painter"], ["mod", "width"], ["mod", "height"]]


def test_instance_dictionary_with_other_keys_and_deletions():
    f = dict_backed_footer()
    vars(f)[1] = "not a str key"  # the dictionary's keys are no longer all str
    for i in range(20):
        assert f.set_draw_position(i, 0, Surface((i, 1))) == (i, 0, i, 1)
    del f.width  # reads the class's default again
    assert f.set_draw_position(3, 0, Surface((7, 8))) == (3, 0, 7, 8)
    del f.width
    f.draw()
    assert f.width == 0
    # A deleted name that is stored again goes to the end, as for any dictionary.
    assert list(vars(f)) == [n for n in PLACED_NAMES if n != "width"] + [1]
    del f.painter
    with pytest.raises(AttributeError, match="painter"):
        f.draw()


@needs_own_caches
def test_dictionary_replaced_while_a_missing_name_is_stored(tree):
    """The store of a name that the footer's dictionary lacks holds the dictionary while
    its keys are compared, and the comparison may replace it. Plain Python does not hold
    it, and this case crashes it."""
    out = tree.check_program(PROGRAMS / "dictionary_swap.py", args=("-X", "dev"))
    # height goes into the replaced dictionary, which is then freed with the surface it
    # held; the rest is read from the new one, whose coordinate is at (0, 0), and the
    # sizes from the class.
    assert out.split() == ["(0,", "0,", "0,", "0)", "['coord']", "False", "True"]


def test_cycles_through_an_instance_dictionary_are_collected():
    f = dict_backed_footer()
    gc.collect()
    box = []
    surface = Surface((box, 1))
    for _ in range(20):  # the stores go through the remembered entries
        f.set_draw_position(1, 2, surface)
    box.append(f)  # footer -> its dictionary -> the measured width -> the footer
    surface.owner = f
    ref = weakref.ref(f)
    del f, box, surface
    gc.collect()
    assert ref() is None


@pytest.fixture
def coordinate_classes():
    """Six coordinate classes, more than a cache holds, one with a property."""

    class Prop(Coordinate):
        @property
        def x_pos(self):
            return "property"

        @x_pos.setter
        def x_pos(self, value):
            pass

    plain = [type(f"C{i}", (Coordinate,), {}) for i in range(5)]
    return [Coordinate, Prop, *plain]


def test_several_classes_at_one_call_site(coordinate_classes):
    coords = [cls() for cls in coordinate_classes for _ in range(3)]
    for rounds in range(30):
        for i, c in enumerate(coords):
            if type(c).__name__ != "Prop":
                c.x_pos = rounds + i
            expected_x = "property" if type(c).__name__ == "Prop" else rounds + i
            # y_pos is the one the last placement (below) gave.
            assert c.get_xy() == (expected_x, 0 if rounds == 0 else i)
            f = Footer("t", coord=c)
            f.set_draw_position(rounds, i, Surface())
            assert f.coord.y_pos == i
        if rounds == 10:
            coordinate_classes[2].y_pos = 5  # a class attribute under the instances' own
    coordinate_classes[3].get_xy = lambda self: "replaced"
    assert coords[9].get_xy() == "replaced"
    assert repr(coords[3]) == "pos: (property,3), side: Side.NONE, connected: False"


def test_surfaces_of_many_classes_in_turn():
    classes = [type(f"S{i}", (Surface,), {}) for i in range(6)]
    surfaces = [cls((i, i)) for i, cls in enumerate(classes)]
    f = Footer("t", coord=Coordinate())
    for _ in range(10):
        for i, s in enumerate(surfaces):
            assert f.set_draw_position(1, 2, s) == (1, 2, i, i)
            f.draw()
    surfaces[4].get_text_dimension = lambda *args: (9, 9)  # an instance attribute hides it
    assert f.set_draw_position(1, 2, surfaces[4]) == (1, 2, 9, 9)
    assert [len(s.drawn) for s in surfaces] == [10] * 6
    assert sys.getrefcount(classes[0]) > 1


class Heavy:
    """A measured width whose finalizer changes the footer that held it."""

    def __init__(self, change):
        self.change = change

    def __del__(self):
        self.change()


def change_class(f):
    class Sub(type(f)):
        @property
        def height(self):
            return "property"

        @height.setter
        def height(self, value):
            pass

    f.__class__ = Sub


@pytest.mark.parametrize(
    "change",
    [
        pytest.param(lambda f: vars(f).clear(), id="dictionary cleared"),
        pytest.param(lambda f: vars(f).pop("coord"), id="coordinate removed"),
        pytest.param(lambda f: vars(f).update(width=None, height=None), id="entries replaced"),
        pytest.param(change_class, id="class changed"),
    ],
)
def test_old_value_released_by_a_store_changes_the_footer(change):
    """Storing `width` into a footer's own dictionary releases the old width last; its
    finalizer may change the footer before `height` is stored and the result read back.
    The outcome is plain Python's."""

    def outcome(footer_module, coordinate_module):
        # A footer that loses its own `coord` reads the class's shared default, which other
        # tests may have moved: both sides start it at the origin, and get it back as it was.
        default = footer_module.Footer.__dataclass_fields__["coord"].default
        saved = default.x_pos, default.y_pos
        default.x_pos = default.y_pos = 0
        f = footer_module.Footer("x", coord=coordinate_module.Coordinate())
        vars(f)
        for _ in range(20):  # the caches have learnt where this footer keeps its names
            f.set_draw_position(1, 2, Surface((1, 1)))
        f.set_draw_position(1, 2, Surface((Heavy(lambda: change(f)), 1)))
        try:
            placed = f.set_draw_position(3, 4, Surface((5, 6)))
        except Exception as exc:
            placed = (type(exc).__name__, str(exc))
        finally:
            default.x_pos, default.y_pos = saved
        gc.collect()
        return placed, sorted(map(str, vars(f))), type(f).__name__

    built = outcome(sys.modules["korvane.footer"], sys.modules["korvane.coordinate"])
    twin = outcome(korvane_behaviour_twin.footer, korvane_behaviour_twin.coordinate)
    assert built == twin
