// The gate: whether this process takes the shortcuts.
//
// The shortcuts are compiled in when the interpreter built against has a row
// in features.h (HOST_ROW is not 0), which KORVANE_SHORTCUTS, the CMake
// switch, can refuse. At run time they are taken only while the gate is
// open: the exec step calls `decide_gate`, which opens it when the running
// interpreter is the minor version built against and the run-time pins
// (pin.c) agree with it. With the gate closed, or no row, every operation of
// the fence takes the public API.
#pragma once

#include "frame/host/features.h"

namespace frame::host {

// Whether the shortcuts are taken; written only by `decide_gate`.
extern bool gate_open;

// Opens the gate when the build has a row, the running interpreter is the
// minor version built against, and the mirror agrees with it; an open gate
// has the caches emptied when the interpreter begins to exit. Returns 0, or
// -1 with an exception set (the gate then closed) when that cannot be
// arranged.
int decide_gate();

}  // namespace frame::host
