// The operations module bodies and methods are written in: imports, global
// lookups and stores, class statements and calls. Module globals are looked
// up at the moment of use, every time, with the hashes the string table
// computed.

#include "frame/frame.hpp"
#include "frame/host/dict.hpp"

namespace frame {

int import_names(StringId module_name, std::initializer_list<StringId> names, int level) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list) return -1;
    Py_ssize_t i = 0;
    for (StringId name : names)
        PyList_SET_ITEM(list.get(), i++, Py_NewRef(string(name)));
    Ref locals = Ref::steal(PyDict_New());
    if (!locals) return -1;
    Ref module = Ref::steal(PyImport_ImportModuleLevelObject(string(module_name), state.dict,
                                                             locals.get(), list.get(), level));
    list.reset();
    locals.reset();
    if (!module) return -1;
    for (StringId name : names) {
        Ref value = import_from(module.get(), string(name));
        if (!value || store_global(string(name), value.get()) < 0) return -1;
    }
    return 0;
}

Ref import_from(PyObject* module, PyObject* name) {
    Ref value = Ref::steal(PyObject_GetAttr(module, name));
    if (value) return value;
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        // A submodule that is loaded but not yet bound as an attribute of its
        // package (as during circular imports) is found in sys.modules.
        PyErr_Clear();
        const char* package = PyModule_GetName(module);
        if (package != nullptr) {
            Ref fullname = Ref::steal(PyUnicode_FromFormat("%s.%U", package, name));
            if (fullname) {
                value = Ref::steal(PyImport_GetModule(fullname.get()));
                if (value) return value;
            }
        }
    }
    PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
    return Ref();
}

namespace {

// The builtin `name`, for a global that the module's dictionary lacks.
Ref lookup_builtin(PyObject* name) {
    Ref builtin = Ref::steal(PyObject_GetAttr(state.builtins, name));
    if (builtin) return builtin;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Ref();
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    // As the interpreter does, name the missing global on the exception, so
    // that tracebacks can suggest a similar name.
    PyObject* exc = PyErr_GetRaisedException();
    if (PyObject_SetAttrString(exc, "name", name) < 0) PyErr_Clear();
    PyErr_SetRaisedException(exc);
    return Ref();
}

}  // namespace

Ref lookup_global(PyObject* name) {
    PyObject* value = host::dict_get(state.dict, name);  // borrowed, referenced at once
    if (value != nullptr) return Ref::borrow(value);
    if (PyErr_Occurred()) return Ref();
    return lookup_builtin(name);
}

GlobalCache global_caches[kMaxStrings];

Ref lookup_global_cached(StringId name) {
    GlobalCache& c = global_caches[name];
    PyObject* key = string(name);
    if (PyObject* value = host::peek_global(c, state.dict, key)) return Ref::borrow(value);
    PyObject* found = host::dict_get(state.dict, key);  // borrowed, referenced at once
    if (found == nullptr) return PyErr_Occurred() ? Ref() : lookup_builtin(key);
    Ref value = Ref::borrow(found);
    host::learn_global(c, state.dict, key, value.get());
    return value;
}

int store_global(PyObject* name, PyObject* value) {
    return host::dict_set(state.dict, name, value);
}

int store_item(PyObject* mapping, PyObject* key, PyObject* value) {
    // Only an exact dict may be filled directly: a subclass (the host's enum
    // namespace, say) must see every entry through its own __setitem__.
    if (PyDict_CheckExact(mapping)) return host::dict_set(mapping, key, value);
    return PyObject_SetItem(mapping, key, value);
}

// ---------------------------------------------------------------------------
// Class statements

int ClassStatement::store_first_line(int first_line) {
#if PY_VERSION_HEX >= 0x030D0000
    Ref line = Ref::steal(PyLong_FromLong(first_line));
    if (!line) return -1;
    return store(string(Name::dunder_firstlineno), line.get());
#else
    (void)first_line;
    return 0;
#endif
}

int ClassStatement::begin(PyObject* name, PyObject* doc, int first_line) {
    name_ = Ref::borrow(name);
    bases_ = Ref::borrow(state.empty_tuple);
    metaclass_ = Ref::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    ns_ = Ref::steal(PyDict_New());
    if (!ns_) return -1;
    if (store(string(Name::dunder_module), string(Name::full_name)) < 0) return -1;
    if (store(string(Name::dunder_qualname), name) < 0) return -1;
    if (store_first_line(first_line) < 0) return -1;
    if (doc != nullptr && store(string(Name::dunder_doc), doc) < 0) return -1;
    return 0;
}

