// The module frame shared by korvane's extension modules.
//
// A module library describes itself with one `ModuleTable` (its short name,
// its string table, one `Method` record per method and its body) and hands it
// to `frame::init` from its `PyInit_` function. Everything else lives here:
// the names derived from the short name, the create and exec steps, the
// tables made before the body runs (the frame's own names among them),
// traceback entries, the function objects of methods with their argument
// binding, and the operations that a module body is written in. The frame
// never knows which module it serves.
//
// All state is process-wide (one module object per library and process); each
// library links its own copy of the frame, so the two modules never share it.
#pragma once

#include "frame/host/host.hpp"
#include "frame/ref.hpp"

#include <array>
#include <cstddef>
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
inline constexpr StringId kNoName = 0xFFFF;

inline constexpr std::size_t kMaxParams = 4;
inline constexpr std::size_t kMaxMethods = 8;
using host::kMaxStrings;

// Body of a method: receives the bound values, borrowed from the method's
// entry, which holds a reference to each for as long as the body runs;
// returns a new reference or null with an exception set and its own
// traceback entry added.
using MethodBody = PyObject* (*)(PyObject* const* values);

// A shortcut of a method's body, tried first with the bound values as they
// stand: it either does the whole call and returns its result (a new
// reference), or returns null, having done nothing, and the body runs. It
// must run no code and never fail, so it needs neither the recursion check
// (it calls nothing that could come back) nor references of its own to the
// values (nothing can drop the caller's).
using QuickBody = PyObject* (*)(PyObject* const* values);

// One parameter of a method.
struct Parameter {
    StringId name = kNoName;
    // The argument must be exactly of this type (the type test), or null.
    PyTypeObject* exact_type = nullptr;
    // Whether an omitted argument takes None. Only the last parameter may.
    bool none_default = false;
};

// One entry of an annotation dictionary: `name: "type"`, both string-table
// entries (`name` may be the entry "return").
struct Annotation {
    StringId name = kNoName;
    StringId type = kNoName;
};

template <typename T, std::size_t N>
constexpr std::uint8_t count_named(const std::array<T, N>& items) {
    std::uint8_t n = 0;
    while (n < N && items[n].name != kNoName)
        ++n;
    return n;
}

constexpr std::uint8_t count_required(const std::array<Parameter, kMaxParams>& params) {
    std::uint8_t n = 0;
    while (n < kMaxParams && params[n].name != kNoName && !params[n].none_default)
        ++n;
    return n;
}

// One method of a module's classes, described once: its binding, its
// function object, its code record and its traceback entries are all made
// from this record. The trailing members are derived; leave them out.
struct Method {
    const char* name;                          // plain name, as the binding errors print it
    const char* class_name;                    // qualified name: "<class_name>.<name>"
    int first_line;                            // line of the `def`
    std::array<Parameter, kMaxParams> params;  // `self` first
    std::array<Annotation, kMaxParams + 1> annotations;
    const char* doc;  // docstring, or null
    MethodBody body;
    QuickBody quick = nullptr;

    std::uint8_t nparams = count_named(params);
    std::uint8_t nrequired = count_required(params);  // the rest default to None
    std::uint8_t nannotations = count_named(annotations);
};

// Whether a method record holds together: every optional parameter comes
// last, and there is at most one, which the none-tuple constant covers.
constexpr bool well_formed(const Method& m) {
    if (m.nparams == 0 || m.nparams - m.nrequired > 1) return false;
    for (std::size_t i = m.nrequired; i < m.nparams; ++i) {
        if (!m.params[i].none_default) return false;
    }
    return m.name != nullptr && m.class_name != nullptr && m.body != nullptr;
}

// The methods of a module, in the order their code records are made, with
// the host's method definitions derived from them.
struct MethodSet {
    const Method* const* records;
    PyMethodDef* defs;
    std::size_t count;
};

template <const Method&... Ms>
constexpr MethodSet methods();

