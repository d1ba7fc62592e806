// Direct construction of instances (construct.hpp).
//
// Calling a class ordinarily goes through type.__call__ with the arguments
// packed into a tuple and a dictionary: `__new__` makes the instance, then
// `__init__` is looked up on its class and called with the instance in
// front of the same arguments, and must return None. For a class made by
// `type` whose instances come from object.__new__ and whose __init__ is a
// function, the class's vector call below takes the same steps with the
// caller's argument vector as it is.
//
// The __init__ found is remembered, as a reference of its own, under the
// class's version tag, which changes with any assignment to the class or its
// bases. Whenever the class no longer qualifies, or the call cannot be laid
// out without copying, the call takes the ordinary way, exactly as if the
// class had no vector call.

#include "frame/host/construct.hpp"

#include "frame/frame.hpp"
#include "frame/host/pin.h"
#include "frame/host/shim.h"

namespace frame::host {

#if HOST_ROW

namespace {

struct Construction {
    // The class. Not a reference: it is only compared with the class being
    // called, which its caller holds and whose vector call is this entry;
    // a class at the same address later is either enabled afresh (and the
    // entry rewritten) or never reaches this entry.
    PyTypeObject* type = nullptr;  // null: a free entry
    initproc init_slot = nullptr;  // the class's tp_init when it was enabled
    unsigned int version = 0;      // the class version `init` was found under
    PyObject* init = nullptr;      // owned
    // The method of `init` when it is one of ours that takes `self` alone
    // (a static record), or null.
    const Method* method = nullptr;
};

Construction constructions[4];

// Whether a class whose __init__ is a Python function is made here. Where the
// interpreter's own specialised call of such a class pushes the __init__
// frame without a C call (HOST_INLINED_INIT), this way cannot match it, so
// there the class keeps the ordinary call (which is what it falls back to
// anyway).
constexpr bool kPythonInit = !HOST_INLINED_INIT;
PyObject* init_name = nullptr;  // "__init__", interned for the life of the process

// The ordinary call of a class: what the host does for a callable without a
// vector call.
PyObject* ordinary_call(PyObject* cls, PyObject* const* args, std::size_t nargsf,
                        PyObject* kwnames) {
#if HOST_INTERNAL_CALLS
    return shim_make_tp_call(cls, args, PyVectorcall_NARGS(nargsf), kwnames);
#else
    return _PyObject_MakeTpCall(PyThreadState_Get(), cls, args, PyVectorcall_NARGS(nargsf),
                                kwnames);
#endif
}

// The class's current __init__ when the class still qualifies (borrowed
// from the entry), or null.
PyObject* current_init(Construction& c) {
    PyTypeObject* type = c.type;
    if (Py_TYPE(type) != &PyType_Type || type->tp_new != PyBaseObject_Type.tp_new ||
        type->tp_init != c.init_slot) {
        return nullptr;
    }
    if (c.version != 0 && type->tp_version_tag == c.version) return c.init;
    c.version = 0;
    if (!PyUnstable_Type_AssignVersionTag(type)) return nullptr;
    PyObject* init = _PyType_Lookup(type, init_name);  // borrowed, referenced below
    // A Python function or one of ours: method descriptors, so type.__call__
    // passes the instance in front of the arguments, and never an inconsistent
    // result, so their vector call can be made directly.
    if (init == nullptr || (!kPythonInit && PyFunction_Check(init)) ||
        (!PyFunction_Check(init) && Py_TYPE(init) != state.function_type) ||
        type->tp_version_tag == 0) {
        return nullptr;
    }
    PyObject* old = c.init;
    c.init = Py_NewRef(init);
    c.method = self_only_method(init);
    c.version = type->tp_version_tag;
    Py_XDECREF(old);  // last: this may run code
    return c.version == type->tp_version_tag ? c.init : nullptr;
}

#if HOST_VALUES_STEP
// Whether the step that makes an instance's values array
// (`mirror_init_values`) has been found to make what object.__new__ makes.
// The first instance of a class with shared keys comes from object.__new__
// itself and is compared with what the step would have made; until then,
// and for good if they differ, object.__new__ makes every instance.
enum class ValuesStep : std::uint8_t { unchecked, agrees, differs };
ValuesStep values_step = ValuesStep::unchecked;

// A class that is not abstract and whose instances keep their attributes in
// a values array made from the class's shared keys.
bool keeps_values(PyTypeObject* type) {
    return !(type->tp_flags & Py_TPFLAGS_IS_ABSTRACT) && has_shared_keys(type);
}
#endif

// object.__new__(cls) without arguments. With inline values that is, for a
// class that is not abstract, the class's tp_alloc alone (PyType_GenericAlloc
// sets up the instance's inline values itself). With HOST_VALUES_STEP it is
// tp_alloc and then the step that makes the values array, once that step is
// known to agree.
[[gnu::always_inline]] inline PyObject* new_instance(PyTypeObject* type) {
#if HOST_INLINE_VALUES
    if (!(type->tp_flags & Py_TPFLAGS_IS_ABSTRACT)) return type->tp_alloc(type, 0);
#elif HOST_VALUES_STEP
    if (values_step != ValuesStep::differs && keeps_values(type)) {
        if (values_step == ValuesStep::agrees) {
            PyObject* self = type->tp_alloc(type, 0);
            if (self == nullptr) return nullptr;
            if (mirror_init_values(self, shared_keys(type)) < 0) {
                Py_DECREF(self);  // as object.__new__ leaves it: no values
                return nullptr;
            }
            return self;
        }
        const mirror_keys_head* keys = shared_keys(type);
        const Py_ssize_t usable = keys->usable;
        const Py_ssize_t nentries = keys->nentries;
        PyObject* self = PyBaseObject_Type.tp_new(type, state.empty_tuple, nullptr);
        if (self != nullptr) {
            values_step = pin_values_step_agrees(self, usable, nentries) ? ValuesStep::agrees
                                                                         : ValuesStep::differs;
        }
        return self;
    }
#endif
    return PyBaseObject_Type.tp_new(type, state.empty_tuple, nullptr);
}

Construction* find(PyObject* cls) {
    for (Construction& c : constructions) {
        if (reinterpret_cast<PyObject*>(c.type) == cls) return &c;
    }
    return nullptr;
}

// What the call of a class returns once its __init__ has given `result`:
// the instance when that is None.
[[gnu::always_inline]] inline PyObject* initialised(PyObject* self, PyObject* result) {
    if (result == nullptr) {
        Py_DECREF(self);
        return nullptr;
    }
    if (result != Py_None) {
        PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'",
                     Py_TYPE(result)->tp_name);
        Py_DECREF(result);
        Py_DECREF(self);
        return nullptr;
    }
    Py_DECREF(result);
    return self;
}

// Every call that `construct` does not make itself. Out of line, so that
// the common call is entered without the spills of this one.
[[gnu::noinline]] PyObject* construct_general(PyObject* cls, PyObject* const* args,
                                              std::size_t nargsf, PyObject* kwnames) {
    Construction* c = find(cls);
    PyObject* found = c != nullptr ? current_init(*c) : nullptr;
    // An __init__ of ours that takes `self` alone, called without arguments,
    // has its body run directly. Otherwise the instance goes in front of the
    // arguments, in the slot that the caller lends for that.
    const Method* method = found != nullptr && PyVectorcall_NARGS(nargsf) == 0 && kwnames == nullptr
                               ? c->method
                               : nullptr;
    if (found == nullptr || (method == nullptr && !(nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET))) {
        return ordinary_call(cls, args, nargsf, kwnames);
    }
    // Held from here on: making the instance can collect garbage, whose
    // finalizers may change the class, and __init__ may remove itself. (A
    // body run directly needs only its record, which is static.)
    Ref init = method == nullptr ? Ref::borrow(found) : Ref();
    Ref held_cls = Ref::borrow(cls);
    PyObject* self = new_instance(reinterpret_cast<PyTypeObject*>(cls));
    if (self == nullptr) return nullptr;

    PyObject* result;
    if (method != nullptr) {
        // This call owns `self` until it returns.
        result = call_self_only(*method, self);
    } else {
        PyObject** front = const_cast<PyObject**>(args) - 1;
        PyObject* lent = *front;
        *front = self;
        const std::size_t n = PyVectorcall_NARGS(nargsf) + 1;
        vectorcallfunc call = PyVectorcall_Function(init.get());
        result = call != nullptr ? call(init.get(), front, n, kwnames)
                                 : PyObject_Vectorcall(init.get(), front, n, kwnames);
        *front = lent;
    }
    return initialised(self, result);
}

// The class's vector call. The common call, without arguments, of a class
// whose remembered __init__ is one of ours that takes `self` alone and still
// qualifies under the version it was found under (Coordinate()), is made
// here: its record is static, and the caller holds the class for the call
// (and the instance holds it once made). The class's metaclass was type
// when it was enabled, and a class whose metaclass is type cannot be given
// another. Everything else is construct_general's.
PyObject* construct(PyObject* cls, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    if (PyVectorcall_NARGS(nargsf) == 0 && kwnames == nullptr) {
        auto* type = reinterpret_cast<PyTypeObject*>(cls);
        if (Construction* c = find(cls); c != nullptr && c->method != nullptr && c->version != 0 &&
                                         type->tp_version_tag == c->version &&
                                         type->tp_new == PyBaseObject_Type.tp_new &&
                                         type->tp_init == c->init_slot) {
            // Read first: the entry is not looked at again.
            const Method& method = *c->method;
            PyObject* self = new_instance(type);
            if (self == nullptr) return nullptr;
            return initialised(self, call_self_only(method, self));
        }
    }
    return construct_general(cls, args, nargsf, kwnames);
}

}  // namespace

void enable_direct_construction(PyObject* cls) {
    if (!gate_open || Py_TYPE(cls) != &PyType_Type) return;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE) || type->tp_vectorcall != nullptr ||
        type->tp_new != PyBaseObject_Type.tp_new || type->tp_init == nullptr ||
        type->tp_init == PyBaseObject_Type.tp_init) {
        return;
    }
    if (init_name == nullptr) {
        init_name = PyUnicode_InternFromString("__init__");
        if (init_name == nullptr) {
            PyErr_Clear();  // the class simply keeps the ordinary call
            return;
        }
    }
    Construction* c = find(cls);
    if (c == nullptr) c = find(nullptr);
    if (c == nullptr) return;
    PyObject* old = c->init;
    *c = Construction{type, type->tp_init, 0, nullptr};
    Py_XDECREF(old);
    type->tp_vectorcall = construct;
}

#else

void enable_direct_construction(PyObject*) {}

#endif

}  // namespace frame::host
