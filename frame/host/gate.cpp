// The gate's state and its decision (see gate.hpp).

#include "frame/host/gate.hpp"

#include "frame/host/attributes.hpp"
#include "frame/host/pin.h"
#include "frame/host/shim.h"
#include "frame/ref.hpp"

namespace frame::host {

bool gate_open = false;

namespace {

PyObject* forget_entry(PyObject* /* module */, PyObject* /* unused */) {
    forget_remembered();
    Py_RETURN_NONE;
}

PyMethodDef forget_def = {"forget_remembered", &forget_entry, METH_NOARGS, nullptr};

bool forget_registered = false;

// Has the interpreter run forget_remembered when it begins to exit, with the
// other exit functions (atexit), while every module is still whole; once
// for the library.
int register_forget() {
    if (forget_registered) return 0;
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return -1;
    Ref function = Ref::steal(PyCFunction_New(&forget_def, nullptr));
    if (!function) return -1;
    Ref done = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", function.get()));
    if (!done) return -1;
    forget_registered = true;
    return 0;
}

}  // namespace

int decide_gate() {
    gate_open = HOST_ROW != 0 && (Py_Version >> 16) == (PY_VERSION_HEX >> 16) &&
                pin_agrees_with_host() == 1;
    if (!gate_open) return 0;
#if HOST_FRAME_ENTRY
    shim_learn_function_call();
#endif
    // Only an open gate lets the caches take references.
    if (register_forget() < 0) {
        gate_open = false;
        return -1;
    }
    return 0;
}

}  // namespace frame::host