struct ModuleTable {
    // "coordinate": the module is "korvane.<short_name>", its code records'
    // and tracebacks' file "korvane/<short_name>".
    const char* short_name;
    const StringEntry* strings;
    std::size_t nstrings;
    MethodSet methods;
    // The module body. Sets `line` to each statement's line before running it
    // and returns -1 with an exception set when a statement fails. The
    // prologue and the epilogue (`__test__ = {}`) are the frame's.
    int (*body)(int& line);
};

// Helpers for a module's X-macro string list: X(id, kind, "text").
#define FRAME_STRING_ID(id, kind, text) id,
#define FRAME_STRING_ENTRY(id, kind, text) \
    ::frame::StringEntry{text, sizeof(text) - 1, ::frame::StringKind::kind},

// Returns the module definition for the host (multi-phase initialisation).
PyObject* init(const ModuleTable& table);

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
};

extern State state;

// Borrowed reference to an entry of the module's string table.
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

// Adds `method`'s traceback entry at `line` and returns null: the way out of
// a method body whose step at `line` failed.
PyObject* fail(const Method& method, int line);

// The method of `function` when it is one of the running module's function
// objects and its method takes `self` alone, with no type test; or null.
const Method* self_only_method(PyObject* function);

// What the recursion check adds to its RecursionError's message.
inline constexpr char kRecursionWhere[] = " while calling a Python object";

// The call `method(self)` of a method that takes `self` alone (see
// self_only_method), for a caller that owns `self` for the whole call: the
// same as its entry with one positional argument, without the binding.
inline PyObject* call_self_only(const Method& method, PyObject* self) {
    PyObject* const values[] = {self};
    if (method.quick != nullptr) {
        if (PyObject* result = method.quick(values)) return result;
    }
    host::CallDepth depth;
    if (!depth.enter(kRecursionWhere)) return fail(method, method.first_line);
    PyObject* result = method.body(values);
    depth.leave();
    assert((result == nullptr) == (PyErr_Occurred() != nullptr));
    return result;
}

// Binds a vector call to `method`'s parameters and runs `body` with the
// values. Every argument is referenced before anything else happens, since
// binding itself can run code (the __eq__ of a keyword name) and the caller
// may drop its own references meanwhile.
PyObject* bind_and_call(const Method& method, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames);

// The default of parameter `i` of `M` (borrowed from the module's constants).
template <const Method& M>
PyObject* default_of(std::size_t i) {
    assert(M.params[i].none_default && i >= M.nrequired);
    return PyTuple_GET_ITEM(state.none_tuple, i - M.nrequired);
}

// Whether the values pass the type test, so that they are the bound values
// as they stand.
template <const Method& M>
bool passes_type_test(PyObject* const* values) {
    for (std::size_t i = 0; i < M.nparams; ++i) {
        PyTypeObject* exact = M.params[i].exact_type;
        if (exact != nullptr && Py_TYPE(values[i]) != exact) return false;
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
        if (PyTuple_GET_ITEM(kwnames, k) != string(M.params[nargs + k].name)) return false;
    }
    return true;
}

// Entry of every method. Like the interpreter's own C functions it enters
// the recursion check, since a method can call itself back through C alone
// (a surface method that is a functools.partial of a method), where no
// Python frame would stop it; a method's quick body, which calls nothing,
// is tried first when every parameter is given by position. Like a Python
// function's frame, it owns its arguments while the body runs: the caller's
// references may go away in any call-out (a functools.partial whose
// arguments are replaced, a list that a __format__ clears).
//
// Arguments that are already in parameter order (positional ones, the
// omitted optional ones taking their defaults, or keywords that name the
// rest in order) and pass the type test are the bound values as they stand;
// everything else takes the general binding.
template <const Method& M>
PyObject* method_entry(PyObject* /* self slot */, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    if constexpr (M.quick != nullptr) {
        // Every parameter given by position: the arguments are the values.
        if (kwnames == nullptr && nargs == static_cast<Py_ssize_t>(M.nparams) &&
            passes_type_test<M>(args)) {
            if (PyObject* done = M.quick(args)) return done;
        }
    }
    host::CallDepth depth;
    if (!depth.enter(kRecursionWhere)) return fail(M, M.first_line);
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
        result = M.body(values);
        for (std::size_t i = 0; i < M.nparams; ++i)
            Py_DECREF(values[i]);
    } else {
        result = bind_and_call(M, args, nargs, kwnames);
    }
    depth.leave();
    return result;
}

