"""Deletes Coordinate.__init__ and puts it back, then assigns Coordinate.__new__, after the
construction has run many times; checks each step and prints "ok". Run by
tests/test_class_changes.py against the installed package: neither change can be undone in
the test process."""

import korvane.coordinate as m

for _ in range(64):
    m.Coordinate()
init = m.Coordinate.__init__
del m.Coordinate.__init__
assert vars(m.Coordinate()) == {}
try:
    m.Coordinate(1)
except TypeError as e:
    assert str(e) == "Coordinate() takes no arguments", e
else:
    raise AssertionError("no TypeError")
m.Coordinate.__init__ = init
assert vars(m.Coordinate())["side"] is m.Side.NONE
m.Coordinate.__new__ = staticmethod(lambda cls: "not an instance")
assert m.Coordinate() == "not an instance"
m.Coordinate.__new__ = staticmethod(lambda cls: object.__new__(cls))
c = m.Coordinate()
assert type(c) is m.Coordinate and vars(c)["side"] is m.Side.NONE
print("ok")
