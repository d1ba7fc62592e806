// Integers: the value of a compact int read in place, and which ints a kept
// result tuple may hold.
#pragma once

#include "frame/host/gate.hpp"

namespace frame::host {

// The value of an exact int that fits in a long long: true and `out`, or
// false. PyUnstable_Long_IsCompact and PyUnstable_Long_CompactValue (unstable
// API since 3.12) read an int of one digit in place.
inline bool int_value(PyObject* value, long long& out) {
#if HOST_ROW
    auto* number = reinterpret_cast<PyLongObject*>(value);
    if (gate_open && PyUnstable_Long_IsCompact(number)) {
        out = PyUnstable_Long_CompactValue(number);
        return true;
    }
#endif
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(value, &overflow);
    return overflow == 0;
}

// Whether `value` is an exact int whose release frees a few bytes and runs no
// code, so that keeping it a while longer costs nothing worth counting: one
// of a single digit (PyUnstable_Long_IsCompact, as for `int_value`), or with
// the gate closed one that fits in a long long.
inline bool is_small_int(PyObject* value) {
    if (!PyLong_CheckExact(value)) return false;
#if HOST_ROW
    if (gate_open) return PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value));
#endif
    int overflow = 0;
    (void)PyLong_AsLongLongAndOverflow(value, &overflow);
    return overflow == 0;
}

}  // namespace frame::host
