/* The shims: plain C functions through which the C++ side reaches what the
 * interpreter declares only in its internal headers (functions it does not
 * export in its public headers, and inline steps of its own), for the
 * interpreter this file is built against. Built with Py_BUILD_CORE_MODULE, as
 * pin.c is. A build without a row has only the stubs at the end, which the
 * C++ side never reaches with the gate closed.
 */
#define Py_BUILD_CORE_MODULE 1
#include "frame/host/shim.h"

#if HOST_ROW

/* The interpreter's internal headers are not written for -Wextra. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "internal/pycore_call.h"
#include "internal/pycore_ceval.h"
#include "internal/pycore_dict.h"
#include "internal/pycore_interp.h"
#include "internal/pycore_object.h"
#include "internal/pycore_opcode_utils.h"
#include "opcode.h"
#if HOST_FRAME_ENTRY
#include "internal/pycore_code.h"
#if HOST_STACK_REFS
#include "internal/pycore_interpframe.h"
#else
#include "internal/pycore_frame.h"
#endif
#include "internal/pycore_pystate.h"
#endif
#pragma GCC diagnostic pop

/* The calling thread's state (_PyThreadState_GET), through a function that
 * every interpreter exports: where the internal header reads the
 * thread-local variable itself, a module reaches it only through the
 * dynamic loader's lookup of the interpreter's thread-local block, which
 * costs more; and a library built for one version still loads into a later
 * one, whose gate it keeps closed. */
static inline PyThreadState* current_thread(void) {
    return PyThreadState_Get();
}

#if HOST_INTERNAL_CALLS
/* The interpreter's functions that it declares only in its internal headers,
 * for the C++ side. */
int shim_dict_set_known_hash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t hash) {
    return _PyDict_SetItem_KnownHash(dict, key, value, hash);
}

PyObject* shim_make_tp_call(PyObject* callable, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    return _PyObject_MakeTpCall(current_thread(), callable, args, nargs, kwnames);
}
#endif /* HOST_INTERNAL_CALLS */

/* The store into an existing key of a combined dictionary, as the
 * interpreter makes it: the dictionary tracked once it holds what the
 * collector must see, a new version tag, the old value released last. A
 * watched dictionary is left alone: only the interpreter can tell its
 * watchers. */
#if HOST_WATCHER_TAG
/* No version to replace: the tag says only which watchers the dictionary has. */
#define WATCHER_WORD(mp) ((mp)->_ma_watcher_tag)
#define WATCHER_BITS DICT_WATCHER_MASK
#elif defined(DICT_WATCHER_AND_MODIFICATION_MASK)
/* The version keeps the watcher bits and the count of watched changes. */
#define WATCHER_WORD(mp) ((mp)->ma_version_tag)
#define WATCHER_BITS DICT_WATCHER_MASK
#define NEXT_VERSION_TAG(mp)                        \
    (DICT_NEXT_VERSION(_PyInterpreterState_GET()) | \
     ((mp)->ma_version_tag & DICT_WATCHER_AND_MODIFICATION_MASK))
#else /* the watcher bits are the low bits of the version */
#define WATCHER_WORD(mp) ((mp)->ma_version_tag)
#define WATCHER_BITS DICT_VERSION_MASK
#define NEXT_VERSION_TAG(mp) DICT_NEXT_VERSION(_PyInterpreterState_GET())
#endif

