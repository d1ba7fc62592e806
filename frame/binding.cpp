// Argument binding of the methods' vector-call wrappers.
//
// 1. Without keywords the positional count alone decides: too few or too many
//    is the count error, otherwise the arguments are taken in order and the
//    remaining parameters take their defaults.
// 2. With keywords, too many positionals is reported first; then each keyword
//    is matched in order, the unbound optional parameters take their defaults,
//    and the first unbound required parameter is reported with the number of
//    parameters in front of it as the number given.
// 3. Parameters with an exact-type annotation are tested last; that failure is
//    the only one that adds no traceback entry of the method's own.
//
// Defaults come from the module's constants, not from the function object's
// `__defaults__`, so reassigning that attribute changes what introspection
// reports but not what calls receive.

#include "frame/frame.hpp"
#include "frame/host/dict.hpp"

#include <cstring>

namespace frame {

namespace {

[[gnu::noinline, gnu::cold]] void count_error(const Method& m, Py_ssize_t given) {
    const bool exact = m.nrequired == m.nparams;
    const char* how = exact ? "exactly" : given < m.nrequired ? "at least" : "at most";
    Py_ssize_t stated = (exact || given < m.nrequired) ? m.nrequired : m.nparams;
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 m.name, how, stated, stated == 1 ? "" : "s", given);
}

[[gnu::noinline, gnu::cold]] void multiple_values_error(const Method& m, PyObject* keyword) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", m.name,
                 keyword);
}

[[gnu::noinline, gnu::cold]] void unexpected_keyword_error(const Method& m, PyObject* keyword) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", m.name, keyword);
}

// Equality of two exact strs whose hashes are known: hash, length, width,
// then the characters.
bool same_text(PyObject* a, PyObject* b) {
    if (host::str_hash(a) != host::str_hash(b)) return false;
    Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    if (length != PyUnicode_GET_LENGTH(b)) return false;
    int kind = PyUnicode_KIND(a);
    if (kind != PyUnicode_KIND(b)) return false;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                       static_cast<std::size_t>(length) * kind) == 0;
}

// Index of the parameter in [from, to) equal to `keyword`: -1 for none, -2 on
// an error of the host's comparison.
Py_ssize_t find_equal(const Method& m, PyObject* keyword, bool exact_str, Py_ssize_t from,
                      Py_ssize_t to) {
    for (Py_ssize_t i = from; i < to; ++i) {
        PyObject* name = string(m.params[i].name);
        if (exact_str) {
            if (same_text(name, keyword)) return i;
            continue;
        }
        int equal = PyObject_RichCompareBool(name, keyword, Py_EQ);
        if (equal < 0) return -2;
        if (equal > 0) return i;
    }
    return -1;
}

// The parameter that `keyword` names, searched from `first` (the positional
// count) on; -1 with an exception set when it names none there.
Py_ssize_t match_keyword(const Method& m, PyObject* keyword, Py_ssize_t first) {
    const Py_ssize_t n = m.nparams;
    // Keywords written in source are interned, so they are normally the
    // parameter name object itself.
    for (Py_ssize_t i = first; i < n; ++i) {
        if (string(m.params[i].name) == keyword) return i;
    }
    const bool exact_str = PyUnicode_CheckExact(keyword);
    if (!exact_str && !PyUnicode_Check(keyword)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", m.name);
        return -1;
    }
    if (exact_str && host::str_hash(keyword) == -1) return -1;

    Py_ssize_t found = find_equal(m, keyword, exact_str, first, n);
    if (found >= 0 || found == -2) return found == -2 ? -1 : found;
    found = find_equal(m, keyword, exact_str, 0, first);
    if (found == -2) return -1;
    if (found >= 0) {
        multiple_values_error(m, keyword);
    } else {
        unexpected_keyword_error(m, keyword);
    }
    return -1;
}

void fill_defaults(const Method& m, PyObject** values) {
    if (m.nrequired == m.nparams) return;
    PyObject* defaults = state.none_tuple;
    assert(defaults != nullptr && PyTuple_GET_SIZE(defaults) == m.nparams - m.nrequired);
    for (std::size_t i = m.nrequired; i < m.nparams; ++i) {
        if (values[i] == nullptr) values[i] = PyTuple_GET_ITEM(defaults, i - m.nrequired);
    }
}

