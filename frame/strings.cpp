// The string table: every name and text a module uses, made once per
// initialisation. Identifiers are interned, so a keyword that the compiler
// interned is the parameter name itself, and every hash is computed here, so
// that dictionary operations and keyword matching never compute one.

#include "frame/frame.hpp"

namespace frame {

namespace {

void release_strings(PyObject** strings, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        Py_XDECREF(strings[i]);
    PyMem_Free(strings);
}

PyObject* make_string(const StringEntry& entry) {
    if (entry.kind == StringKind::identifier) return PyUnicode_InternFromString(entry.text);
    return PyUnicode_FromStringAndSize(entry.text, entry.length);
}

}  // namespace

int make_strings(const ModuleTable& table) {
    // Built aside and swapped in whole, so that a failure leaves the previous
    // table (which methods of an earlier module object may still use) intact.
    auto** strings = static_cast<PyObject**>(PyMem_Calloc(table.nstrings, sizeof(PyObject*)));
    if (strings == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    for (std::size_t i = 0; i < table.nstrings; ++i) {
        strings[i] = make_string(table.strings[i]);
        if (strings[i] == nullptr || PyObject_Hash(strings[i]) == -1) {
            release_strings(strings, table.nstrings);
            return -1;
        }
    }
    if (state.strings != nullptr) release_strings(state.strings, table.nstrings);
    state.strings = strings;
    return 0;
}

}  // namespace frame
