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
//
// A Python __init__ that does nothing but store each of its parameters
// after the first as the attribute of the same name, in order, as the one
// that dataclasses makes for fields with plain defaults does:
//
//     def __init__(self, name, font=None):
//         self.name = name
//         self.font = font
//
// is not run at all when nothing could tell: the call's arguments are bound
// as the function would bind them, and the values are stored straight into
// the fresh instance's values array, in the same order (see StoringInit).
// Where the interpreter's own specialised call of such a class would push
// the __init__ frame itself (HOST_INLINED_INIT), the class is given an
// allocator of its own, the same allocation under another address, which
// that specialisation refuses, so that calls from Python come here.

#include "frame/host/construct.hpp"

#include "frame/frame.hpp"
#include "frame/host/pin.h"
#include "frame/host/shim.h"

namespace frame::host {

#if HOST_ROW

namespace {

// The most parameters, after the first, of an __init__ run directly.
constexpr std::size_t kMaxStored = SHIM_MAX_STORED;

// Where a class's instances keep what a storing __init__ (see the top of the
// file) stores, under the class version that the entry was filled under.
struct StoringInit {
    bool ready = false;      // the entry's __init__ stores, and the slots below hold
    std::uint8_t count = 0;  // parameters stored: all but the first
    std::int16_t slots[kMaxStored];
    // The class attributes of the names whose classes could still gain a
    // __set__ (borrowed: the class holds them while its version stays).
    std::uint8_t nshadows = 0;
    PyObject* shadows[kMaxStored];
};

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
    // The code object last judged as that of a storing __init__ (owned),
    // and its parameters' names, `self` first (owned, or null when it does
    // not store): a code object is judged once.
    PyObject* judged = nullptr;
    PyObject* names = nullptr;
    StoringInit stored;
};

Construction constructions[4];

// Whether a class whose __init__ is a Python function is made here. Where the
// interpreter's own specialised call of such a class pushes the __init__
// frame without a C call (HOST_INLINED_INIT), this way cannot match it, so
// there the class keeps the ordinary call (which is what it falls back to
// anyway), unless its __init__ stores and is not run at all.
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

// The allocator of a class whose storing __init__ is not run: the class's
// own, PyType_GenericAlloc, under an address of its own. The interpreter
// specialises the call of a class into its own allocation and __init__ frame
// only for a class whose allocator is PyType_GenericAlloc itself.
PyObject* allocate(PyTypeObject* type, Py_ssize_t nitems) {
    return PyType_GenericAlloc(type, nitems);
}

// Gives the class the allocator that keeps the interpreter's specialised
// call away while its storing __init__ is made here, and gives the
// original back once it is not.
void keep_specialised_call_away(PyTypeObject* type, bool away) {
    if (!HOST_INLINED_INIT) return;
    if (away && type->tp_alloc == PyType_GenericAlloc) {
        type->tp_alloc = allocate;
    } else if (!away && type->tp_alloc == allocate) {
        type->tp_alloc = PyType_GenericAlloc;
    }
}

// The names of `code`'s parameters, `self` first, when it is the code of a
// storing __init__ (see the top of the file; its instructions are read by
// shim_storing_count); or null. Leaves no exception set.
Ref storing_names(PyObject* code) {
    const int count = shim_storing_count(code);
    if (count <= 0) return Ref();
    Ref names = Ref::steal(PyCode_GetVarnames(reinterpret_cast<PyCodeObject*>(code)));
    if (!names || PyTuple_GET_SIZE(names.get()) != count + 1) {
        PyErr_Clear();
        return Ref();
    }
    return names;
}

// Fills `c.stored` for the class as it is now, whose __init__ has code
// `c.judged` that stores: the slot of every stored name in the shared keys
// of its instances, which each must have, and the class attributes of those
// names, none of which may be a data descriptor. Runs no code (the class's
// lookups compare strs).
void fill_stored(Construction& c) {
    StoringInit next{};
    PyTypeObject* type = c.type;
    const bool fits = has_shared_keys(type) && type->tp_setattro == PyObject_GenericSetAttr &&
                      type->tp_finalize == nullptr && type->tp_del == nullptr &&
                      !(type->tp_flags & Py_TPFLAGS_IS_ABSTRACT)
#if HOST_INLINE_VALUES
                      && (type->tp_flags & Py_TPFLAGS_INLINE_VALUES)
#endif
        ;
    if (fits) {
        next.count = static_cast<std::uint8_t>(PyTuple_GET_SIZE(c.names) - 1);
        next.ready = true;
        mirror_keys_head* keys = shared_keys(type);
        for (std::uint8_t i = 0; i < next.count && next.ready; ++i) {
            PyObject* name = PyTuple_GET_ITEM(c.names, i + 1);
            next.slots[i] = slot_of(keys, name);
            PyObject* attr = _PyType_Lookup(type, name);  // borrowed
            if (next.slots[i] == kNone || (attr != nullptr && Py_TYPE(attr)->tp_descr_set)) {
                next.ready = false;
            } else if (attr != nullptr && !(Py_TYPE(attr)->tp_flags & Py_TPFLAGS_IMMUTABLETYPE)) {
                next.shadows[next.nshadows++] = attr;
            }
        }
    }
    c.stored = next;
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
    c.stored.ready = false;
    if (!PyUnstable_Type_AssignVersionTag(type)) return nullptr;
    PyObject* init = _PyType_Lookup(type, init_name);  // borrowed, referenced below
    // A Python function or one of ours: method descriptors, so type.__call__
    // passes the instance in front of the arguments, and never an inconsistent
    // result, so their vector call can be made directly.
    if (init == nullptr || (!PyFunction_Check(init) && Py_TYPE(init) != state.function_type) ||
        type->tp_version_tag == 0) {
        keep_specialised_call_away(type, false);
        return nullptr;
    }
    Ref held = Ref::borrow(init);
    const unsigned int version = type->tp_version_tag;
    // What is found is used only under the version it was found under: the
    // releases below may run code that changes the class.
    Ref released_code, released_names;
    if (PyFunction_Check(init)) {
        PyObject* code = PyFunction_GET_CODE(init);
        if (code != c.judged) {
            Ref names = storing_names(code);
            released_code = Ref::steal(std::exchange(c.judged, Py_NewRef(code)));
            released_names = Ref::steal(std::exchange(c.names, names.release()));
        }
        if (c.names != nullptr) fill_stored(c);
    }
    if (PyFunction_Check(init) && !kPythonInit && !c.stored.ready) {
        keep_specialised_call_away(type, false);
        return nullptr;
    }
    keep_specialised_call_away(type, c.stored.ready);
    PyObject* old = c.init;
    c.init = held.release();
    c.method = self_only_method(init);
    c.version = version;
    Py_XDECREF(old);  // last, with the judged ones: this may run code
    released_code = Ref();
    released_names = Ref();
    if (c.version == type->tp_version_tag) return c.init;
    c.stored.ready = false;
    return nullptr;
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

// Binds a call's arguments to the parameters of a storing __init__ as the
// function would bind them: true with the value of every stored parameter
// in `out` (borrowed), or false when the binding would fail or takes more
// than comparing names by identity, for the real call to bind them (or to
// raise its own error). Runs no code.
[[gnu::always_inline]] inline bool bind_stored(const Construction& c, PyObject* const* args,
                                               std::size_t nargs, PyObject* kwnames,
                                               PyObject** out) {
    const std::size_t count = c.stored.count;
    if (nargs > count) return false;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = i < nargs ? args[i] : nullptr;
    if (kwnames != nullptr) {
        const std::size_t nkw = static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames));
        for (std::size_t k = 0; k < nkw; ++k) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
            std::size_t i = 0;
            while (i < count && PyTuple_GET_ITEM(c.names, i + 1) != keyword)
                ++i;
            if (i == count || out[i] != nullptr) return false;
            out[i] = args[nargs + k];
        }
    }
    // The defaults are the function's as they are now; they belong to the
    // last parameters, `self` counted.
    PyObject* defaults = reinterpret_cast<PyFunctionObject*>(c.init)->func_defaults;
    const Py_ssize_t ndefaults = defaults != nullptr ? PyTuple_GET_SIZE(defaults) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (out[i] != nullptr) continue;
        const Py_ssize_t d =
            static_cast<Py_ssize_t>(i + 1) - static_cast<Py_ssize_t>(count + 1) + ndefaults;
        if (d < 0) return false;
        out[i] = PyTuple_GET_ITEM(defaults, d);
    }
    return true;
}

