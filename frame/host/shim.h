/* The shims, defined in shim.c: the interpreter's functions and inline
 * steps that only its internal headers declare, which C++ cannot include,
 * wrapped in plain C functions for the C++ side of the fence.
 */
#ifndef KORVANE_FRAME_HOST_SHIM_H
#define KORVANE_FRAME_HOST_SHIM_H

#include "frame/host/features.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the value of the existing entry at `hint` of the combined
 * dictionary `dict`, whose key is `name` itself, by `value`, as the
 * interpreter's own store into an existing key does (a new version tag, the
 * collector told of a value it must now see); returns 1, or 0 without doing
 * anything when the entry does not qualify or the dictionary is watched
 * (whose watchers only the interpreter can tell). May run code when the old
 * value is released, after the store. Always 0 for a build without a row. */
int shim_dict_replace(PyObject* dict, Py_ssize_t hint, PyObject* name, PyObject* value);

/* The interpreter's own recursion check of a C call, as
 * Py_EnterRecursiveCall makes it, with the thread state looked up once for
 * the call's end as well. Returns the thread state to give to
 * shim_leave_call, or null with RecursionError set (the depth then
 * unchanged). */
PyThreadState* shim_enter_call(const char* where);
/* The end of that call (Py_LeaveRecursiveCall), on the same thread. */
void shim_leave_call(PyThreadState* tstate);

/* The number of parameters that the code object `code` of a Python
 * function stores, when it does nothing but store each parameter after the
 * first, in order, as the attribute of the same name on the first, and
 * return None:
 *     def __init__(self, a, b):
 *         self.a = a
 *         self.b = b
 * read from its instructions; 0 when it does anything else, or stores more
 * than SHIM_MAX_STORED parameters (whose loads, in pairs, fit a nibble
 * each). Leaves no exception set. Always 0 for a build without a row. */
#define SHIM_MAX_STORED 8
int shim_storing_count(PyObject* code);

/* Whether `frames` nested Python frames of the `n` code objects `codes` may
 * go unrun, their effect made directly by the caller: running Python code
 * now is watched by nobody (no frame evaluator installed, and no tool of
 * sys.monitoring with an event set for all code or for any of `codes`: the
 * profiler and the tracer of the sys module are such tools), and the thread
 * has room for that many more Python calls, so that running them would not
 * have raised RecursionError. Always 0 for a build without a row. */
int shim_frames_skippable(PyObject* const* codes, int n, int frames);

#if HOST_INTERNAL_CALLS
/* For HOST_INTERNAL_CALLS, where the interpreter declares these only in its
 * internal headers: _PyDict_SetItem_KnownHash and _PyObject_MakeTpCall. */
int shim_dict_set_known_hash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t hash);
PyObject* shim_make_tp_call(PyObject* callable, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames);
#endif

#if HOST_FRAME_ENTRY
/* shim_enter_function_N, for N from 1 to SHIM_MAX_ARGS, calls the Python
 * function `function` with the N positional arguments `args` (borrowed),
 * entering its frame directly when the function takes exactly those
 * arguments and nothing else stands in the way, and returns the call's
 * result. Otherwise it does nothing and returns SHIM_NOT_ENTERED, for the
 * caller to make the public call. */
#define SHIM_MAX_ARGS 8
#define SHIM_ENTER_FUNCTIONS(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8)
#define SHIM_DECLARE_ENTER_FUNCTION(N) \
    PyObject* shim_enter_function_##N(PyObject* function, PyObject* const* args);
SHIM_ENTER_FUNCTIONS(SHIM_DECLARE_ENTER_FUNCTION)
#undef SHIM_DECLARE_ENTER_FUNCTION
/* What no call returns: the address of a tag of the shims' own. */
extern char shim_not_entered_tag;
#ifndef __cplusplus
#define SHIM_NOT_ENTERED ((PyObject*)(void*)&shim_not_entered_tag)
#endif
/* Learns the vector call that the interpreter gives the functions it makes,
 * which shim_enter_function_N requires of the function it enters; called once
 * where the gate is decided. Leaves no exception set (failing, it leaves the
 * frames to the public call). */
void shim_learn_function_call(void);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_FRAME_HOST_SHIM_H */
