// The string table: every name and text a module uses, made once per
// initialisation. Identifiers are interned, so a keyword that the compiler
// interned is the parameter name itself, and every hash is computed here, so
// that dictionary operations and keyword matching never compute one.
//
// The table holds the module's own entries, then the frame's names (the
// class-statement keys, the type test's note, the module's full name and
// path), then each method's name and qualified name.

#include "frame/frame.hpp"

#include <cstring>
#include <initializer_list>
#include <string_view>

namespace frame {

namespace {

constexpr StringKind kIdentifier = StringKind::identifier;
constexpr StringKind kText = StringKind::text;

// The note of a type test that refuses an instance of a subclass.
constexpr std::string_view kNote =
    "This argument check is stricter than the typing rules of PEP 484: it refuses instances "
    "of subclasses of built-in types, such as bool for int.";

struct Source {
    std::string_view text;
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
    {{}, kText},
    {{}, kText},
};
static_assert(std::size(frame_names) == static_cast<std::size_t>(Name::count));

constexpr bool all_ascii(const Source* sources, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        for (char c : sources[i].text) {
            if (static_cast<unsigned char>(c) > 0x7F) return false;
        }
    }
    return true;
}
static_assert(all_ascii(frame_names, std::size(frame_names)));

void release_strings(PyObject** strings, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        Py_XDECREF(strings[i]);
    PyMem_Free(strings);
}

// A str of `pieces` joined, interned when it is an identifier. Every piece
// is plain ASCII (the module tables' literals are checked when they are
// compiled, the method records by well_formed(), the frame's names above), so
// the characters are copied in as they are, without the decoding and the
// length count of PyUnicode_FromString.
PyObject* make_string(std::initializer_list<std::string_view> pieces, StringKind kind) {
    std::size_t length = 0;
    for (std::string_view piece : pieces)
        length += piece.size();
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 0x7F);
    if (text == nullptr) return nullptr;
    char* at = static_cast<char*>(PyUnicode_DATA(text));
    for (std::string_view piece : pieces) {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    // As PyUnicode_InternFromString does: the equal str already interned, if
    // there is one, replaces the new one.
    if (kind == StringKind::identifier) PyUnicode_InternInPlace(&text);
    return text;
}

// Entry `i` of the table for `table`.
PyObject* make_entry(const ModuleTable& table, std::size_t i) {
    if (i < table.nstrings) {
        const StringEntry& entry = table.strings[i];
        return make_string({{entry.text, static_cast<std::size_t>(entry.length)}}, entry.kind);
    }
    i -= table.nstrings;
    if (i < std::size(frame_names)) {
        switch (static_cast<Name>(i)) {
            // Derived from the module's short name, which nothing checks:
            // these two are decoded.
            case Name::full_name:
                return PyUnicode_FromString(state.full_name);
            case Name::path:
                return PyUnicode_FromString(state.path);
            default:
                return make_string({frame_names[i].text}, frame_names[i].kind);
        }
    }
    i -= std::size(frame_names);
    const MethodSet& methods = table.methods;
    if (i < methods.count) return make_string({methods.records[i]->name}, kIdentifier);
    const Method& method = *methods.records[i - methods.count];
    return make_string({method.class_name, ".", method.name}, kText);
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