// The call of a class whose storing __init__ holds under the version of
// the entry `c`, which the caller has checked: the fresh instance with every
// parameter stored, or null with an exception set, or `not_made` for the
// caller to call the __init__ itself (with nothing done).
char not_made_tag;
PyObject* const not_made = reinterpret_cast<PyObject*>(&not_made_tag);

[[gnu::always_inline]] inline PyObject* make_stored(Construction& c, PyTypeObject* type,
                                                    PyObject* const* args, std::size_t nargsf,
                                                    PyObject* kwnames) {
    PyObject* code = PyFunction_GET_CODE(c.init);
    PyObject* values[kMaxStored];
    if (code != c.judged || type->tp_setattro != PyObject_GenericSetAttr ||
        !bind_stored(c, args, PyVectorcall_NARGS(nargsf), kwnames, values)) {
        return not_made;
    }
    for (std::uint8_t k = 0; k < c.stored.nshadows; ++k) {
        if (Py_TYPE(c.stored.shadows[k])->tp_descr_set != nullptr) return not_made;
    }
    if (!shim_frames_skippable(&code, 1, 1)) return not_made;
    // Read first: making the instance runs no code, but the entry is not
    // looked at again.
    const StoringInit stored = c.stored;
    PyObject* self = new_instance(type);
    if (self == nullptr) return nullptr;
    PyObject** slots = mirror_values_of(self);
    if (slots == nullptr || !mirror_values_writable(self) || mirror_values_filled(slots) != 0) {
        // Not as every instance of the class starts: the __init__ stores.
        Ref held = Ref::borrow(c.init);
        PyObject* stack[1 + kMaxStored];
        stack[0] = self;
        for (std::uint8_t i = 0; i < stored.count; ++i)
            stack[i + 1] = values[i];
        return initialised(self, PyObject_Vectorcall(held.get(), stack, 1 + stored.count, nullptr));
    }
    // Distinct names have distinct slots, all empty in a fresh instance.
    for (std::uint8_t i = 0; i < stored.count; ++i)
        slots[stored.slots[i]] = Py_NewRef(values[i]);
    mirror_note_filled_all(slots, stored.slots, stored.count);
    return self;
}

