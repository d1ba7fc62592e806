// The module frame shared by korvane's extension modules.
//
// A module library describes itself with one `ModuleTable` (its names, its
// string table, its methods and its body) and hands it to `frame::init` from
// its `PyInit_` function. Everything else lives here: the create and exec
// steps, the tables made before the body runs, traceback entries, the function
// objects of methods with their argument binding, and the operations that a
// module body is written in. The frame never knows which module it serves.
//
// All state is process-wide (one module object per library and process); each
// library links its own copy of the frame, so the two modules never share it.
#pragma once

#include "frame/host/host.hpp"
#include "frame/ref.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace frame {

// ---------------------------------------------------------------------------
// Module description

enum class StringKind : std::uint8_t {
    identifier,  // interned, so that equal names anywhere in the host are one object
    text,        // a plain str
};

struct StringEntry {
    const char* text;
    Py_ssize_t length;
    StringKind kind;
};

// Index into a module's string table.
using StringId = std::uint16_t;
inline constexpr int kNoString = -1;

// Constants made by the prologue besides the string table.
enum class Constant : std::uint8_t {
    none,        // no constant
    none_tuple,  // the tuple (None,)
};

inline constexpr std::size_t kMaxParams = 4;
using host::kMaxStrings;

// One method of a module's classes: what its binding, its function object and
// its code record are made from. The methods of a module are listed in the
// order in which their code records are made.
struct Method {
    const char* name;            // plain name, as the binding errors print it
    const char* traceback_name;  // "korvane.<module>.<Class>.<method>"
    StringId name_id;            // plain name (code record name)
    StringId qualname_id;        // "<Class>.<method>"
    int first_line;              // line of the definition
    std::uint8_t code_index;     // position of its code record
    std::uint8_t nparams;        // `self` included
    std::uint8_t nrequired;      // the first `nrequired` parameters have no default
    std::array<StringId, kMaxParams> params;
    // Parameters whose argument must be exactly of this type (type test), or null.
    std::array<PyTypeObject*, kMaxParams> exact_types;
    // Tuple whose items are the defaults of the last nparams - nrequired parameters.
    Constant defaults;
};

// String-table entries of the dunder names that class statements use
// (kNoString where the module has no class needing it).
struct ClassKeys {
    StringId module;    // __module__
    StringId qualname;  // __qualname__
    int doc;            // __doc__
    int mro_entries;    // __mro_entries__
    int prepare;        // __prepare__
};

struct ModuleTable {
    const char* short_name;      // "coordinate"
    const char* full_name;       // "korvane.coordinate"
    const char* path;            // "korvane/coordinate": file of code records and tracebacks
    const char* init_name;       // "init korvane.coordinate"
    const char* reinit_message;  // refusal of a second initialisation
    const StringEntry* strings;
    std::size_t nstrings;
    StringId full_name_id;  // the full name as a str, `__module__` of classes and methods
    StringId path_id;       // the path as a str, file of the code records
    ClassKeys class_keys;
    bool has_none_tuple;           // whether the prologue makes (None,)
    const Method* const* methods;  // in code-record order
    std::size_t nmethods;
    // The type test's note: the `add_note` identifier and the note text, or
    // kNoString when no method of the module makes a type test.
    int add_note_id;
    int note_id;
    // The module body. Sets `line` to each statement's line before running it
    // and returns -1 with an exception set when a statement fails.
    int (*body)(int& line);
};

// Helpers for a module's X-macro string list: X(id, kind, "text").
#define FRAME_STRING_ID(id, kind, text) id,
#define FRAME_STRING_ENTRY(id, kind, text) \
    ::frame::StringEntry{text, sizeof(text) - 1, ::frame::StringKind::kind},

// Returns the module definition for the host (multi-phase initialisation).
PyObject* init(const ModuleTable& table);

// ---------------------------------------------------------------------------
// Process-wide state, written only while a module initialises.

struct TracebackCache;

