// The remembered texts of enumeration members: what format(member, "")
// gave for a member of a class that renders its members with the enum
// module's own Enum.__format__ and Enum.__str__. Those two compute the text
// from the class's name and the member's _name_ alone, so the text stays
// the same for as long as nothing that they read or call has changed:
//
// - the member's class and its metaclass, each at the version it had (any
//   store into either class, or into a class it derives from, gives a new
//   one), so that __format__, __str__, __class__ and _name_ are looked up
//   as they were, and __name__ is the class's own;
// - the class's name and the member's _name_, the same exact strs;
// - the code of both functions, and the name `str` that __format__ calls,
//   which its module does not define and its builtins bind to str itself;
// - nobody watching: no frame evaluator, and no tool of sys.monitoring (the
//   profiler and the tracer among them) with an event set, for all code or
//   for these two functions, since running them is what a watcher sees.
//
// A remembered text is only used where all of that still holds; any other
// value, or a member for which it does not, is formatted by the call.
#pragma once

#include "frame/host/features.h"

namespace frame::host {

// The text remembered for `value` (borrowed, held by the memory until it is
// forgotten), or null. Runs no code of the value's.
PyObject* remembered_member_text(PyObject* value);

// After format(value, "") gave `text`: remembers it, when `value` is a
// member that qualifies (see above). May fail only to remember.
void remember_member_text(PyObject* value, PyObject* text);

// Empties the memory, releasing what it held (see forget_remembered).
void forget_member_texts();

}  // namespace frame::host
