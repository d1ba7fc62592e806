// Result tuples: the tuple that a method returns its N results in (a
// coordinate's pair, a placement's four numbers).
//
// Callers mostly unpack such a result and drop it at once, so a result tuple
// keeps the last tuple whose items are all small exact ints or exact floats,
// and the next call refills that tuple in place when nobody else holds it
// any more, as the interpreter's own zip and enumerate do with their result
// tuples. Nobody can tell the refilled tuple from a new one. Keeping and
// refilling are a shortcut, behind the gate: frame/host/result_tuple.hpp
// says what they rely on. With the gate closed every result is a new tuple
// and nothing is kept.
#pragma once

#include "frame/host/result_tuple.hpp"
#include "frame/ref.hpp"

#include <cstddef>

namespace frame {

// Process-wide like the rest of the state (one interpreter per process,
// under the GIL; an interpreter without the GIL has no row).
template <std::size_t N>
class ResultTuple {
  public:
    // New reference to a tuple of `items`, whose references it takes; null
    // with the exception set when no tuple could be made.
    PyObject* make(Ref (&items)[N]) {
        bool plain = true;
        for (const Ref& item : items)
            plain = plain && host::KeptTuple<N>::may_hold(item.get());
        if (plain && kept_.refillable()) {
            PyObject* owned[N];
            for (std::size_t i = 0; i < N; ++i)
                owned[i] = items[i].release();
            return kept_.put(owned);
        }
        PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(N));
        if (tuple == nullptr) return nullptr;
        for (std::size_t i = 0; i < N; ++i)
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), items[i].release());
        if (plain) kept_.keep(tuple);
        return tuple;
    }

    // New reference to the kept tuple refilled with `items` (borrowed), or
    // null when it cannot be refilled. Runs no code and never fails: for a
    // method's quick body.
    PyObject* refill(PyObject* const (&items)[N]) {
        for (PyObject* item : items) {
            if (!host::KeptTuple<N>::may_hold(item)) return nullptr;
        }
        if (!kept_.refillable()) return nullptr;
        PyObject* owned[N];
        for (std::size_t i = 0; i < N; ++i)
            owned[i] = Py_NewRef(items[i]);
        return kept_.put(owned);
    }

  private:
    host::KeptTuple<N> kept_;
};

}  // namespace frame
