// The call machinery: the entry of every method (its recursion check, the
// references it takes, the binding of its arguments) and the host's method
// definitions made from a module's Method records. Part of frame.hpp, which
// includes it: include frame.hpp.
#pragma once

#include "frame/frame.hpp"
#include "frame/host/call_depth.hpp"

namespace frame {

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

// Whether some parameter of `method` has a type test.
constexpr bool has_type_test(const Method& method) {
    for (const Parameter& p : method.params) {
        if (p.exact_type != nullptr) return true;
    }
    return false;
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

// The general part of a method's entry (see method_entry): out of line, so
// that the quick and direct bodies in front of it are entered without the
// spills of the binding.
template <const Method& M>
[[gnu::noinline]] PyObject* method_call(PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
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
    if constexpr (M.direct != nullptr) {
        // Given by position, the omitted optional parameters taking their defaults.
        static_assert(!has_type_test(M), "a direct body takes its arguments untested");
        if (kwnames == nullptr && nargs >= static_cast<Py_ssize_t>(M.nrequired) &&
            nargs <= static_cast<Py_ssize_t>(M.nparams)) {
            bool taken = false;
            PyObject* done = M.direct(args, nargs, taken);
            if (taken) return done;
        }
    }
    return method_call<M>(args, nargs, kwnames);
}

// The `PyMethodDef` of a method entry (vector call with keyword names).
template <const Method& M>
PyMethodDef method_def() {
    static_assert(well_formed(M));
    return {M.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<M>)),
            METH_FASTCALL | METH_KEYWORDS, M.doc};
}

// The vector-call entry of a method's function objects: the method's entry,
// given the self slot (the function object itself), the vector, the count
// without PY_VECTORCALL_ARGUMENTS_OFFSET and the keyword names. One per
// method, so that the entry is called directly.
template <const Method& M>
PyObject* method_vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames) {
    PyObject* result = method_entry<M>(callable, args, PyVectorcall_NARGS(nargsf), kwnames);
    assert((result == nullptr) == (PyErr_Occurred() != nullptr));
    return result;
}

template <const Method&... Ms>
struct MethodList {
    static_assert(sizeof...(Ms) <= kMaxMethods);
    static constexpr const Method* records[] = {&Ms...};
    static inline PyMethodDef defs[] = {method_def<Ms>()...};
    static constexpr vectorcallfunc entries[] = {&method_vectorcall<Ms>...};
};

template <const Method&... Ms>
constexpr MethodSet methods() {
    return {MethodList<Ms...>::records, MethodList<Ms...>::defs, MethodList<Ms...>::entries,
            sizeof...(Ms)};
}

}  // namespace frame
