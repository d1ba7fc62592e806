// The module frame shared by korvane's extension modules: what a module
// author includes.
//
// A module library describes itself with one `ModuleTable` (its short name,
// its string table, one `Method` record per method and its body, a table of
// statements) and hands it to `frame::init` from its `PyInit_` function. Its
// method bodies and statements are written in the operations below, which
// hold what they return in `Ref`s and report a failing step with `fail`
// (methods) or `step` (statements). The frame never knows which module it
// serves.
//
// The parts behind this header, each for its own reader: frame/state.hpp
// (the frame's process-wide state and the tables the prologue makes),
// frame/call.hpp (a method's entry and binding), frame/result_tuple.hpp (the
// tuples of a few numbers that methods return) and frame/host/ (the
// shortcuts on the interpreter's internals, behind the gate).
//
// All state is process-wide (one module object per library and process); each
// library links its own copy of the frame, so the two modules never share it.
#pragma once

#include "frame/host/attributes.hpp"
#include "frame/host/construct.hpp"
#include "frame/host/globals.hpp"
#include "frame/ref.hpp"
#include "frame/result_tuple.hpp"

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

// A shortcut of a method's body that makes one call out, to a Python
// function that the caches remember: tried first with the arguments given by
// position (`nargs` of them, the parameters after them taking None), it
// either returns with `taken` false, having done nothing, and
// the body runs, or makes the whole call and returns its result (null with
// an exception set when it failed). Until it calls, it runs no code, as a
// quick body; what it passes to the function is held for the call
// (host::call_function), and it touches nothing of the arguments after the
// call. It needs no recursion check
// of its own: the one piece of code that it runs is a Python function, whose
// frame the interpreter checks.
using DirectBody = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs, bool& taken);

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
    DirectBody direct = nullptr;

    std::uint8_t nparams = count_named(params);
    std::uint8_t nrequired = count_required(params);  // the rest default to None
    std::uint8_t nannotations = count_named(annotations);
};

// Room for a method's qualified name, "<class_name>.<name>", and its NUL.
inline constexpr std::size_t kMaxQualname = 128;

constexpr std::size_t text_length(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

// Whether a method record holds together: every optional parameter comes
// last, and there is at most one, which the none-tuple constant covers; the
// qualified name fits its room.
constexpr bool well_formed(const Method& m) {
    if (m.nparams == 0 || m.nparams - m.nrequired > 1) return false;
    for (std::size_t i = m.nrequired; i < m.nparams; ++i) {
        if (!m.params[i].none_default) return false;
    }
    return m.name != nullptr && m.class_name != nullptr && m.body != nullptr &&
           text_length(m.class_name) + 1 + text_length(m.name) < kMaxQualname;
}

// The methods of a module, in the order their code records are made, with
// the host's method definitions derived from them.
struct MethodSet {
    const Method* const* records;
    PyMethodDef* defs;
    // The vector-call entry of each method's function objects.
    const vectorcallfunc* entries;
    std::size_t count;
};

template <const Method&... Ms>
constexpr MethodSet methods();

// One top-level statement of a module body: `run` returns 0, or -1 with an
// exception set, which the module's "init" traceback entry reports at the
// line of the innermost `step` that failed inside it, or else at `line`.
struct Statement {
    int line;
    int (*run)();
};

struct ModuleTable {
    // "coordinate": the module is "korvane.<short_name>", its code records'
    // and tracebacks' file "korvane/<short_name>".
    const char* short_name;
    const StringEntry* strings;
    std::size_t nstrings;
    MethodSet methods;
    // The module body: its top-level statements, run in order until one
    // fails. The prologue and the epilogue (`__test__ = {}`) are the frame's.
    const Statement* body;
    std::size_t nstatements;
};

// Helpers for a module's X-macro string list: X(id, kind, "text").
#define FRAME_STRING_ID(id, kind, text) id,
#define FRAME_STRING_ENTRY(id, kind, text) \
    ::frame::StringEntry{text, sizeof(text) - 1, ::frame::StringKind::kind},

// Returns the module definition for the host (multi-phase initialisation).
PyObject* init(const ModuleTable& table);

// Borrowed reference to an entry of the module's string table (state.hpp).
inline PyObject* string(StringId id);

// ---------------------------------------------------------------------------
// Failing steps

// Adds `method`'s traceback entry at `line` and returns null: the way out of
// a method body whose step at `line` failed.
PyObject* fail(const Method& method, int line);

// The result of a step of a module statement, passed through: when it is a
// failure (-1, or a null reference) the statement failed at `line`, unless a
// step inside it has already said where. A failed step ends its statement.
int step(int line, int result);
Ref step(int line, Ref result);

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

// The value that lookup_global_cached(name) would give from what it
// remembers (borrowed), without looking: null when nothing that still holds
// is remembered. Runs no code.
inline PyObject* peek_global_cached(StringId name);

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
    // The `def` statement of `method`, a step at its first line: stores a
    // new function object for it under its name.
    int define(const Method& method);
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

// Gives the names `names` their places in the shared keys of `cls`'s
// instances now, in this order, instead of when the first instance happens
// to store each: an instance is made as object.__new__(cls) makes it
// (without __init__), untracked by the collector, given every name by the
// generic attribute store and dropped again. Instances made later then keep
// those attributes in their values even when they are all made before any
// of them stores the names that come last, where the keys would otherwise be
// too short for them and each instance would get a dictionary of its own.
// Nothing of it reaches Python code: the class must be made by `type`,
// create its instances with object.__new__, store and drop them generically
// (no __setattr__, no finalizer) and have no data descriptor of any of the
// names, otherwise nothing is done; no code runs while the instance lives.
// Each instance still lists its own attributes in the order it stored them.
// Returns 0, or -1 with an exception set (a failed allocation).
int reserve_instance_names(PyObject* cls, std::initializer_list<StringId> names);

// ---------------------------------------------------------------------------
// Calls

// callable(*args) with the keyword names `kwnames` naming the last arguments.
Ref call(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwnames = nullptr);

// A new tuple of borrowed items.
Ref tuple_of(std::initializer_list<PyObject*> items);

// A new annotation dictionary: name -> type, in order.
Ref annotation_dict(const Annotation* annotations, std::size_t count);

// ---------------------------------------------------------------------------
// Attribute access and direct construction: shortcuts on the interpreter's
// internals, behind the gate (frame/host/attributes.hpp, construct.hpp).

using host::call_function;
using host::call_method;
using host::enable_direct_construction;
using host::get_attr;
using host::get_class_attr;
using host::peek_attr;
using host::peek_attrs;
using host::peek_class_attr;
using host::peek_method;
using host::ReadPlan;
using host::set_attr;
using host::set_attrs;
using host::set_fresh_attrs;
using host::WritePlan;

}  // namespace frame

// The definitions behind the declarations above.
#include "frame/state.hpp"
#include "frame/call.hpp"
