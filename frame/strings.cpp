// The string table: every name and text a module uses, made once per
// initialisation. Identifiers are interned, so a keyword that the compiler
// interned is the parameter name itself, and every hash is computed here, so
// that dictionary operations and keyword matching never compute one.
//
// The table holds the module's own entries, then the frame's names (the
// class-statement keys, the type test's note, the module's full name and
// path), then each method's name and qualified name.

#include "frame/frame.hpp"

namespace frame {

namespace {

constexpr StringKind kIdentifier = StringKind::identifier;
constexpr StringKind kText = StringKind::text;

// The note of a type test that refuses an instance of a subclass.
constexpr const char* kNote =
    "This argument check is stricter than the typing rules of PEP 484: it refuses instances "
    "of subclasses of built-in types, such as bool for int.";

struct Source {
    const char* text;
    StringKind kind;
};

// The frame's names, in the order of `Name`; the full name and the path are
// made from the names init() derived.
constexpr Source frame_names[] = {
    {"__module__", kIdentifier},
    {"__qualname__", kIdentifier},
    {"__doc__", kIdentifier},
    {"__annotations__", kIdentifier},
    {"__mro_entries__", kIdentifier},
    {"__prepare__", kIdentifier},
    {"__test__", kIdentifier},
    {"__firstlineno__", kIdentifier},
    {"__static_attributes__", kIdentifier},
    {"add_note", kIdentifier},
    {kNote, kText},
    {nullptr, kText},
    {nullptr, kText},
};
static_assert(std::size(frame_names) == static_cast<std::size_t>(Name::count));

void release_strings(PyObject** strings, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        Py_XDECREF(strings[i]);
    PyMem_Free(strings);
}

PyObject* make_string(const char* text, StringKind kind) {
    if (kind == StringKind::identifier) return PyUnicode_InternFromString(text);
    return PyUnicode_FromString(text);
}

// Entry `i` of the table for `table`.
PyObject* make_entry(const ModuleTable& table, std::size_t i) {
    if (i < table.nstrings) {
        const StringEntry& entry = table.strings[i];
        if (entry.kind == StringKind::identifier) return PyUnicode_InternFromString(entry.text);
        return PyUnicode_FromStringAndSize(entry.text, entry.length);
    }
    i -= table.nstrings;
    if (i < std::size(frame_names)) {
        switch (static_cast<Name>(i)) {
            case Name::full_name:
                return make_string(state.full_name, kText);
            case Name::path:
                return make_string(state.path, kText);
            default:
                return make_string(frame_names[i].text, frame_names[i].kind);
        }
    }
    i -= std::size(frame_names);
    const MethodSet& methods = table.methods;
    if (i < methods.count) return make_string(methods.records[i]->name, kIdentifier);
    // Joined in place, without the formatting of PyUnicode_FromFormat; it
    // fits, as well_formed() made sure.
    const Method& method = *methods.records[i - methods.count];
    char qualname[kMaxQualname];
    join_into(qualname, sizeof qualname, {method.class_name, ".", method.name});
    return PyUnicode_FromString(qualname);
}

}  // namespace

int make_strings(const ModuleTable& table) {
    // Built aside and swapped in whole, so that a failure leaves the previous
    // table (which methods of an earlier module object may still use) intact.
    const std::size_t count = string_count(table);
    auto** strings = static_cast<PyObject**>(PyMem_Calloc(count, sizeof(PyObject*)));
    if (strings == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        strings[i] = make_entry(table, i);
        if (strings[i] == nullptr || PyObject_Hash(strings[i]) == -1) {
            release_strings(strings, count);
            return -1;
        }
    }
    if (state.strings != nullptr) release_strings(state.strings, count);
    state.strings = strings;
    return 0;
}

}  // namespace frame