// Steps 1 and 2 for at most `m.nparams` positional arguments (more are
// refused by the caller first): fills `values` or sets the binding's exception.
int bind_arguments(const Method& m, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** values) {
    assert(nargs <= static_cast<Py_ssize_t>(m.nparams));
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nkw == 0) {
        if (nargs < m.nrequired) {
            count_error(m, nargs);
            return -1;
        }
        for (Py_ssize_t i = 0; i < nargs; ++i)
            values[i] = args[i];
        fill_defaults(m, values);
        return 0;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i)
        values[i] = args[i];
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t index = match_keyword(m, keyword, nargs);
        if (index < 0) return -1;
        // Keyword names given twice can only come from C callers.
        if (values[index] != nullptr) {
            multiple_values_error(m, keyword);
            return -1;
        }
        values[index] = args[nargs + k];
    }
    fill_defaults(m, values);
    for (Py_ssize_t i = nargs; i < m.nrequired; ++i) {
        if (values[i] == nullptr) {
            count_error(m, i);
            return -1;
        }
    }
    return 0;
}

[[gnu::noinline, gnu::cold]] void type_error(const Method& m, std::size_t index,
                                             PyTypeObject* expected, PyObject* value) {
    PyErr_Format(
        PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
        PyUnicode_AsUTF8(string(m.params[index].name)), expected->tp_name, Py_TYPE(value)->tp_name);
    if (!PyType_IsSubtype(Py_TYPE(value), expected)) return;
    // A subclass of the expected type: say why it is refused.
    PyObject* exc = PyErr_GetRaisedException();
    PyObject* args[] = {exc, string(Name::exact_type_note)};
    PyObject* result = PyObject_VectorcallMethod(string(Name::add_note), args, 2, nullptr);
    if (result == nullptr) PyErr_Clear();
    Py_XDECREF(result);
    PyErr_SetRaisedException(exc);
}

// The references a call holds on its arguments: the caller's positional and
// keyword values and the keyword names, taken before binding starts.
class HeldArguments {
  public:
    HeldArguments(PyObject* const* args, Py_ssize_t count, PyObject* kwnames)
        : count_(count), kwnames_(Py_XNewRef(kwnames)) {
        items_ = count <= static_cast<Py_ssize_t>(std::size(small_))
                     ? small_
                     : static_cast<PyObject**>(PyMem_Malloc(count * sizeof(PyObject*)));
        if (items_ == nullptr) return;
        for (Py_ssize_t i = 0; i < count; ++i)
            items_[i] = Py_NewRef(args[i]);
    }
    HeldArguments(const HeldArguments&) = delete;
    HeldArguments& operator=(const HeldArguments&) = delete;
    ~HeldArguments() {
        if (items_ != nullptr) {
            for (Py_ssize_t i = 0; i < count_; ++i)
                Py_DECREF(items_[i]);
            if (items_ != small_) PyMem_Free(items_);
        }
        Py_XDECREF(kwnames_);
    }
    // Null when the copy could not be allocated.
    PyObject* const* items() const { return items_; }

  private:
    // Held in place up to twice as many arguments as a method can have
    // parameters, so that ordinary calls, and most wrong ones, allocate
    // nothing; more are held in an allocated array.
    static constexpr std::size_t kHeldInPlace = kMaxParams * 2;
    PyObject* small_[kHeldInPlace];
    PyObject** items_;
    Py_ssize_t count_;
    PyObject* kwnames_;
};

}  // namespace

PyObject* fail(const Method& method, int line) {
    add_traceback(state.traceback_names[method_index(method)], line);
    return nullptr;
}

PyObject* bind_and_call(const Method& m, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    // Too many positional arguments fail before anything is looked at, and
    // need nothing held.
    if (nargs > static_cast<Py_ssize_t>(m.nparams)) {
        count_error(m, nargs);
        return fail(m, m.first_line);
    }
    HeldArguments held(args, nargs + nkw, kwnames);
    if (held.items() == nullptr) {
        PyErr_NoMemory();
        return fail(m, m.first_line);
    }
    // Borrowed from `held`, or the module's default constants.
    PyObject* values[kMaxParams] = {};
    if (bind_arguments(m, held.items(), nargs, kwnames, values) < 0) {
        return fail(m, m.first_line);
    }
    for (std::size_t i = 0; i < m.nparams; ++i) {
        PyTypeObject* expected = m.params[i].exact_type;
        if (expected != nullptr && Py_TYPE(values[i]) != expected) {
            type_error(m, i, expected, values[i]);
            return nullptr;
        }
    }
    return m.body(values);
}

}  // namespace frame
