// Module definition, create step and exec step.
//
// The host loads a module library, calls its PyInit_ function (frame::init),
// then the create step and, after registering the new module object, the exec
// step. The exec step's prologue makes the module's tables, the body runs, and
// the epilogue either leaves the module initialised for the rest of the
// process or fails the import with one "init" traceback entry.

#include "frame/frame.hpp"
#include "frame/host/gate.hpp"

#include <cstdio>

namespace frame {

State state;

namespace {

PyObject* module_create(PyObject* spec, PyModuleDef* /* unused */);
int module_exec(PyObject* module);

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(&module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyMethodDef module_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    nullptr,  // m_name: the short name, filled in by init()
    nullptr,  // m_doc: the module has no docstring
    0,        // m_size: all state is process-wide
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

// Copies spec.<attr> into the module dictionary under `key`. A missing
// attribute is skipped; so is None when `skip_none` is set.
int copy_spec_attr(PyObject* spec, PyObject* dict, const char* attr, const char* key,
                   bool skip_none) {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, attr));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    if (skip_none && value.get() == Py_None) return 0;
    return PyDict_SetItemString(dict, key, value.get());
}

PyObject* module_create(PyObject* spec, PyModuleDef*) {
    // One interpreter per process: the first one that creates the module owns
    // the process-wide state for good.
    std::int64_t current =
        PyInterpreterState_GetID(PyThreadState_GetInterpreter(PyThreadState_Get()));
    if (current == -1) return nullptr;
    if (state.main_interpreter == -1) {
        state.main_interpreter = current;
    } else if (state.main_interpreter != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    // Importing again after the module was removed from sys.modules gives
    // back the initialised module; its exec step then does nothing.
    if (state.module != nullptr) return Py_NewRef(state.module);

    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    PyObject* dict = PyModule_GetDict(module.get());  // borrowed
    if (copy_spec_attr(spec, dict, "loader", "__loader__", false) < 0 ||
        copy_spec_attr(spec, dict, "origin", "__file__", false) < 0 ||
        copy_spec_attr(spec, dict, "parent", "__package__", false) < 0 ||
        copy_spec_attr(spec, dict, "submodule_search_locations", "__path__", true) < 0) {
        return nullptr;
    }
    return module.release();
}

// Warns when the running interpreter is not the minor version that the
// library was built for; micro version and release level do not matter.
int check_version() {
    const unsigned long running = Py_Version;
    constexpr unsigned long built = static_cast<unsigned long>(PY_VERSION_HEX) & 0xFFFF0000UL;
    if (running - built <= 0xFFFFUL) return 0;
    char message[200];
    PyOS_snprintf(message, sizeof message,
                  "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                  PY_MAJOR_VERSION, PY_MINOR_VERSION, state.full_name, "does not match",
                  static_cast<int>(running >> 24), static_cast<int>((running >> 16) & 0xFF));
    return PyErr_WarnEx(nullptr, message, 1);
}

// Whether some method has a parameter that defaults to None, so that the
// prologue makes the tuple (None,) of its defaults.
bool needs_none_tuple(const ModuleTable& table) {
    for (std::size_t i = 0; i < table.methods.count; ++i) {
        const Method& method = *table.methods.records[i];
        if (method.nrequired < method.nparams) return true;
    }
    return false;
}

// The line that the "init" traceback entry reports for a failure of the
// frame's own steps around the body: the module's first line.
constexpr int kFrameLine = 1;

// From making the function-object type ready to the module's code records.
int prologue() {
    const ModuleTable& table = *state.table;
    if (ready_function_type() < 0) return -1;

    // Register under the full name when the file was loaded under another
    // one; an existing entry is never replaced.
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (PyDict_GetItemString(modules, state.full_name) == nullptr) {
        if (PyDict_SetItemString(modules, state.full_name, state.module) < 0) return -1;
        state.registered = true;
    }
    if (needs_none_tuple(table)) {
        PyObject* none_tuple = PyTuple_Pack(1, Py_None);
        if (none_tuple == nullptr) return -1;
        Py_XSETREF(state.none_tuple, none_tuple);
    }
    return make_code_records(table);
}

// `__test__ = {}`.
int epilogue() {
    Ref test = Ref::steal(PyDict_New());
    if (!test) return -1;
    return store_global(string(Name::dunder_test), test.get());
}

// Runs one top-level statement; a failure leaves its line in
// `state.failed_line`: that of the innermost step that failed, or else the
// statement's own.
int run_statement(const Statement& statement) {
    state.failed_line = 0;
    if (statement.run() == 0) return 0;
    if (state.failed_line == 0) state.failed_line = statement.line;
    return -1;
}

// The prologue, the module's statements and the epilogue: failures here
// carry the "init" traceback entry at `state.failed_line`.
int run_module(const ModuleTable& table) {
    if (run_statement({kFrameLine, prologue}) < 0) return -1;
    for (std::size_t i = 0; i < table.nstatements; ++i) {
        if (run_statement(table.body[i]) < 0) return -1;
    }
    return run_statement({kFrameLine, epilogue});
}

// The prologue's tables up to the integer 0. Failures here add no traceback
// entry: the string table the entry needs may not exist yet.
int make_tables(const ModuleTable& table, PyObject* module) {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    Py_XSETREF(state.dict, Py_NewRef(dict));

    PyObject* builtins = PyImport_AddModule("builtins");  // borrowed
    if (builtins == nullptr) return -1;
    Py_XSETREF(state.builtins, Py_NewRef(builtins));
    if (PyObject_SetAttrString(module, "__builtins__", builtins) < 0) return -1;

    if (check_version() < 0) return -1;
    if (host::decide_gate() < 0) return -1;

    PyObject* empty_tuple = PyTuple_New(0);
    if (empty_tuple == nullptr) return -1;
    Py_XSETREF(state.empty_tuple, empty_tuple);
    PyObject* empty_bytes = PyBytes_FromStringAndSize("", 0);
    if (empty_bytes == nullptr) return -1;
    Py_XSETREF(state.empty_bytes, empty_bytes);
    PyObject* empty_str = PyUnicode_FromStringAndSize("", 0);
    if (empty_str == nullptr) return -1;
    Py_XSETREF(state.empty_str, empty_str);

    if (make_strings(table) < 0) return -1;

    PyObject* zero = PyLong_FromLong(0);
    if (zero == nullptr) return -1;
    Py_XSETREF(state.int_zero, zero);
    return 0;
}

// Takes out the sys.modules entry that this initialisation added under the
// full name, if it is still this module: a failed module must not be found
// there by a later import, as the import system ensures for the name it
// loaded the library under. The pending exception is kept.
void unregister() {
    if (!state.registered) return;
    state.registered = false;
    // Registered after the string table was made, so the full name is there.
    PyObject* exc = PyErr_GetRaisedException();
    PyObject* modules = PyImport_GetModuleDict();              // borrowed
    PyObject* name = string(Name::full_name);                  // borrowed
    PyObject* entry = PyDict_GetItemWithError(modules, name);  // borrowed
    if (entry == state.module && PyDict_DelItem(modules, name) < 0) PyErr_Clear();
    PyErr_Clear();
    PyErr_SetRaisedException(exc);
}

int module_exec(PyObject* module) {
    const ModuleTable& table = *state.table;
    if (state.module != nullptr) {
        if (state.module == module) return 0;  // initialised, or initialising
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     table.short_name);
        return -1;
    }
    state.module = Py_NewRef(module);
    state.registered = false;

    bool tables_made = make_tables(table, module) == 0;
    if (tables_made && run_module(table) == 0) return 0;

    if (tables_made) add_traceback(state.init_name, state.failed_line);
    unregister();
    Py_CLEAR(state.module);
    return -1;
}

}  // namespace

int step(int line, int result) {
    if (result < 0 && state.failed_line == 0) state.failed_line = line;
    return result;
}

Ref step(int line, Ref result) {
    if (!result && state.failed_line == 0) state.failed_line = line;
    return result;
}

void join_into(char* out, std::size_t size, std::initializer_list<const char*> pieces) {
    char* const end = out + size - 1;  // room for the NUL
    for (const char* piece : pieces) {
        while (*piece != '\0' && out < end)
            *out++ = *piece++;
    }
    *out = '\0';
}

PyObject* init(const ModuleTable& table) {
    state.table = &table;
    join_into(state.full_name, sizeof state.full_name, {"korvane.", table.short_name});
    join_into(state.path, sizeof state.path, {"korvane/", table.short_name});
    join_into(state.init_name, sizeof state.init_name, {"init ", state.full_name});
    for (std::size_t i = 0; i < table.methods.count; ++i) {
        const Method& method = *table.methods.records[i];
        join_into(state.traceback_names[i], sizeof state.traceback_names[i],
                  {state.full_name, ".", method.class_name, ".", method.name});
    }
    module_def.m_name = table.short_name;
    return PyModuleDef_Init(&module_def);
}

}  // namespace frame
