// The kept tuple of a result tuple (frame::ResultTuple, frame/result_tuple.hpp):
// the last tuple of results that held only small numbers, refilled in place
// for the next call once nobody but its holder can reach it. Refilling relies
// on the interpreter's reference counts and tuple layout:
// - A reference count of one means only the holder can reach the tuple; a
//   caller that kept it, or found it through gc.get_objects(), holds
//   another reference, and a new tuple is made instead. That holds only
//   where every reference is counted, under the GIL.
// - Releasing an exact int or float runs no code (no finalizer, no weak
//   reference), so the old items are dropped without the interpreter
//   running anything between the check and the refill.
// - What the kept tuple holds stays alive after the caller let go of it, so
//   it holds nothing that costs memory worth counting: a tuple with
//   anything else (another object, or an int of more than a few bytes) is
//   never kept, and is released when its caller drops it.
// - The collector may have stopped tracking the kept tuple (it does so for
//   tuples of numbers); a refilled tuple is tracked again, as a new one is.
//   Whether it is tracked is read in the collector's head in front of it
//   (mirror_gc_tracked, pinned by pin.c).
// - Where tuples cache their hash (HOST_TUPLE_HASH, PyTupleObject::ob_hash,
//   -1 until computed; pin.c checks it at run time), a refilled tuple has it
//   reset to "not computed", as a new tuple has it.
// With the gate closed nothing is kept; without a row, none of this is
// compiled in and every result is a new tuple.
#pragma once

#include "frame/host/gate.hpp"
#include "frame/host/integers.hpp"
#include "frame/host/mirror.h"

#include <cstddef>

namespace frame::host {

template <std::size_t N>
class KeptTuple {
  public:
    // Whether a kept tuple may hold `item`: a small exact int (is_small_int)
    // or an exact float, whose release runs no code and frees next to nothing.
    static bool may_hold(PyObject* item) {
#if HOST_ROW
        return is_small_int(item) || PyFloat_CheckExact(item);
#else
        (void)item;
        return false;
#endif
    }

    // Whether the kept tuple may be refilled now: there is one, and nobody
    // but its holder references it.
    bool refillable() const {
#if HOST_ROW
        return tuple_ != nullptr && gate_open && Py_REFCNT(tuple_) == 1;
#else
        return false;
#endif
    }

    // After `refillable()`: the kept tuple refilled in place with `items`
    // (each one that `may_hold`), whose references it takes; a new reference.
    // Runs no code and never fails.
    PyObject* put(PyObject* const (&items)[N]) {
#if HOST_ROW
        PyObject* tuple = tuple_;
        for (std::size_t i = 0; i < N; ++i) {
            const auto at = static_cast<Py_ssize_t>(i);
            PyObject* old = PyTuple_GET_ITEM(tuple, at);
            PyTuple_SET_ITEM(tuple, at, items[i]);
            Py_DECREF(old);  // an int or a float: runs no code
        }
#if HOST_TUPLE_HASH
        reinterpret_cast<PyTupleObject*>(tuple)->ob_hash = -1;
#endif
        if (!mirror_gc_tracked(tuple)) PyObject_GC_Track(tuple);
        return Py_NewRef(tuple);
#else
        (void)items;
        return nullptr;
#endif
    }

    // Keeps `tuple`, a new tuple whose items all `may_hold`, for the next
    // refill, in place of the one kept before (held elsewhere or holding only
    // numbers, so that letting it go runs no code either).
    void keep(PyObject* tuple) {
#if HOST_ROW
        if (gate_open) Py_XSETREF(tuple_, Py_NewRef(tuple));
#else
        (void)tuple;
#endif
    }

  private:
#if HOST_ROW
    // Owned: a tuple of N small exact ints or exact floats. Process-wide like
    // the rest of the frame's state and never destroyed: it lives as long as
    // the process, like the module's constants.
    PyObject* tuple_ = nullptr;
#endif
};

}  // namespace frame::host
