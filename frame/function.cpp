// The function-object type of the modules' methods.
//
// A function object pairs a method's entry point (a vector-call wrapper that
// binds the arguments, see binding.cpp) with everything a caller or the host's
// introspection sees of a Python function: names, docstring, globals, code
// record, defaults and annotations. Calls reach the wrapper through the vector
// call, those with an argument tuple and a keyword dictionary too (the call
// slot is the host's PyVectorcall_Call, as for its own functions); the type is
// a method descriptor, so `obj.method(...)` passes the instance as the first
// positional argument without a bound-method object.

#include "frame/frame.hpp"
#include "frame/host/gate.hpp"

#include <cstddef>

namespace frame {

namespace {

struct FunctionObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyMethodDef* def;
    PyObject* self_slot;  // the object itself; not a counted reference
    PyObject* module;     // `__module__`
    PyObject* qualname;
    PyObject* name;  // made from the definition on first access
    PyObject* doc;   // made from the definition on first access
    PyObject* globals;
    PyObject* code;
    PyObject* defaults;     // null: no defaults
    PyObject* kwdefaults;   // null: none
    PyObject* annotations;  // null: made empty on first access
    PyObject* dict;         // attribute dictionary, made on first use
    PyObject* weakreflist;
};

FunctionObject* as_function(PyObject* self) {
    return reinterpret_cast<FunctionObject*>(self);
}

// ---------------------------------------------------------------------------
// Slots

int function_clear(PyObject* self);

void function_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    FunctionObject* f = as_function(self);
    if (f->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->code);
    PyObject_GC_Del(self);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_function(self);
    Py_VISIT(f->module);
    Py_VISIT(f->qualname);
    Py_VISIT(f->name);
    Py_VISIT(f->doc);
    Py_VISIT(f->globals);
    Py_VISIT(f->code);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->dict);
    return 0;
}

// Breaks reference cycles: everything that can refer back to the function
// goes. The names may have been set to str subclasses, which can hold
// anything, so they are replaced by the empty string, as the host does for
// its functions; the code record is one of the module's own and stays.
int function_clear(PyObject* self) {
    FunctionObject* f = as_function(self);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->dict);
    Py_XSETREF(f->name, Py_NewRef(state.empty_str));
    Py_XSETREF(f->qualname, Py_NewRef(state.empty_str));
    return 0;
}

// Read through an instance, a bound method; through the class, the function.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject* /* type */) {
    if (obj == nullptr) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// ---------------------------------------------------------------------------
// Attributes

PyObject* none_if_null(PyObject* value) {
    return Py_NewRef(value != nullptr ? value : Py_None);
}

PyObject* get_name(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    if (f->name == nullptr) {
        f->name = PyUnicode_InternFromString(f->def->ml_name);
        if (f->name == nullptr) return nullptr;
    }
    return Py_NewRef(f->name);
}

int set_string(PyObject*& slot, PyObject* value, const char* message) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    Py_XSETREF(slot, Py_NewRef(value));
    return 0;
}

int set_name(PyObject* self, PyObject* value, void*) {
    return set_string(as_function(self)->name, value, "__name__ must be set to a string object");
}

PyObject* get_qualname(PyObject* self, void*) {
    return Py_NewRef(as_function(self)->qualname);
}

int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_string(as_function(self)->qualname, value,
                      "__qualname__ must be set to a string object");
}

PyObject* get_doc(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    if (f->doc == nullptr) {
        f->doc =
            f->def->ml_doc != nullptr ? PyUnicode_FromString(f->def->ml_doc) : Py_NewRef(Py_None);
        if (f->doc == nullptr) return nullptr;
    }
    return Py_NewRef(f->doc);
}

int set_doc(PyObject* self, PyObject* value, void*) {
    // Deleting the docstring leaves None, as for the host's functions.
    Py_XSETREF(as_function(self)->doc, Py_NewRef(value != nullptr ? value : Py_None));
    return 0;
}

PyObject* get_module(PyObject* self, void*) {
    return none_if_null(as_function(self)->module);
}

int set_module(PyObject* self, PyObject* value, void*) {
    Py_XSETREF(as_function(self)->module, Py_XNewRef(value));
    return 0;
}

// The attributes a function carries from its definition.
int set_readonly(PyObject*, PyObject*, void*) {
    PyErr_SetString(PyExc_AttributeError, "readonly attribute");
    return -1;
}

// The globals are gone only once the collector has cleared the object.
PyObject* get_globals(PyObject* self, void*) {
    return none_if_null(as_function(self)->globals);
}

PyObject* get_code(PyObject* self, void*) {
    return Py_NewRef(as_function(self)->code);
}

PyObject* get_closure(PyObject*, void*) {
    Py_RETURN_NONE;
}

PyObject* get_defaults(PyObject* self, void*) {
    return none_if_null(as_function(self)->defaults);
}

// Assigns an optional slot: None and deletion clear it, otherwise the value
// must pass `check`. What calls receive is fixed in the wrapper and does not
// change with these attributes.
int set_optional(PyObject*& slot, PyObject* value, int (*check)(PyObject*), const char* message) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    Py_XSETREF(slot, Py_XNewRef(value));
    return 0;
}

int is_tuple(PyObject* value) {
    return PyTuple_Check(value);
}
int is_dict(PyObject* value) {
    return PyDict_Check(value);
}

int set_defaults(PyObject* self, PyObject* value, void*) {
    return set_optional(as_function(self)->defaults, value, is_tuple,
                        "__defaults__ must be set to a tuple object");
}

