// Direct construction (construct.cpp): calls of a class that make and
// initialise the instance without type.__call__'s tuple and dictionary.
#pragma once

#include "frame/host/gate.hpp"

namespace frame::host {

// Lets calls of `cls` make and initialise the instance directly, as
// type.__call__ would: object.__new__, then the class's __init__ with the
// caller's arguments as they are, without packing them into a tuple and a
// dictionary. A class that does not qualify, or a closed gate, leaves the
// class alone.
void enable_direct_construction(PyObject* cls);

}  // namespace frame::host
