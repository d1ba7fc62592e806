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

#include "frame/instance_values.hpp"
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
    // Whether the attribute caches and direct construction may be used: the
    // running interpreter lays instances out as the one built against does.
    bool fast_paths = false;
    // Advanced by every change of a watched module dictionary; 0 while the
    // dictionary is not watched, so that no global is remembered.
    std::uint64_t globals_epoch = 0;
};

extern State state;

// Borrowed reference to an entry of the string table.
inline PyObject* str(StringId id) {
    return state.strings[id];
}

// The hash that the prologue computed for a string-table entry.
inline Py_hash_t cached_hash(PyObject* s) {
    return reinterpret_cast<PyASCIIObject*>(s)->hash;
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

// Binds a vector call to `method`'s parameters: fills `values` with borrowed
// references (the caller's arguments, which it keeps alive for the call, and
// the module's default constants) and returns 0, or sets an exception and
// returns -1.
int bind(const Method& method, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
         PyObject** values);

// Body of a method: receives the bound values (borrowed), returns a new
// reference or null with an exception set and its own traceback entry added.
using MethodBody = PyObject* (*)(PyObject* const* values);

// Whether arguments that are already in parameter order, one per parameter,
// pass the type test, so that they are the bound values as they stand.
template <const Method& M>
bool binds_as_given(PyObject* const* args) {
    for (std::size_t i = 0; i < M.nparams; ++i) {
        if (M.exact_types[i] != nullptr && Py_TYPE(args[i]) != M.exact_types[i]) return false;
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

template <const Method& M, MethodBody Body>
PyObject* method_entry(PyObject* /* self slot */, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    // The caller keeps its arguments alive for the whole call, so the body
    // may borrow them as they are.
    const bool in_order = kwnames == nullptr ? nargs == static_cast<Py_ssize_t>(M.nparams)
                                             : keywords_in_order<M>(nargs, kwnames);
    if (in_order && binds_as_given<M>(args)) return Body(args);
    PyObject* values[M.nparams] = {};
    if (bind(M, args, nargs, kwnames, values) < 0) return nullptr;
    PyObject* result = Body(values);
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
// found in the module's dictionary is remembered until the dictionary next
// changes, which a dictionary watcher reports.
Ref lookup_global(StringId name);

// Starts watching the module's dictionary for that (module.cpp).
void watch_globals();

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
// Attribute access (attributes.cpp)
//
// `obj.name`, `obj.name = value` and `obj.name(*args)` for a name of the
// string table, with the results of the host's PyObject_GetAttr,
// PyObject_SetAttr and PyObject_VectorcallMethod. Like the interpreter's own
// specialised attribute access, each name remembers, for the last class it
// met, where that class's instances keep the attribute (or, for a call, which
// function the class provides), guarded by the class's version tag: any
// change to the class or its bases, or to the class of a class attribute of
// that name, sends the next access the ordinary way again. Classes with their
// own __getattribute__, __getattr__ or __setattr__, data descriptors, and
// instances with a dictionary of their own always go the ordinary way.

struct AttrCache {
    unsigned int type_version;  // 0: nothing remembered
    // A class attribute of the same name (borrowed; the class keeps it while
    // its version holds), and the version of its class, which must not gain
    // a __set__.
    unsigned int shadow_type_version;
    PyObject* shadow;
    std::uint16_t slot;       // in the instances' values
    std::uint16_t countdown;  // misses to let pass before looking again
};

struct MethodCache {
    static constexpr std::int16_t kNoDict = -1;  // instances have no attributes of their own
    static constexpr std::int16_t kAbsent = -2;  // no instance of the class has had the name
    unsigned int type_version;
    std::int16_t slot;  // the instances' slot of the name, which must be empty; or the above
    std::uint16_t countdown;
    PyObject* function;      // the class's function (borrowed; the class keeps it)
    layout::KeysHead* keys;  // kAbsent: the shared keys, which must not have grown
    Py_ssize_t nentries;
};

// A class attribute read from the class itself (`Cls.name`).
struct ClassAttrCache {
    unsigned int type_version;        // of the class; 0: nothing remembered
    unsigned int meta_version;        // of the class's metaclass
    unsigned int value_type_version;  // of the value's class, which must not gain a __get__
    std::uint16_t countdown;
    PyObject* value;  // borrowed: the class keeps it while its version holds
};

inline constexpr std::size_t kMaxStrings = 64;
extern AttrCache read_caches[kMaxStrings];
extern AttrCache write_caches[kMaxStrings];
extern MethodCache method_caches[kMaxStrings];
extern ClassAttrCache class_caches[kMaxStrings];

Ref get_attr_slow(PyObject* obj, StringId name);
Ref get_class_attr_slow(PyObject* cls, StringId name);
int set_attr_slow(PyObject* obj, StringId name, PyObject* value);
Ref call_method_slow(PyObject* const* stack, std::size_t n, StringId name);

// The values array of `obj` when the cache holds for it, or null.
inline PyObject** cached_values(PyObject* obj, const AttrCache& c) {
    if (c.type_version == 0 || Py_TYPE(obj)->tp_version_tag != c.type_version) return nullptr;
    if (c.shadow != nullptr && Py_TYPE(c.shadow)->tp_version_tag != c.shadow_type_version) {
        return nullptr;
    }
    return layout::values_of(obj);
}

// obj.<name>
inline Ref get_attr(PyObject* obj, StringId name) {
    const AttrCache& c = read_caches[name];
    if (PyObject** values = cached_values(obj, c); values && values[c.slot]) {
        return Ref::borrow(values[c.slot]);
    }
    return get_attr_slow(obj, name);
}

// cls.<name>, for an attribute that the class (or a base) holds.
inline Ref get_class_attr(PyObject* cls, StringId name) {
    const ClassAttrCache& c = class_caches[name];
    if (c.type_version != 0 && PyType_Check(cls) &&
        reinterpret_cast<PyTypeObject*>(cls)->tp_version_tag == c.type_version &&
        Py_TYPE(cls)->tp_version_tag == c.meta_version &&
        Py_TYPE(c.value)->tp_version_tag == c.value_type_version) {
        return Ref::borrow(c.value);
    }
    return get_class_attr_slow(cls, name);
}

// obj.<name> = value
inline int set_attr(PyObject* obj, StringId name, PyObject* value) {
    const AttrCache& c = write_caches[name];
    if (PyObject** values = cached_values(obj, c)) {
        PyObject* old = values[c.slot];
        values[c.slot] = Py_NewRef(value);
        if (old == nullptr) {
            layout::note_filled(values, c.slot);
        } else {
            Py_DECREF(old);
        }
        return 0;
    }
    return set_attr_slow(obj, name, value);
}

// The function that `receiver.<name>` would find on its class, when the
// cache holds for the receiver and the receiver does not hide it; or null.
inline PyObject* cached_method(PyObject* receiver, const MethodCache& c) {
    PyTypeObject* type = Py_TYPE(receiver);
    if (c.type_version == 0 || type->tp_version_tag != c.type_version) return nullptr;
    if (c.slot == MethodCache::kNoDict) return c.function;
    PyObject** values = layout::values_of(receiver);
    if (values == nullptr) return nullptr;
    if (c.slot >= 0) return values[c.slot] == nullptr ? c.function : nullptr;
    return layout::shared_keys(type) == c.keys && c.keys->nentries == c.nentries ? c.function
                                                                                 : nullptr;
}

// receiver.<name>(*args), looked up when called.
inline Ref call_method(PyObject* receiver, StringId name, std::initializer_list<PyObject*> args) {
    PyObject* stack[kMaxParams + 4];
    assert(args.size() + 1 <= std::size(stack));
    stack[0] = receiver;
    std::size_t n = 1;
    for (PyObject* arg : args)
        stack[n++] = arg;
    if (PyObject* function = cached_method(receiver, method_caches[name])) {
        Ref held = Ref::borrow(function);  // the call may remove it from the class
        vectorcallfunc call = PyVectorcall_Function(function);
        return Ref::steal(call != nullptr ? call(function, stack, n, nullptr)
                                          : PyObject_Vectorcall(function, stack, n, nullptr));
    }
    return call_method_slow(stack, n, name);
}

// ---------------------------------------------------------------------------
// Direct construction (construct.cpp)

// Lets calls of `cls` make and initialise the instance directly, as
// type.__call__ would: object.__new__, then the class's __init__ with the
// caller's arguments as they are, without packing them into a tuple and a
// dictionary. A class that does not qualify is left alone.
void enable_direct_construction(PyObject* cls);

}  // namespace frame