PyObject* get_kwdefaults(PyObject* self, void*) {
    return none_if_null(as_function(self)->kwdefaults);
}

int set_kwdefaults(PyObject* self, PyObject* value, void*) {
    return set_optional(as_function(self)->kwdefaults, value, is_dict,
                        "__kwdefaults__ must be set to a dict object");
}

PyObject* get_annotations(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    if (f->annotations == nullptr) {
        f->annotations = PyDict_New();
        if (f->annotations == nullptr) return nullptr;
    }
    return Py_NewRef(f->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) {
    return set_optional(as_function(self)->annotations, value, is_dict,
                        "__annotations__ must be set to a dict object");
}

// Pickles by reference, as the host does for its functions: the unpickler
// looks the qualified name up in `__module__`.
PyObject* function_reduce(PyObject* self, PyObject*) {
    return Py_NewRef(as_function(self)->qualname);
}

// ---------------------------------------------------------------------------
// Tables

PyGetSetDef function_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__globals__", get_globals, set_readonly, nullptr, nullptr},
    {"__code__", get_code, set_readonly, nullptr, nullptr},
    {"__closure__", get_closure, set_readonly, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef function_members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(FunctionObject, vectorcall), Py_READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The frame's own report of its shortcuts, for the tests and for anyone who
// asks why a build is slow: a private class method of the function type,
// `type(Coordinate.get_xy)._frame_shortcuts()`, so that nothing is added to
// the modules' namespaces. It gives a dict: "compiled" (whether the build
// has a row for its interpreter in frame/host/features.h and the shortcuts
// were asked for), "row" (that row's version, "3.13", or None) and "gate"
// (whether they are taken in this process).
PyObject* function_shortcuts(PyObject*, PyObject*) {
    Ref row = HOST_ROW != 0
                  ? Ref::steal(PyUnicode_FromFormat("%d.%d", HOST_ROW >> 8, HOST_ROW & 0xFF))
                  : Ref::borrow(Py_None);
    if (!row) return nullptr;
    return Py_BuildValue("{sOsOsO}", "compiled", HOST_ROW != 0 ? Py_True : Py_False, "row",
                         row.get(), "gate", host::gate_open ? Py_True : Py_False);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {"_frame_shortcuts", function_shortcuts, METH_NOARGS | METH_CLASS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// "<module full name>.function", so that the type names the module it serves.
char function_type_name[96];

// A static type, so that its `__module__` and `__name__` come from `tp_name`
// and do not clash with the `__module__` attribute of its instances.
PyTypeObject function_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = function_type_name,
    .tp_basicsize = sizeof(FunctionObject),
    .tp_dealloc = function_dealloc,
    .tp_vectorcall_offset = offsetof(FunctionObject, vectorcall),
    .tp_repr = function_repr,
    .tp_call = PyVectorcall_Call,
    // The attribute slots are object's generic ones, inherited (as the host's
    // own function type has them), so that making the type ready adds no
    // wrappers of its own for them.
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE,
    .tp_traverse = function_traverse,
    .tp_clear = function_clear,
    .tp_weaklistoffset = offsetof(FunctionObject, weakreflist),
    .tp_methods = function_methods,
    .tp_members = function_members,
    .tp_getset = function_getset,
    .tp_descr_get = function_descr_get,
    .tp_dictoffset = offsetof(FunctionObject, dict),
};

}  // namespace

int ready_function_type() {
    if (state.function_type != nullptr) return 0;
    join_into(function_type_name, sizeof function_type_name, {state.full_name, ".function"});
    if (PyType_Ready(&function_type) < 0) return -1;
    state.function_type = &function_type;
    return 0;
}

Ref new_function(const Method& method) {
    const std::size_t index = method_index(method);
    // A method without annotations gets its empty dictionary on first access.
    Ref annotations;
    if (method.nannotations != 0) {
        annotations = annotation_dict(method.annotations.data(), method.nannotations);
        if (!annotations) return Ref();
    }
    // The defaults that calls receive are the module's none-tuple constant.
    PyObject* defaults = method.nrequired < method.nparams ? state.none_tuple : nullptr;
    FunctionObject* f = PyObject_GC_New(FunctionObject, state.function_type);
    if (f == nullptr) return Ref();
    // No failures from here on: the object is filled in whole before it is
    // tracked.
    // The method's own entry (method_vectorcall), which calls its wrapper
    // with this object as the self slot.
    f->vectorcall = state.table->methods.entries[index];
    f->def = &state.table->methods.defs[index];
    f->self_slot = reinterpret_cast<PyObject*>(f);
    f->module = Py_NewRef(string(Name::full_name));
    f->qualname = Py_NewRef(method_qualname(method));
    f->name = nullptr;
    f->doc = nullptr;
    f->globals = Py_NewRef(state.dict);
    f->code = Py_NewRef(state.codes[index]);
    f->defaults = Py_XNewRef(defaults);
    f->kwdefaults = nullptr;
    f->annotations = annotations.release();
    f->dict = nullptr;
    f->weakreflist = nullptr;
    PyObject_GC_Track(f);
    return Ref::steal(reinterpret_cast<PyObject*>(f));
}

const Method* self_only_method(PyObject* function) {
    if (Py_TYPE(function) != state.function_type) return nullptr;
    const MethodSet& methods = state.table->methods;
    const std::ptrdiff_t index = as_function(function)->def - methods.defs;
    if (index < 0 || static_cast<std::size_t>(index) >= methods.count) return nullptr;
    const Method* method = methods.records[index];
    if (method->nparams != 1 || method->params[0].exact_type != nullptr) return nullptr;
    return method;
}

}  // namespace frame
