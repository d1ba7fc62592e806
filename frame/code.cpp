// Code records: one code object per method, made at initialisation and
// returned as the method's __code__. They carry what introspection needs (the
// parameters, the flags, the file, the name and the first line); their
// instructions are never executed.

#include "frame/frame.hpp"

namespace frame {

namespace {

using host::kInstructions;
using host::kLocationTable;

PyObject* make_code_record(const Method& method, PyObject* linetable, PyObject* code) {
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
        0,               // stack size
        CO_OPTIMIZED | CO_NEWLOCALS, code, state.empty_tuple, state.empty_tuple, varnames.get(),
        state.empty_tuple, state.empty_tuple, string(Name::path), name, name, method.first_line,
        linetable, state.empty_bytes));
}

}  // namespace

int make_code_records(const ModuleTable& table) {
    Ref linetable = Ref::steal(PyBytes_FromStringAndSize(kLocationTable, sizeof kLocationTable));
    if (!linetable) return -1;
    Ref code = Ref::steal(PyBytes_FromStringAndSize(kInstructions, sizeof kInstructions));
    if (!code) return -1;

    if (state.codes == nullptr) {
        state.codes = static_cast<PyObject**>(PyMem_Calloc(table.methods.count, sizeof(PyObject*)));
        if (state.codes == nullptr) {
            PyErr_NoMemory();
            return -1;
        }
    }
    for (std::size_t i = 0; i < table.methods.count; ++i) {
        PyObject* record = make_code_record(*table.methods.records[i], linetable.get(), code.get());
        if (record == nullptr) return -1;
        Py_XSETREF(state.codes[i], record);
    }
    return 0;
}

}  // namespace frame
