// Strings and dictionaries: a str's cached hash, and the lookups and stores
// of str keys with a known hash. The plain path is PyObject_Hash,
// PyDict_GetItemWithError and PyDict_SetItem.
#pragma once

#include "frame/host/gate.hpp"
#include "frame/host/shim.h"

namespace frame::host {

// The hash of a str.
inline Py_hash_t str_hash(PyObject* s) {
#if HOST_ROW
    if (gate_open) {
        Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(s)->hash;
        if (hash != -1) return hash;
    }
#endif
    return PyObject_Hash(s);
}

// dict[key] for a str key: borrowed, or null (with an exception set when the
// lookup failed).
inline PyObject* dict_get(PyObject* dict, PyObject* key) {
#if HOST_ROW
    if (gate_open) return _PyDict_GetItem_KnownHash(dict, key, str_hash(key));
#endif
    return PyDict_GetItemWithError(dict, key);
}

// dict[key] = value for a str key.
inline int dict_set(PyObject* dict, PyObject* key, PyObject* value) {
#if HOST_ROW && HOST_INTERNAL_CALLS
    if (gate_open) return shim_dict_set_known_hash(dict, key, value, str_hash(key));
#elif HOST_ROW
    if (gate_open) return _PyDict_SetItem_KnownHash(dict, key, value, str_hash(key));
#endif
    return PyDict_SetItem(dict, key, value);
}

}  // namespace frame::host
