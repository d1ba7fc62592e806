// The frame's process-wide state: the module's tables and the frame's own
// names, written only while a module initialises, and the steps of the
// prologue that make them. Part of frame.hpp, which includes it at its end:
// include frame.hpp.
#pragma once

#include "frame/frame.hpp"

namespace frame {

// ---------------------------------------------------------------------------
// The frame's own names, made by the prologue after the module's string
// table.

enum class Name : std::uint8_t {
    dunder_module,       // "__module__"
    dunder_qualname,     // "__qualname__"
    dunder_doc,          // "__doc__"
    dunder_annotations,  // "__annotations__"
    dunder_mro_entries,  // "__mro_entries__"
    dunder_prepare,      // "__prepare__"
    dunder_test,         // "__test__"
    dunder_firstlineno,  // "__firstlineno__"
    static_attributes,   // "__static_attributes__"
    add_note,            // "add_note"
    exact_type_note,     // the note of a type test refusing a subclass
    full_name,           // "korvane.<short_name>", `__module__` of classes and methods
    path,                // "korvane/<short_name>", file of the code records
    count,
};

// ---------------------------------------------------------------------------
// Process-wide state, written only while a module initialises.

struct TracebackCache;

struct State {
    const ModuleTable* table = nullptr;
    // Names derived from the short name by init().
    char full_name[64] = {};                      // "korvane.coordinate"
    char path[64] = {};                           // "korvane/coordinate"
    char init_name[72] = {};                      // "init korvane.coordinate"
    char traceback_names[kMaxMethods][128] = {};  // "<full name>.<qualified name>"
    std::int64_t main_interpreter = -1;
    PyObject* module = nullptr;    // set from the exec step on; cleared by a failed one
    PyObject* dict = nullptr;      // the module's dictionary (globals)
    PyObject* builtins = nullptr;  // the host's builtins module
    PyObject* empty_tuple = nullptr;
    PyObject* empty_bytes = nullptr;
    PyObject* empty_str = nullptr;
    // One str per entry of the module's string table, then the frame's own
    // names, then each method's name and each method's qualified name.
    PyObject** strings = nullptr;
    PyObject* int_zero = nullptr;
    PyObject* none_tuple = nullptr;
    PyObject** codes = nullptr;  // code records, in method order
    PyTypeObject* function_type = nullptr;
    // Whether this initialisation added the module's entry in sys.modules
    // (the library was loaded under another name), so that a failure can
    // take it out again.
    bool registered = false;
    // While a module statement runs: the line of the innermost step of it
    // that failed (`step`), or 0.
    int failed_line = 0;
};

extern State state;

// See frame.hpp.
inline PyObject* string(StringId id) {
    return state.strings[id];
}

// Borrowed reference to one of the frame's own names.
inline PyObject* string(Name name) {
    return state.strings[state.table->nstrings + static_cast<std::size_t>(name)];
}

// Position of `method` in its module's method set: the index of its code
// record, its function definition and its derived names.
inline std::size_t method_index(const Method& method) {
    const MethodSet& set = state.table->methods;
    std::size_t i = 0;
    while (set.records[i] != &method)
        ++i;
    return i;
}

// The method's name (an identifier) and its qualified name (a text).
inline PyObject* method_name(const Method& method) {
    return state.strings[state.table->nstrings + static_cast<std::size_t>(Name::count) +
                         method_index(method)];
}
inline PyObject* method_qualname(const Method& method) {
    return state.strings[state.table->nstrings + static_cast<std::size_t>(Name::count) +
                         state.table->methods.count + method_index(method)];
}

// Number of entries of the table the prologue makes for `table`.
inline std::size_t string_count(const ModuleTable& table) {
    return table.nstrings + static_cast<std::size_t>(Name::count) + 2 * table.methods.count;
}
// Writes `pieces` one after the other into `out`, a buffer of `size` bytes,
// cut to fit and ended by a NUL, as PyOS_snprintf("%s%s...") would, without
// the formatting.
void join_into(char* out, std::size_t size, std::initializer_list<const char*> pieces);

// ---------------------------------------------------------------------------
// Tables made by the prologue (strings.cpp, code.cpp)

// Makes the string table (the module's entries, the frame's names and the
// methods' names), every hash computed. Replaces the current table only when
// every entry could be made.
int make_strings(const ModuleTable& table);

// Makes the code records of the module's methods.
int make_code_records(const ModuleTable& table);

// ---------------------------------------------------------------------------
// Traceback entries (traceback.cpp)

// Adds an entry (function name, line, the module's path) to the pending exception.
void add_traceback(const char* funcname, int line);

// ---------------------------------------------------------------------------
// Function objects and binding (function.cpp, binding.cpp)

// Makes the function-object type ready (idempotent).
int ready_function_type();

// New function object for `method`: its definition, code record, defaults
// and annotations are the ones the record describes.
Ref new_function(const Method& method);

// What lookup_global_cached remembers of each name (see host::GlobalCache).
using host::GlobalCache;

extern GlobalCache global_caches[kMaxStrings];

// See frame.hpp.
inline PyObject* peek_global_cached(StringId name) {
    return host::peek_global(global_caches[name], state.dict, string(name));
}

}  // namespace frame