int shim_dict_replace(PyObject* dict, Py_ssize_t hint, PyObject* name, PyObject* value) {
    PyDictObject* mp = (PyDictObject*)dict;
    if (mp->ma_values != NULL || (WATCHER_WORD(mp) & WATCHER_BITS) != 0) return 0;
    PyDictKeysObject* keys = mp->ma_keys;
    if (hint < 0 || hint >= keys->dk_nentries) return 0;
    PyObject** slot;
    if (DK_IS_UNICODE(keys)) {
        PyDictUnicodeEntry* ep = &DK_UNICODE_ENTRIES(keys)[hint];
        if (ep->me_key != name) return 0;
        slot = &ep->me_value;
    } else {
        PyDictKeyEntry* ep = &DK_ENTRIES(keys)[hint];
        if (ep->me_key != name) return 0;
        slot = &ep->me_value;
    }
    PyObject* old = *slot;
    if (old == NULL) return 0;
    if (old == value) return 1; /* the interpreter changes nothing either */
#if HOST_DICT_VERSION
    uint64_t version = NEXT_VERSION_TAG(mp);
#endif
    *slot = Py_NewRef(value);
    if (!_PyObject_GC_IS_TRACKED(mp) && _PyObject_GC_MAY_BE_TRACKED(value)) {
        _PyObject_GC_TRACK(mp);
    }
#if HOST_DICT_VERSION
    mp->ma_version_tag = version;
#endif
    Py_DECREF(old);
    return 1;
}

/* Py_EnterRecursiveCall and Py_LeaveRecursiveCall are these two inline
 * functions around a lookup of the thread state each; a call into the
 * modules looks it up once. The thread state belongs to the calling thread,
 * which holds the GIL for the whole call, so it is alive at the end. */
PyThreadState* shim_enter_call(const char* where) {
    PyThreadState* tstate = current_thread();
    return _Py_EnterRecursiveCallTstate(tstate, where) ? NULL : tstate;
}

void shim_leave_call(PyThreadState* tstate) {
    _Py_LeaveRecursiveCallTstate(tstate);
}

/* The instructions of a storing __init__, read from the code as the
 * interpreter gives it out (PyCode_GetCode: without its specialisations and
 * instrumentation, every inline cache a CACHE unit of its own). Each
 * instruction accepted is one whose effect is plain: loads of parameters
 * (alone or in pairs, borrowed or not), the store of an attribute, None
 * loaded or returned. Anything else refuses the code. */
enum { NONE_VALUE = -1 };

int shim_storing_count(PyObject* code) {
    PyCodeObject* co = (PyCodeObject*)code;
    const int argc = co->co_argcount;
    const int refused = CO_VARARGS | CO_VARKEYWORDS | CO_GENERATOR | CO_COROUTINE |
                        CO_ASYNC_GENERATOR | CO_ITERABLE_COROUTINE;
    if (argc < 2 || argc > SHIM_MAX_STORED + 1 || co->co_posonlyargcount != 0 ||
        co->co_kwonlyargcount != 0 || (co->co_flags & refused) != 0 ||
        !(co->co_flags & CO_OPTIMIZED) || co->co_nlocalsplus != argc || co->co_ncellvars != 0 ||
        co->co_nfreevars != 0 || !PyBytes_Check(co->co_exceptiontable) ||
        PyBytes_GET_SIZE(co->co_exceptiontable) != 0) {
        return 0;
    }
    PyObject* varnames = PyCode_GetVarnames(co);
    PyObject* bytes = varnames != NULL ? PyCode_GetCode(co) : NULL;
    if (bytes == NULL) {
        Py_XDECREF(varnames);
        PyErr_Clear();
        return 0;
    }
    const unsigned char* units = (const unsigned char*)PyBytes_AS_STRING(bytes);
    const Py_ssize_t size = PyBytes_GET_SIZE(bytes);
    PyObject* names = co->co_names;
    PyObject* consts = co->co_consts;
    int stack[2];
    int depth = 0;
    int next = 1; /* the parameter whose store comes next */
    int returned = 0;
    int ok = 1;
#define PUSH(v) (depth < 2 ? (stack[depth++] = (v), 1) : 0)
    for (Py_ssize_t i = 0; ok && i + 1 < size; i += 2) {
        const int op = units[i], arg = units[i + 1];
        if (op == CACHE) continue;
        if (returned) {
            ok = 0;
            break;
        }
        switch (op) {
            case NOP:
            case RESUME:
                ok = depth == 0;
                break;
            case LOAD_FAST:
#ifdef LOAD_FAST_BORROW
            case LOAD_FAST_BORROW:
#endif
                ok = arg < argc && PUSH(arg);
                break;
#ifdef LOAD_FAST_LOAD_FAST
            case LOAD_FAST_LOAD_FAST:
#endif
#ifdef LOAD_FAST_BORROW_LOAD_FAST_BORROW
            case LOAD_FAST_BORROW_LOAD_FAST_BORROW:
#endif
#if defined(LOAD_FAST_LOAD_FAST) || defined(LOAD_FAST_BORROW_LOAD_FAST_BORROW)
                ok = (arg >> 4) < argc && (arg & 15) < argc && PUSH(arg >> 4) && PUSH(arg & 15);
                break;
#endif
            case STORE_ATTR: {
                /* owner.<names[arg]> = value, the owner on top */
                ok = depth == 2 && stack[1] == 0 && stack[0] == next && next < argc &&
                     arg < PyTuple_GET_SIZE(names);
                if (ok) {
                    PyObject* name = PyTuple_GET_ITEM(names, arg);
                    PyObject* param = PyTuple_GET_ITEM(varnames, next);
                    ok = name == param ||
                         (PyUnicode_CheckExact(name) && PyUnicode_CheckExact(param) &&
                          PyUnicode_Compare(name, param) == 0);
                }
                depth = 0;
                ++next;
                break;
            }
            case LOAD_CONST:
                ok = arg < PyTuple_GET_SIZE(consts) && PyTuple_GET_ITEM(consts, arg) == Py_None &&
                     PUSH(NONE_VALUE);
                break;
#if defined(LOAD_COMMON_CONSTANT) && defined(CONSTANT_NONE)
            case LOAD_COMMON_CONSTANT:
                ok = arg == CONSTANT_NONE && PUSH(NONE_VALUE);
                break;
#endif
#ifdef RETURN_CONST
            case RETURN_CONST:
                ok = depth == 0 && arg < PyTuple_GET_SIZE(consts) &&
                     PyTuple_GET_ITEM(consts, arg) == Py_None;
                returned = 1;
                break;
#endif
            case RETURN_VALUE:
                ok = depth == 1 && stack[0] == NONE_VALUE;
                returned = 1;
                break;
            default:
                ok = 0;
        }
    }
#undef PUSH
    Py_DECREF(bytes);
    Py_DECREF(varnames);
    return ok && returned && next == argc ? argc - 1 : 0;
}