// The call of a class once its current __init__, `found` (borrowed from
// the entry `c`, or null when the class does not qualify), is known and no
// storing __init__ has made the instance. Out of line, so that the common
// calls are entered without the spills of this one.
[[gnu::noinline]] PyObject* call_init(Construction* c, PyObject* found, PyObject* cls,
                                      PyObject* const* args, std::size_t nargsf,
                                      PyObject* kwnames) {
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

// Every call that `construct` does not make itself: the class's __init__
// found anew when its version changed, then made as call_init makes it.
[[gnu::noinline]] PyObject* construct_general(PyObject* cls, PyObject* const* args,
                                              std::size_t nargsf, PyObject* kwnames) {
    Construction* c = find(cls);
    PyObject* found = c != nullptr ? current_init(*c) : nullptr;
    if (found != nullptr && c->stored.ready) {
        PyObject* made =
            make_stored(*c, reinterpret_cast<PyTypeObject*>(cls), args, nargsf, kwnames);
        if (made != not_made) return made;
    }
    return call_init(c, found, cls, args, nargsf, kwnames);
}

// The call of a class whose storing __init__ holds under the version of
// its entry `c`, out of line so that Coordinate()'s short entry keeps no
// spills of its own. A call that the storing __init__ declines calls it,
// the entry's __init__ being current under that version.
[[gnu::noinline]] PyObject* construct_stored(Construction& c, PyObject* cls, PyObject* const* args,
                                             std::size_t nargsf, PyObject* kwnames) {
    PyObject* made = make_stored(c, reinterpret_cast<PyTypeObject*>(cls), args, nargsf, kwnames);
    return made != not_made ? made : call_init(&c, c.init, cls, args, nargsf, kwnames);
}

// The class's vector call. Two common calls are made here, of a class whose
// remembered __init__ still qualifies under the version it was found under:
// the call without arguments when that __init__ is one of ours that takes
// `self` alone (Coordinate()), whose record is static, and the call of a
// class whose __init__ stores. The caller holds the class for the call (and
// the instance holds it once made). The class's metaclass was type when it
// was enabled, and a class whose metaclass is type cannot be given another.
// Everything else is construct_general's.
PyObject* construct(PyObject* cls, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (Construction* c = find(cls);
        c != nullptr && c->version != 0 && type->tp_version_tag == c->version &&
        type->tp_new == PyBaseObject_Type.tp_new && type->tp_init == c->init_slot) {
        if (c->method != nullptr && PyVectorcall_NARGS(nargsf) == 0 && kwnames == nullptr) {
            // Read first: the entry is not looked at again.
            const Method& method = *c->method;
            PyObject* self = new_instance(type);
            if (self == nullptr) return nullptr;
            return initialised(self, call_self_only(method, self));
        }
        if (c->stored.ready) return construct_stored(*c, cls, args, nargsf, kwnames);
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
    const Construction old = *c;
    *c = Construction{};
    c->type = type;
    c->init_slot = type->tp_init;
    Py_XDECREF(old.init);
    Py_XDECREF(old.judged);
    Py_XDECREF(old.names);
    type->tp_vectorcall = construct;
}

#else

void enable_direct_construction(PyObject*) {}

#endif

}  // namespace frame::host
