// The cache of module globals that a method looks up on every call: by the
// dictionary's version tag, or where there is none, by the name's entry in
// the dictionary. With the gate closed nothing is remembered.
#pragma once

#include "frame/host/gate.hpp"
#include "frame/host/mirror.h"
#include <cstdint>

namespace frame::host {

// A module global that a method looks up on every call, as remembered from
// the last lookup (`lookup_global_cached`). With HOST_DICT_VERSION the value
// is a reference of the entry's own, valid while the dictionary's version
// tag reads as it did after the lookup: the tag changes with every change to
// the dictionary, after the change is made, so a value found under a tag is
// the current one while the tag holds, whatever ran in between (dictionary
// watchers included, which are told before a change). Without a version
// (HOST_WATCHER_TAG) the entry remembers where the dictionary keeps the name
// and reads the value there, in place: an entry whose key is the name itself
// and whose value is set is the dictionary's value of that name, however the
// dictionary has changed since.
struct GlobalCache {
    std::uint64_t version;  // HOST_DICT_VERSION: 0, nothing remembered
    PyObject* value;        // HOST_DICT_VERSION: owned
    Py_ssize_t index;       // HOST_WATCHER_TAG: the name's entry in the dictionary
    bool known;             // HOST_WATCHER_TAG: whether `index` was learnt
};

#if HOST_ROW && HOST_DICT_VERSION
// The dictionary's version tag (deprecated, and read only here).
inline std::uint64_t version_tag(PyObject* dict) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}
#endif

// dict[key] as `c` remembers it (borrowed), or null when nothing that still
// holds is remembered. Runs no code.
inline PyObject* peek_global(const GlobalCache& c, PyObject* dict, PyObject* key) {
#if HOST_ROW && HOST_DICT_VERSION
    (void)key;
    return gate_open && c.version != 0 && c.version == version_tag(dict) ? c.value : nullptr;
#elif HOST_ROW
    return gate_open && c.known ? mirror_dict_value_at(dict, c.index, key) : nullptr;
#else
    (void)c, (void)dict, (void)key;
    return nullptr;
#endif
}

// Remembers `value`, which a lookup of `key` in `dict` has just found. May
// run code (the value it replaces is released), after `c` is rewritten.
inline void learn_global(GlobalCache& c, PyObject* dict, PyObject* key, PyObject* value) {
#if HOST_ROW && HOST_DICT_VERSION
    (void)key;
    if (!gate_open) return;
    // Read after the lookup: a lookup that ran code (a key's __eq__) and saw
    // the dictionary change has restarted, and its result belongs to the tag
    // as it reads now.
    const std::uint64_t version = version_tag(dict);
    PyObject* old = c.value;
    c = {version, Py_NewRef(value), 0, false};
    Py_XDECREF(old);  // last: this may run code
#elif HOST_ROW
    (void)value;
    if (!gate_open) return;
    const Py_ssize_t index = mirror_dict_index_of(dict, key);
    c.index = index;
    c.known = index >= 0;
#else
    (void)c, (void)dict, (void)key, (void)value;
#endif
}

}  // namespace frame::host
