"""Eight threads import the footer module at once; prints the errors they met, how many
modules they got, how many distinct ones, and whether the footers share their default
coordinate. Run by tests/test_threads_gc.py in a temporary tree."""

import sys
import threading

barrier = threading.Barrier(8)
modules, errors = [], []


def load():
    barrier.wait()
    try:
        import korvane.footer  # noqa: F401

        modules.append(sys.modules["korvane.footer"])
    except BaseException as exc:
        errors.append(repr(exc))


threads = [threading.Thread(target=load) for _ in range(8)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
from korvane.footer import Footer  # noqa: E402

print(errors, len(modules), len({id(m) for m in modules}), Footer("x").coord is Footer("y").coord)