struct State {
    const ModuleTable* table = nullptr;
    std::int64_t main_interpreter = -1;
    PyObject* module = nullptr;    // set from the exec step on; cleared by a failed one
    PyObject* dict = nullptr;      // the module's dictionary (globals)
    PyObject* builtins = nullptr;  // the host's builtins module
    PyObject* empty_tuple = nullptr;
    PyObject* empty_bytes = nullptr;
    PyObject* empty_str = nullptr;
    PyObject** strings = nullptr;  // one str per entry of the string table
    PyObject* int_zero = nullptr;
    PyObject* none_tuple = nullptr;
    PyObject** codes = nullptr;  // code records, in method order
    PyTypeObject* function_type = nullptr;
    // Whether this initialisation added the module's entry in sys.modules
    // (the library was loaded under another name), so that a failure can
    // take it out again.
    bool registered = false;
};

extern State state;

// Borrowed reference to an entry of the string table.
inline PyObject* str(StringId id) {
    return state.strings[id];
}

// ---------------------------------------------------------------------------
// Tables made by the prologue (strings.cpp, code.cpp)

// Makes the string table, every hash computed. Replaces the current table only
// when every entry could be made.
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

// New function object for `method`, with its entry point `def`. `annotations`
// and `defaults` may be null.
Ref new_function(const Method& method, PyMethodDef* def, PyObject* annotations, PyObject* defaults);

// Adds `method`'s traceback entry at `line` and returns null: the way out of
// a method body whose step at `line` failed.
PyObject* fail(const Method& method, int line);

// Body of a method: receives the bound values, borrowed from the method's
// entry, which holds a reference to each for as long as the body runs;
// returns a new reference or null with an exception set and its own
// traceback entry added.
using MethodBody = PyObject* (*)(PyObject* const* values);

// Binds a vector call to `method`'s parameters and runs `body` with the
// values. Every argument is referenced before anything else happens, since
// binding itself can run code (the __eq__ of a keyword name) and the caller
// may drop its own references meanwhile.
PyObject* bind_and_call(const Method& method, MethodBody body, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames);

// The default of parameter `i` of `M` (borrowed from the module's constants).
template <const Method& M>
PyObject* default_of(std::size_t i) {
    assert(M.defaults == Constant::none_tuple && i >= M.nrequired);
    return PyTuple_GET_ITEM(state.none_tuple, i - M.nrequired);
}

// Whether the values pass the type test, so that they are the bound values
// as they stand.
template <const Method& M>
bool passes_type_test(PyObject* const* values) {
    for (std::size_t i = 0; i < M.nparams; ++i) {
        if (M.exact_types[i] != nullptr && Py_TYPE(values[i]) != M.exact_types[i]) return false;
    }
    return true;
}

// Whether the keywords name the parameters after the `nargs` positional ones,
// each once and in order, by the interned parameter names themselves (as
// keywords written in source do): then the arguments are in parameter order.
template <const Method& M>
bool keywords_in_order(Py_ssize_t nargs, PyObject* kwnames) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    if (nargs + nkw != static_cast<Py_ssize_t>(M.nparams)) return false;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        if (PyTuple_GET_ITEM(kwnames, k) != str(M.params[nargs + k])) return false;
    }
    return true;
}

