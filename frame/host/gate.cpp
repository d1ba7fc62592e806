// The gate's state and its decision (see gate.hpp).

#include "frame/host/gate.hpp"

#include "frame/host/pin.h"
#include "frame/host/shim.h"

namespace frame::host {

bool gate_open = false;

void decide_gate() {
    gate_open = HOST_ROW != 0 && (Py_Version >> 16) == (PY_VERSION_HEX >> 16) &&
                pin_agrees_with_host() == 1;
#if HOST_FRAME_ENTRY
    if (gate_open) shim_learn_function_call();
#endif
}

}  // namespace frame::host
