// Where CPython 3.12 keeps the attributes of an instance of a class with a
// managed dictionary.
//
// Such an instance has no dictionary of its own until somebody asks for one.
// Its attributes live in a "values" array allocated with it; which name each
// slot holds is recorded once for the whole class, in the class's shared keys
// (`PyHeapTypeObject::ht_cached_keys`). The word three pointers in front of
// the object holds either the instance dictionary or, tagged with a set low
// bit, the address of the values array. Bytes in front of the array record
// the order in which its slots were first filled, which is the order the
// instance dictionary lists them in.
//
// Keys only ever grow: a name keeps its slot for the life of the class, and
// every values array of the class has room for every slot the keys can hold.
//
// The interpreter's own definitions of these layouts are internal and cannot
// be included from C++; the few fields read here are mirrored below. They are
// used only when the running interpreter is 3.12 (`state.fast_paths`).
#pragma once

#include "frame/ref.hpp"

#include <cstdint>
#include <cstring>

static_assert(PY_VERSION_HEX >> 16 == 0x030C, "the layouts below are those of CPython 3.12");

namespace frame::layout {

// Head of a dictionary keys object. The hash index (2 ** log2_index_bytes
// bytes) follows it, then `nentries` entries.
struct KeysHead {
    Py_ssize_t refcnt;
    std::uint8_t log2_size;
    std::uint8_t log2_index_bytes;
    std::uint8_t kind;  // 0: general keys; 1, 2: str keys (entries without hashes)
    std::uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t nentries;
};
static_assert(sizeof(KeysHead) == 4 * sizeof(void*));

struct StrEntry {
    PyObject* key;
    PyObject* value;  // unused in shared keys
};

inline KeysHead* shared_keys(PyTypeObject* type) {
    return reinterpret_cast<KeysHead*>(reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
}

inline StrEntry* entries(KeysHead* keys) {
    char* index = reinterpret_cast<char*>(keys) + sizeof(KeysHead);
    return reinterpret_cast<StrEntry*>(index + (std::size_t{1} << keys->log2_index_bytes));
}

// Slot of `name` in the shared keys, or -1.
inline Py_ssize_t slot_of(KeysHead* keys, PyObject* name) {
    if (keys->kind == 0) return -1;
    StrEntry* e = entries(keys);
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        if (e[i].key == name) return i;
    }
    // A name that was stored without being interned is still the same key.
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        if (PyUnicode_CheckExact(e[i].key) && PyUnicode_Compare(e[i].key, name) == 0) return i;
    }
    return -1;
}

// The values array of an instance of a class with a managed dictionary, or
// null when the instance has a dictionary of its own.
inline PyObject** values_of(PyObject* obj) {
    std::uintptr_t word;
    std::memcpy(&word, reinterpret_cast<char*>(obj) - 3 * sizeof(void*), sizeof word);
    if ((word & 1) == 0) return nullptr;
    return reinterpret_cast<PyObject**>(word + 1);
}

// Records that `slot` has just been filled for the first time.
inline void note_filled(PyObject** values, Py_ssize_t slot) {
    auto* used = reinterpret_cast<std::uint8_t*>(values) - 2;
    int count = *used + 1;
    used[-count] = static_cast<std::uint8_t>(slot);
    *used = static_cast<std::uint8_t>(count);
}

}  // namespace frame::layout
