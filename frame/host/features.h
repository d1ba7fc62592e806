/* What the interpreter built against offers the shortcuts: one row per
 * interpreter that the fence knows, decided once from its version.
 *
 * Every shortcut asks for the features it relies on, never for a version
 * number. An interpreter without a row (a later version, a free-threaded
 * build) has no features, and neither has a build with KORVANE_SHORTCUTS
 * off: the fence then compiles every shortcut out and each operation takes
 * the public API alone. Adding an interpreter is one row here, its mirror in
 * mirror.h where its layout differs, and its pins in pin.c.
 *
 * The features, each 1 where the row names it and 0 elsewhere:
 *
 * HOST_ROW             The row the build took, as the minor version it names
 *                      (0x030D), or 0: no row, every shortcut compiled out.
 *                      With a row, the mirror describes the interpreter's
 *                      dictionary keys and entries, the word in front of an
 *                      instance with a managed dictionary, and the hash of a
 *                      str, and pin.c pins them. Every shortcut needs it.
 * HOST_TAGGED_VALUES   The managed-dictionary word holds either the
 *                      instance's dictionary or, tagged in its low bit, the
 *                      address of its values array (PyDictOrValues).
 * HOST_INLINE_VALUES   The values follow the object's head, behind a
 *                      PyDictValues head that says whether they are in use;
 *                      the word holds the dictionary or null
 *                      (PyManagedDictPointer).
 * HOST_VALUES_STEP     object.__new__ ends in a step that the interpreter
 *                      does not export, which gives a fresh instance its
 *                      values array; the mirror makes it (mirror_init_values).
 * HOST_DICT_VERSION    Every dictionary carries a version tag that each
 *                      change to it replaces (ma_version_tag).
 * HOST_WATCHER_TAG     The word of a dictionary that says which watchers it
 *                      has carries no version (_ma_watcher_tag).
 * HOST_TUPLE_HASH      Tuples cache their hash (PyTupleObject::ob_hash).
 * HOST_INTERNAL_CALLS  _PyDict_SetItem_KnownHash and _PyObject_MakeTpCall are
 *                      declared only in the internal headers: shim.c calls
 *                      them for the C++ side.
 * HOST_INLINED_INIT    The interpreter's own specialised call of a class
 *                      whose __init__ is a Python function enters that
 *                      function's frame without a C call.
 * HOST_FRAME_ENTRY     A Python function's frame is pushed and filled by
 *                      inline steps of the internal headers and run by the
 *                      exported _PyEval_EvalFrameDefault: shim.c enters the
 *                      frame of a function called with exactly its
 *                      positional parameters, as the interpreter's own
 *                      specialised call from Python does.
 * HOST_STACK_REFS      A frame holds its locals as stack references
 *                      (_PyStackRef, internal/pycore_interpframe.h), not as
 *                      object pointers (internal/pycore_frame.h).
 */
#ifndef KORVANE_FRAME_HOST_FEATURES_H
#define KORVANE_FRAME_HOST_FEATURES_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

/* The switch, CMake's option of the same name: 0 compiles every shortcut out. */
#ifndef KORVANE_SHORTCUTS
#define KORVANE_SHORTCUTS 1
#endif

#define HOST_MINOR (PY_VERSION_HEX >> 16)

#if !KORVANE_SHORTCUTS || defined(Py_GIL_DISABLED)
/* No shortcuts: asked for, or an interpreter without the GIL, whose objects
 * other threads change while they are read. */
#define HOST_ROW 0

#elif HOST_MINOR == 0x030C /* row 3.12 */
#define HOST_ROW 0x030C
#define HOST_TAGGED_VALUES 1
#define HOST_VALUES_STEP 1
#define HOST_DICT_VERSION 1
#define HOST_FRAME_ENTRY 1

#elif HOST_MINOR == 0x030D /* row 3.13 */
#define HOST_ROW 0x030D
#define HOST_INLINE_VALUES 1
#define HOST_DICT_VERSION 1
#define HOST_INTERNAL_CALLS 1
#define HOST_INLINED_INIT 1
#define HOST_FRAME_ENTRY 1

#elif HOST_MINOR == 0x030E /* row 3.14 */
#define HOST_ROW 0x030E
#define HOST_INLINE_VALUES 1
#define HOST_WATCHER_TAG 1
#define HOST_TUPLE_HASH 1
#define HOST_INTERNAL_CALLS 1
#define HOST_INLINED_INIT 1
#define HOST_FRAME_ENTRY 1
#define HOST_STACK_REFS 1

#elif HOST_MINOR == 0x030F /* row 3.15 */
#define HOST_ROW 0x030F
#define HOST_INLINE_VALUES 1
#define HOST_WATCHER_TAG 1
#define HOST_TUPLE_HASH 1
#define HOST_INTERNAL_CALLS 1
#define HOST_INLINED_INIT 1
#define HOST_FRAME_ENTRY 1
#define HOST_STACK_REFS 1

#else /* an interpreter the fence does not know */
#define HOST_ROW 0
#define HOST_UNKNOWN 1
#endif

#ifndef HOST_TAGGED_VALUES
#define HOST_TAGGED_VALUES 0
#endif
#ifndef HOST_INLINE_VALUES
#define HOST_INLINE_VALUES 0
#endif
#ifndef HOST_VALUES_STEP
#define HOST_VALUES_STEP 0
#endif
#ifndef HOST_DICT_VERSION
#define HOST_DICT_VERSION 0
#endif
#ifndef HOST_WATCHER_TAG
#define HOST_WATCHER_TAG 0
#endif
#ifndef HOST_TUPLE_HASH
#define HOST_TUPLE_HASH 0
#endif
#ifndef HOST_INTERNAL_CALLS
#define HOST_INTERNAL_CALLS 0
#endif
#ifndef HOST_INLINED_INIT
#define HOST_INLINED_INIT 0
#endif
#ifndef HOST_FRAME_ENTRY
#define HOST_FRAME_ENTRY 0
#endif
#ifndef HOST_STACK_REFS
#define HOST_STACK_REFS 0
#endif
#ifndef HOST_UNKNOWN
#define HOST_UNKNOWN 0
#endif

/* A row describes its instances' values one way or the other. */
#if HOST_ROW && HOST_TAGGED_VALUES == HOST_INLINE_VALUES
#error "a row of features.h must name exactly one of HOST_TAGGED_VALUES and HOST_INLINE_VALUES"
#endif
#if HOST_ROW && HOST_DICT_VERSION == HOST_WATCHER_TAG
#error "a row of features.h must name exactly one of HOST_DICT_VERSION and HOST_WATCHER_TAG"
#endif

#endif /* KORVANE_FRAME_HOST_FEATURES_H */