// Entry of every method. Like the interpreter's own C functions it enters
// the recursion check, since a method can call itself back through C alone
// (a surface method that is a functools.partial of a method), where no
// Python frame would stop it. Like a Python function's frame, it owns its
// arguments while the body runs: the caller's references may go away in any
// call-out (a functools.partial whose arguments are replaced, a list that a
// __format__ clears).
//
// Arguments that are already in parameter order (positional ones, the
// omitted optional ones taking their defaults, or keywords that name the
// rest in order) and pass the type test are the bound values as they stand;
// everything else takes the general binding.
template <const Method& M, MethodBody Body>
PyObject* method_entry(PyObject* /* self slot */, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    if (Py_EnterRecursiveCall(" while calling a Python object")) {
        return fail(M, M.first_line);
    }
    PyObject* result;
    PyObject* values[M.nparams];
    bool in_order;
    if (kwnames == nullptr) {
        in_order = nargs >= static_cast<Py_ssize_t>(M.nrequired) &&
                   nargs <= static_cast<Py_ssize_t>(M.nparams);
        if (in_order) {
            for (std::size_t i = 0; i < M.nparams; ++i)
                values[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : default_of<M>(i);
        }
    } else {
        in_order = keywords_in_order<M>(nargs, kwnames);
        if (in_order) {
            for (std::size_t i = 0; i < M.nparams; ++i)
                values[i] = args[i];
        }
    }
    // Nothing above runs code, so the arguments are still the caller's.
    if (in_order && passes_type_test<M>(values)) {
        for (std::size_t i = 0; i < M.nparams; ++i)
            Py_INCREF(values[i]);
        result = Body(values);
        for (std::size_t i = 0; i < M.nparams; ++i)
            Py_DECREF(values[i]);
    } else {
        result = bind_and_call(M, Body, args, nargs, kwnames);
    }
    Py_LeaveRecursiveCall();
    assert((result == nullptr) == (PyErr_Occurred() != nullptr));
    return result;
}

// A `PyMethodDef` for a method entry (vector call with keyword names).
template <const Method& M, MethodBody Body>
PyMethodDef method_def(const char* doc) {
    return {M.name,
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<M, Body>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

// ---------------------------------------------------------------------------
// Module-body operations (operations.cpp)

// `from <module> import <names...>` at `level` (0 absolute, 1 relative to the
// package), binding each name in the module's globals.
int import_names(StringId module, std::initializer_list<StringId> names, int level);

// Value of `name` taken from an imported module (new reference).
Ref import_from(PyObject* module, PyObject* name);

// Value of the module global `name` (a string-table entry), or of the builtin
// of that name.
Ref lookup_global(PyObject* name);

// The same for a method body that looks a global up on every call: a value
// found in the module's dictionary is remembered, with a reference of its
// own, for as long as the dictionary's version tag stays the same.
Ref lookup_global(StringId name);

// The value that lookup_global(name) would give from what it remembers
// (borrowed), without looking: null when nothing that still holds is
// remembered. Runs no code.
PyObject* peek_global(StringId name);

// Binds a module global. `name` is a string-table entry, whose hash is known.
int store_global(PyObject* name, PyObject* value);

// Store into a class namespace or any other mapping: the host's dictionary
// store for an exact dict, the mapping's own item assignment otherwise. `key`
// is a string-table entry, whose hash is known.
int store_item(PyObject* mapping, PyObject* key, PyObject* value);

// A class statement: the namespace is filled between `begin` and `finish`.
class ClassStatement {
  public:
    // A class without bases: plain dict namespace, made by `type`.
    int begin(PyObject* name, PyObject* doc);
    // A class whose bases are the module globals named by `base_names`.
    int begin(PyObject* name, std::initializer_list<PyObject*> base_names);
    int store(PyObject* key, PyObject* value) { return store_item(ns_.get(), key, value); }
    // Stores a new function object for `method` under its name.
    int store_method(const Method& method, PyMethodDef* def, PyObject* annotations,
                     PyObject* defaults = nullptr);
    PyObject* ns() const { return ns_.get(); }
    // Calls the metaclass with the name, the bases and the namespace.
    Ref finish();

  private:
    int begin_namespace(PyObject* name);
    Ref name_;
    Ref bases_;
    Ref metaclass_;
    Ref ns_;
};

// ---------------------------------------------------------------------------
// Calls

// callable(*args) with the keyword names `kwnames` naming the last arguments.
Ref call(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwnames = nullptr);

// A new tuple of borrowed items.
Ref tuple_of(std::initializer_list<PyObject*> items);

// A new dict of borrowed (key, value) pairs, in order.
Ref dict_of(std::initializer_list<std::pair<PyObject*, PyObject*>> items);

// ---------------------------------------------------------------------------
// Attribute access and direct construction: shortcuts on the interpreter's
// internals, behind their fence.

using host::call_method;
using host::enable_direct_construction;
using host::get_attr;
using host::get_class_attr;
using host::peek_class_attr;
using host::set_attr;
using host::set_fresh_attrs;

}  // namespace frame
