// Code records: one code object per method, made at initialisation and
// returned as the method's __code__. They carry what introspection needs (the
// parameters, the flags, the file, the name and the first line). Their
// instructions, their stack size and their location table are those of the
// running interpreter's own empty code object (PyCode_NewEmpty): a `RESUME`
// and then a raise, on the first line. So a function made from a record
// (`types.FunctionType(code, {})`, or one whose __code__ is replaced by it)
// raises when called, and debuggers, coverage tools and sys.monitoring can
// instrument the records like any other code object, whatever the
// interpreter's opcodes are.

#include "frame/frame.hpp"

#include <climits>

namespace frame {

namespace {

// What a record takes from the interpreter's empty code object of the same
// file, name and first line.
struct EmptyCode {
    Ref code;       // bytes: the instructions
    Ref linetable;  // bytes: the location table
    int stacksize = 0;
};

int empty_code(const Method& method, EmptyCode& out) {
    auto* empty =
        reinterpret_cast<PyObject*>(PyCode_NewEmpty(state.path, method.name, method.first_line));
    if (empty == nullptr) return -1;
    Ref held = Ref::steal(empty);
    out.code = Ref::steal(PyCode_GetCode(reinterpret_cast<PyCodeObject*>(empty)));
    if (!out.code) return -1;
    out.linetable = Ref::steal(PyObject_GetAttrString(empty, "co_linetable"));
    if (!out.linetable) return -1;
    Ref stacksize = Ref::steal(PyObject_GetAttrString(empty, "co_stacksize"));
    if (!stacksize) return -1;
    const long size = PyLong_AsLong(stacksize.get());
    if (size == -1 && PyErr_Occurred()) return -1;
    if (size < 0 || size > INT_MAX || !PyBytes_Check(out.code.get()) ||
        !PyBytes_Check(out.linetable.get())) {
        PyErr_SetString(PyExc_SystemError, "unexpected empty code object");
        return -1;
    }
    out.stacksize = static_cast<int>(size);
    return 0;
}

PyObject* make_code_record(const Method& method) {
    EmptyCode empty;
    if (empty_code(method, empty) < 0) return nullptr;
    Ref varnames = Ref::steal(PyTuple_New(method.nparams));
    if (!varnames) return nullptr;
    for (std::size_t i = 0; i < method.nparams; ++i) {
        PyTuple_SET_ITEM(varnames.get(), i, Py_NewRef(string(method.params[i].name)));
    }
    PyObject* name = method_name(method);  // borrowed
    return reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
        method.nparams,  // argument count, `self` included
        0,               // positional-only
        0,               // keyword-only
        method.nparams,  // local names: the parameters
        empty.stacksize, CO_OPTIMIZED | CO_NEWLOCALS, empty.code.get(), state.empty_tuple,
        state.empty_tuple, varnames.get(), state.empty_tuple, state.empty_tuple, string(Name::path),
        name, name, method.first_line, empty.linetable.get(), state.empty_bytes));
}

}  // namespace

int make_code_records(const ModuleTable& table) {
    if (state.codes == nullptr) {
        state.codes = static_cast<PyObject**>(PyMem_Calloc(table.methods.count, sizeof(PyObject*)));
        if (state.codes == nullptr) {
            PyErr_NoMemory();
            return -1;
        }
    }
    for (std::size_t i = 0; i < table.methods.count; ++i) {
        PyObject* record = make_code_record(*table.methods.records[i]);
        if (record == nullptr) return -1;
        Py_XSETREF(state.codes[i], record);
    }
    return 0;
}

}  // namespace frame