// The `PyMethodDef` of a method entry (vector call with keyword names).
template <const Method& M>
PyMethodDef method_def() {
    static_assert(well_formed(M));
    return {M.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<M>)),
            METH_FASTCALL | METH_KEYWORDS, M.doc};
}

template <const Method&... Ms>
struct MethodList {
    static_assert(sizeof...(Ms) <= kMaxMethods);
    static constexpr const Method* records[] = {&Ms...};
    static inline PyMethodDef defs[] = {method_def<Ms>()...};
};

template <const Method&... Ms>
constexpr MethodSet methods() {
    return {MethodList<Ms...>::records, MethodList<Ms...>::defs, sizeof...(Ms)};
}

// ---------------------------------------------------------------------------
// Module-body operations (operations.cpp)

// `from <module> import <names...>` at `level` (0 absolute, 1 relative to the
// package), binding each name in the module's globals.
int import_names(StringId module, std::initializer_list<StringId> names, int level);

// Value of `name` taken from an imported module (new reference).
Ref import_from(PyObject* module, PyObject* name);

// Value of the module global `name`, or of the builtin of that name, looked
// up afresh: for module bodies, which run once.
Ref lookup_global(PyObject* name);

// The same for a method body that looks a global up on every call: a value
// found in the module's dictionary is remembered for as long as it is still
// the dictionary's (see host::GlobalCache).
Ref lookup_global_cached(StringId name);

// What lookup_global_cached remembers of each name (see host::GlobalCache).
using host::GlobalCache;

extern GlobalCache global_caches[kMaxStrings];

// The value that lookup_global_cached(name) would give from what it
// remembers (borrowed), without looking: null when nothing that still holds
// is remembered. Runs no code.
inline PyObject* peek_global_cached(StringId name) {
    return host::peek_global(global_caches[name], state.dict, string(name));
}

// Binds a module global. `name` is a string-table entry, whose hash is known.
int store_global(PyObject* name, PyObject* value);

// Store into a class namespace or any other mapping: the host's dictionary
// store for an exact dict, the mapping's own item assignment otherwise. `key`
// is a string-table entry, whose hash is known.
int store_item(PyObject* mapping, PyObject* key, PyObject* value);

// A class statement: the namespace is filled between `begin` and `finish`.
// From 3.13 on, the namespace also gets what a class statement in source gets
// from the compiler: `__firstlineno__` (the statement's first line, that of
// its first decorator) after `__qualname__`, and `__static_attributes__` (the
// names that its methods assign as `self.<name>`, sorted) last.
class ClassStatement {
  public:
    // A class without bases: plain dict namespace, made by `type`.
    int begin(PyObject* name, PyObject* doc, int first_line);
    // A class whose bases are the module globals named by `base_names`.
    int begin(PyObject* name, std::initializer_list<PyObject*> base_names, int first_line);
    int store(PyObject* key, PyObject* value) { return store_item(ns_.get(), key, value); }
    // Stores `__annotations__`: a dict of the given string-table entries.
    int annotate(std::initializer_list<Annotation> annotations);
    // The `def` statement of `method`: sets `line` to its first line and
    // stores a new function object for it under its name.
    int define(const Method& method, int& line);
    // Calls the metaclass with the name, the bases and the namespace, which
    // first gets `__static_attributes__` on 3.13 and later.
    Ref finish(std::initializer_list<StringId> static_attributes);