namespace {

// Reads an optional attribute: 1 and the value, 0 when absent, -1 on error.
int optional_attr(PyObject* obj, PyObject* name, Ref& value) {
    value = Ref::steal(PyObject_GetAttr(obj, name));
    if (value) return 1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}

// Replaces bases that are not classes by what their __mro_entries__ gives.
// Returns the given tuple itself when nothing was replaced.
Ref resolve_bases(PyObject* given, PyObject* mro_entries_name) {
    Ref resolved;  // made on the first replacement
    Py_ssize_t count = PyTuple_GET_SIZE(given);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* base = PyTuple_GET_ITEM(given, i);  // borrowed; the tuple holds it
        Ref entries;
        if (!PyType_Check(base)) {
            Ref method;
            int found = optional_attr(base, mro_entries_name, method);
            if (found < 0) return Ref();
            if (found > 0) {
                entries = call(method.get(), {given});
                if (!entries) return Ref();
                if (!PyTuple_Check(entries.get())) {
                    PyErr_SetString(PyExc_TypeError, "__mro_entries__ must return a tuple");
                    return Ref();
                }
            }
        }
        if (!entries && !resolved) continue;
        if (!resolved) {
            // The first replacement: the bases before it stay as they are.
            resolved = Ref::steal(PyList_New(0));
            if (!resolved) return Ref();
            for (Py_ssize_t j = 0; j < i; ++j) {
                if (PyList_Append(resolved.get(), PyTuple_GET_ITEM(given, j)) < 0) return Ref();
            }
        }
        int rc =
            entries ? PyList_SetSlice(resolved.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, entries.get())
                    : PyList_Append(resolved.get(), base);
        if (rc < 0) return Ref();
    }
    if (!resolved) return Ref::borrow(given);
    return Ref::steal(PyList_AsTuple(resolved.get()));
}

// The most derived metaclass of the bases' types.
Ref choose_metaclass(PyObject* bases) {
    PyTypeObject* winner = nullptr;
    Py_ssize_t count = PyTuple_GET_SIZE(bases);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyTypeObject* candidate = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (winner == nullptr || PyType_IsSubtype(winner, candidate)) {
            if (winner == nullptr) winner = candidate;
            continue;
        }
        if (PyType_IsSubtype(candidate, winner)) {
            winner = candidate;
            continue;
        }
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a "
                        "(non-strict) subclass of the metaclasses of all its bases");
        return Ref();
    }
    if (winner == nullptr) winner = &PyType_Type;
    return Ref::borrow(reinterpret_cast<PyObject*>(winner));
}

}  // namespace

int ClassStatement::begin(PyObject* name, std::initializer_list<PyObject*> base_names,
                          int first_line) {
    name_ = Ref::borrow(name);
    Ref given = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(base_names.size())));
    if (!given) return -1;
    Py_ssize_t i = 0;
    for (PyObject* base_name : base_names) {
        Ref base = lookup_global(base_name);
        if (!base) return -1;
        PyTuple_SET_ITEM(given.get(), i++, base.release());
    }
    bases_ = resolve_bases(given.get(), string(Name::dunder_mro_entries));
    if (!bases_) return -1;
    metaclass_ = choose_metaclass(bases_.get());
    if (!metaclass_) return -1;

    Ref prepare;
    int found = optional_attr(metaclass_.get(), string(Name::dunder_prepare), prepare);
    if (found < 0) return -1;
    ns_ = found > 0 ? call(prepare.get(), {name, bases_.get()}) : Ref::steal(PyDict_New());
    if (!ns_) return -1;

    if (PyObject_SetItem(ns_.get(), string(Name::dunder_module), string(Name::full_name)) < 0 ||
        PyObject_SetItem(ns_.get(), string(Name::dunder_qualname), name) < 0) {
        return -1;
    }
    if (store_first_line(first_line) < 0) return -1;
    if (bases_.get() != given.get()) {
        // A mapping that is not a dict at all gets the entry through its own
        // item assignment.
        int rc = PyDict_Check(ns_.get())
                     ? PyDict_SetItemString(ns_.get(), "__orig_bases__", given.get())
                     : PyMapping_SetItemString(ns_.get(), "__orig_bases__", given.get());
        if (rc < 0) return -1;
    }
    return 0;
}

