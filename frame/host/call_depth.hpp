// The recursion check of a call into the modules: Py_EnterRecursiveCall and
// Py_LeaveRecursiveCall, or the interpreter's own inline check through a shim
// that looks the thread state up once.
#pragma once

#include "frame/host/gate.hpp"
#include "frame/host/shim.h"

namespace frame::host {

// Py_EnterRecursiveCall(where) at the start of a call into the modules and
// Py_LeaveRecursiveCall() at its end. With the gate open, the interpreter's
// own inline check is made through shim.c (shim_enter_call), which looks
// the thread state up once for both ends instead of once for each.
class CallDepth {
  public:
    // False, with RecursionError set, when the call is too deep; the call
    // must then not be made, and nothing is to be undone.
    [[nodiscard]] bool enter(const char* where) {
#if HOST_ROW
        if (gate_open) {
            tstate_ = shim_enter_call(where);
            return tstate_ != nullptr;
        }
#endif
        return Py_EnterRecursiveCall(where) == 0;
    }
    // After a successful `enter`, on the same thread.
    void leave() {
#if HOST_ROW
        if (tstate_ != nullptr) {
            shim_leave_call(tstate_);
            return;
        }
#endif
        Py_LeaveRecursiveCall();
    }

  private:
    PyThreadState* tstate_ = nullptr;  // null: the public calls were used
};

}  // namespace frame::host