/* Whether `frames` nested frames of the `n` code objects `codes` may go
 * unrun, their effect made directly: no frame evaluator is installed, no
 * tool of sys.monitoring (which the profiler and the tracer of the sys
 * module are, too) has an event set for all code or for any of `codes`, and
 * the thread has room for `frames` more Python calls, so that pushing them
 * would not have raised RecursionError (each Python frame takes one unit of
 * py_recursion_remaining as it starts, and raises once none is left). */
int shim_frames_skippable(PyObject* const* codes, int n, int frames) {
    PyThreadState* tstate = current_thread();
    PyInterpreterState* interp = tstate->interp;
    if (interp->eval_frame != NULL || tstate->py_recursion_remaining < frames) return 0;
    /* Each byte is the set of tools with that event: any bit set is a watcher. */
    uint8_t tools = 0;
    for (size_t e = 0; e < sizeof interp->monitors.tools; ++e)
        tools |= interp->monitors.tools[e];
    for (int i = 0; i < n; ++i) {
        const _PyCoMonitoringData* data = ((PyCodeObject*)codes[i])->_co_monitoring;
        if (data == NULL) continue;
        for (size_t e = 0; e < sizeof data->local_monitors.tools; ++e)
            tools |= data->local_monitors.tools[e];
    }
    return tools == 0;
}

#if HOST_FRAME_ENTRY
/* What the interpreter does for a Python function called from C
 * (_PyFunction_Vectorcall, _PyEval_Vector), less its general binding of the
 * arguments, which a call of exactly as many positional arguments as the
 * function has parameters does not need: the interpreter's own specialised
 * call of such a function from Python pushes its frame the same way. The
 * frame takes its own references to the function and the arguments, and the
 * evaluation loop releases them and pops the frame however the call ends;
 * it also checks the depth of Python and of C calls, as it does for every
 * call from C. Functions that bind in any other way, a frame evaluator
 * installed in the interpreter, a function whose vector call was replaced,
 * or a thread whose frame stack has no room left get the public call. */