int ClassStatement::annotate(std::initializer_list<Annotation> annotations) {
    Ref dict = annotation_dict(annotations.begin(), annotations.size());
    if (!dict) return -1;
    return store(string(Name::dunder_annotations), dict.get());
}

int ClassStatement::define(const Method& method) {
    Ref function = step(method.first_line, new_function(method));
    if (!function) return -1;
    return step(method.first_line, store(method_name(method), function.get()));
}

Ref ClassStatement::finish(std::initializer_list<StringId> static_attributes) {
#if PY_VERSION_HEX >= 0x030D0000
    Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(static_attributes.size())));
    if (!names) return Ref();
    Py_ssize_t i = 0;
    for (StringId name : static_attributes)
        PyTuple_SET_ITEM(names.get(), i++, Py_NewRef(string(name)));
    if (store(string(Name::static_attributes), names.get()) < 0) return Ref();
#else
    (void)static_attributes;
#endif
    Ref cls = call(metaclass_.get(), {name_.get(), bases_.get(), ns_.get()});
    ns_.reset();
    bases_.reset();
    metaclass_.reset();
    return cls;
}

namespace {

// Whether an instance of `type` can be made, given `names` and dropped with
// no code running and nothing but its values changing: object.__new__ and the
// generic store and deallocation, no finalizer, and no data descriptor of a
// name anywhere in the MRO (whose __set__ the store would call). 1 or 0, or
// -1 with an exception set.
int reservable(PyTypeObject* type, std::initializer_list<StringId> names) {
    if (Py_TYPE(type) != &PyType_Type || !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) ||
        !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) || (type->tp_flags & Py_TPFLAGS_IS_ABSTRACT) ||
        type->tp_new != PyBaseObject_Type.tp_new || type->tp_setattro != PyObject_GenericSetAttr ||
        type->tp_finalize != nullptr || type->tp_del != nullptr || type->tp_mro == nullptr) {
        return 0;
    }
    PyObject* mro = type->tp_mro;  // borrowed: the class holds it, and nothing below runs code
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        Ref dict = Ref::steal(PyType_GetDict(base));
        if (!dict) continue;  // a class without a dictionary has no descriptors
        for (StringId name : names) {
            // A class dictionary's keys are str: looking a str up there compares
            // nothing but strings.
            PyObject* found = PyDict_GetItemWithError(dict.get(), string(name));  // borrowed
            if (found == nullptr && PyErr_Occurred()) return -1;
            if (found != nullptr && Py_TYPE(found)->tp_descr_set != nullptr) return 0;
        }
    }
    return 1;
}

}  // namespace

int reserve_instance_names(PyObject* cls, std::initializer_list<StringId> names) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (int ok = reservable(type, names); ok <= 0) return ok;
    Ref instance = Ref::steal(PyBaseObject_Type.tp_new(type, state.empty_tuple, nullptr));
    if (!instance) return -1;
    // Out of the collector's sight for the little while that it lives.
    PyObject_GC_UnTrack(instance.get());
    for (StringId name : names) {
        if (PyObject_GenericSetAttr(instance.get(), string(name), Py_None) < 0) return -1;
    }
    return 0;  // dropping it runs no code: no finalizer, and it holds only None
}

// ---------------------------------------------------------------------------
// Calls and small containers

Ref call(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwnames) {
    std::size_t nkw = kwnames != nullptr ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
    return Ref::steal(PyObject_Vectorcall(callable, args.begin(), args.size() - nkw, kwnames));
}

Ref tuple_of(std::initializer_list<PyObject*> items) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) return tuple;
    Py_ssize_t i = 0;
    for (PyObject* item : items)
        PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(item));
    return tuple;
}

Ref annotation_dict(const Annotation* annotations, std::size_t count) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return dict;
    for (std::size_t i = 0; i < count; ++i) {
        const Annotation& a = annotations[i];
        if (store_item(dict.get(), string(a.name), string(a.type)) < 0) return Ref();
    }
    return dict;
}

}  // namespace frame