  private:
    int store_first_line(int first_line);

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

// A new annotation dictionary: name -> type, in order.
Ref annotation_dict(const Annotation* annotations, std::size_t count);

// ---------------------------------------------------------------------------
// Results of a few numbers

// The tuple that a method returns its N results in (a coordinate's pair, a
// placement's four numbers). Callers mostly unpack such a result and drop it
// at once, so the holder keeps the last tuple whose items are all small exact
// ints (host::is_small_int) or exact floats, and the next call refills that
// tuple in place when nobody else holds it any more, as the interpreter's own
// zip and enumerate do with their result tuples. Nobody can tell the
// refilled tuple from a new one:
// - A reference count of one means only the holder can reach the tuple; a
//   caller that kept it, or found it through gc.get_objects(), holds
//   another reference, and a new tuple is made instead.
// - Releasing an exact int or float runs no code (no finalizer, no weak
//   reference), so the old items are dropped without the interpreter
//   running anything between the check and the refill.
// - What the kept tuple holds stays alive after the caller let go of it, so
//   it holds nothing that costs memory worth counting: a tuple with
//   anything else (another object, or an int of more than a few bytes) is
//   never kept, and is released when its caller drops it.
// - The collector may have stopped tracking the kept tuple (it does so for
//   tuples of numbers); a refilled tuple is tracked again, as a new one is.
// - Where tuples cache their hash, a refilled tuple has it reset.
// Refilling relies on the interpreter's reference counts and tuple layout, so
// it is a shortcut: with the gate closed every result is a new tuple and
// nothing is kept (host::may_refill).
// The holder is process-wide like the rest of the state (one interpreter per
// process, under the GIL; an interpreter without the GIL has no gate) and is
// never destroyed: the tuple it keeps lives as long as the process, like the
// module's constants.
template <std::size_t N>
class ResultTuple {
  public:
    // New reference to a tuple of `items`, whose references it takes; null
    // with the exception set when no tuple could be made.
    PyObject* make(Ref (&items)[N]) {
        bool plain = true;
        for (const Ref& item : items)
            plain = plain && is_plain(item.get());
        if (plain && refillable()) {
            PyObject* owned[N];
            for (std::size_t i = 0; i < N; ++i)
                owned[i] = items[i].release();
            return put(owned);
        }
        PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(N));
        if (tuple == nullptr) return nullptr;
        for (std::size_t i = 0; i < N; ++i)
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), items[i].release());
        // The tuple kept before is held elsewhere or holds only numbers, so
        // letting it go runs no code either.
        if (plain && host::enabled) Py_XSETREF(spare_, Py_NewRef(tuple));
        return tuple;
    }

    // New reference to the kept tuple refilled with `items` (borrowed), or
    // null when it cannot be refilled. Runs no code and never fails.
    PyObject* refill(PyObject* const (&items)[N]) {
        for (PyObject* item : items) {
            if (!is_plain(item)) return nullptr;
        }
        if (!refillable()) return nullptr;
        PyObject* owned[N];
        for (std::size_t i = 0; i < N; ++i)
            owned[i] = Py_NewRef(items[i]);
        return put(owned);
    }

  private:
    static bool is_plain(PyObject* item) {
        return host::is_small_int(item) || PyFloat_CheckExact(item);
    }

    bool refillable() const { return spare_ != nullptr && host::may_refill(spare_); }

    // Refills the kept tuple with `items`, whose references it takes.
    PyObject* put(PyObject* const (&items)[N]) {
        PyObject* spare = spare_;
        for (std::size_t i = 0; i < N; ++i) {
            const auto at = static_cast<Py_ssize_t>(i);
            PyObject* old = PyTuple_GET_ITEM(spare, at);
            PyTuple_SET_ITEM(spare, at, items[i]);
            Py_DECREF(old);  // an int or a float: runs no code
        }
        host::forget_tuple_hash(spare);
        if (!PyObject_GC_IsTracked(spare)) PyObject_GC_Track(spare);
        return Py_NewRef(spare);
    }

    PyObject* spare_ = nullptr;  // owned: a tuple of N small exact ints or exact floats
};

// ---------------------------------------------------------------------------
// Attribute access and direct construction: shortcuts on the interpreter's
// internals, behind their fence.

using host::call_method;
using host::enable_direct_construction;
using host::get_attr;
using host::get_class_attr;
using host::peek_attr;
using host::peek_class_attr;
using host::set_attr;
using host::set_fresh_attrs;

}  // namespace frame