/* The vector call that the interpreter gives every function it makes
 * (_PyFunction_Vectorcall, which not every interpreter exports), taken from
 * a function made for the purpose. Until then, and if that fails, a vector
 * call of no function at all, so that no function is entered. */
static PyObject* not_learnt(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
    (void)callable, (void)args, (void)nargsf, (void)kwnames;
    return NULL;
}
static vectorcallfunc function_call = not_learnt;

char shim_not_entered_tag;

void shim_learn_function_call(void) {
    if (function_call != not_learnt || PyErr_Occurred()) return;
    PyObject* globals = PyDict_New();
    PyCodeObject* code = globals != NULL ? PyCode_NewEmpty("", "", 1) : NULL;
    PyObject* probe = code != NULL ? PyFunction_New((PyObject*)code, globals) : NULL;
    if (probe != NULL && ((PyFunctionObject*)probe)->vectorcall != NULL)
        function_call = ((PyFunctionObject*)probe)->vectorcall;
    Py_XDECREF(probe);
    Py_XDECREF(code);
    Py_XDECREF(globals);
    /* Without it, every call is the public one. */
    PyErr_Clear();
}

/* The body of every shim_enter_function_N, inlined into each with its
 * number of arguments fixed, so that taking the references to them is
 * unrolled. */
static inline __attribute__((always_inline)) PyObject* enter_function(PyObject* function,
                                                                      PyObject* const* args,
                                                                      const int n) {
    PyFunctionObject* func = (PyFunctionObject*)function;
    PyCodeObject* code = (PyCodeObject*)func->func_code;
    PyThreadState* tstate = current_thread();
    if (func->vectorcall != function_call || code->co_argcount != n ||
        (code->co_flags & (CO_VARARGS | CO_VARKEYWORDS | CO_OPTIMIZED)) != CO_OPTIMIZED ||
        code->co_kwonlyargcount != 0 || tstate->interp->eval_frame != NULL ||
        !_PyThreadState_HasStackSpace(tstate, code->co_framesize)) {
        return SHIM_NOT_ENTERED;
    }
#if HOST_STACK_REFS
    _PyInterpreterFrame* frame =
        _PyFrame_PushUnchecked(tstate, PyStackRef_FromPyObjectNew(function), n, NULL);
#pragma GCC unroll 8 /* SHIM_MAX_ARGS */
    for (int i = 0; i < n; ++i)
        frame->localsplus[i] = PyStackRef_FromPyObjectNew(args[i]);
#else
    _PyInterpreterFrame* frame =
        _PyFrame_PushUnchecked(tstate, (PyFunctionObject*)Py_NewRef(function), n);
#pragma GCC unroll 8 /* SHIM_MAX_ARGS */
    for (int i = 0; i < n; ++i)
        frame->localsplus[i] = Py_NewRef(args[i]);
#endif
    return _PyEval_EvalFrame(tstate, frame, 0);
}

#define SHIM_ENTER_FUNCTION(N)                                                     \
    PyObject* shim_enter_function_##N(PyObject* function, PyObject* const* args) { \
        return enter_function(function, args, N);                                  \
    }
SHIM_ENTER_FUNCTIONS(SHIM_ENTER_FUNCTION)
#undef SHIM_ENTER_FUNCTION
#endif /* HOST_FRAME_ENTRY */

#else

int shim_dict_replace(PyObject* dict, Py_ssize_t hint, PyObject* name, PyObject* value) {
    (void)dict, (void)hint, (void)name, (void)value;
    return 0;
}

PyThreadState* shim_enter_call(const char* where) {
    (void)where;
    return NULL;
}

void shim_leave_call(PyThreadState* tstate) {
    (void)tstate;
}

int shim_storing_count(PyObject* code) {
    (void)code;
    return 0;
}

int shim_frames_skippable(PyObject* const* codes, int n, int frames) {
    (void)codes, (void)n, (void)frames;
    return 0;
}

#endif
