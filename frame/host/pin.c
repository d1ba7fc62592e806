/* The pins: the mirror in mirror.h checked against the interpreter's own
 * definitions, for the interpreter this file is built against, feature by
 * feature (see features.h).
 *
 * Built with Py_BUILD_CORE_MODULE, this file sees CPython's internal headers
 * that C++ cannot include. Every offset, size and constant that the mirror
 * assumes is asserted here at compile time; what cannot be asserted that way
 * (the tagging of the managed-dictionary word, the insertion-order bytes and
 * the tuple hash cache, which inline functions or the interpreter's own code
 * handle) is compared at run time on scratch memory, by
 * pin_agrees_with_host(), before the gate opens. Where object.__new__ ends in
 * a step the interpreter does not export (HOST_VALUES_STEP), that step is
 * compared with the first instance that object.__new__ itself makes, by
 * pin_values_step_agrees(), before the mirror makes any.
 *
 * The calls that need the internal headers are in shim.c.
 */
#define Py_BUILD_CORE_MODULE 1
#include "frame/host/pin.h"

#include "frame/host/mirror.h"

#if HOST_UNKNOWN
#pragma message(                                                      \
    "korvane: no row in frame/host/features.h for this interpreter: " \
    "every shortcut is compiled out, and the modules take the public API alone")
#endif

#if HOST_ROW

/* The interpreter's internal headers are not written for -Wextra. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "internal/pycore_dict.h"
#include "internal/pycore_gc.h"
#include "internal/pycore_object.h"
#pragma GCC diagnostic pop

#include <stddef.h>

#define PIN(what) _Static_assert(what, #what)

PIN(sizeof(mirror_keys_head) == offsetof(PyDictKeysObject, dk_indices));
PIN(offsetof(mirror_keys_head, refcnt) == offsetof(PyDictKeysObject, dk_refcnt));
PIN(offsetof(mirror_keys_head, log2_size) == offsetof(PyDictKeysObject, dk_log2_size));
PIN(offsetof(mirror_keys_head, log2_index_bytes) ==
    offsetof(PyDictKeysObject, dk_log2_index_bytes));
PIN(offsetof(mirror_keys_head, kind) == offsetof(PyDictKeysObject, dk_kind));
PIN(offsetof(mirror_keys_head, version) == offsetof(PyDictKeysObject, dk_version));
PIN(offsetof(mirror_keys_head, usable) == offsetof(PyDictKeysObject, dk_usable));
PIN(offsetof(mirror_keys_head, nentries) == offsetof(PyDictKeysObject, dk_nentries));
PIN(MIRROR_KEYS_GENERAL == DICT_KEYS_GENERAL);
PIN(DICT_KEYS_UNICODE != MIRROR_KEYS_GENERAL && DICT_KEYS_SPLIT != MIRROR_KEYS_GENERAL);

PIN(sizeof(mirror_str_entry) == sizeof(PyDictUnicodeEntry));
PIN(offsetof(mirror_str_entry, key) == offsetof(PyDictUnicodeEntry, me_key));
PIN(offsetof(mirror_str_entry, value) == offsetof(PyDictUnicodeEntry, me_value));

PIN(sizeof(mirror_entry) == sizeof(PyDictKeyEntry));
PIN(offsetof(mirror_entry, hash) == offsetof(PyDictKeyEntry, me_hash));
PIN(offsetof(mirror_entry, key) == offsetof(PyDictKeyEntry, me_key));
PIN(offsetof(mirror_entry, value) == offsetof(PyDictKeyEntry, me_value));

#if HOST_INLINE_VALUES

PIN(sizeof(PyManagedDictPointer) == sizeof(uintptr_t));
PIN(MANAGED_DICT_OFFSET == -MIRROR_MANAGED_DICT_WORDS * (Py_ssize_t)sizeof(void*));
PIN(offsetof(PyDictValues, capacity) == offsetof(mirror_values_head, capacity));
PIN(offsetof(PyDictValues, size) == offsetof(mirror_values_head, size));
PIN(offsetof(PyDictValues, embedded) == offsetof(mirror_values_head, embedded));
PIN(offsetof(PyDictValues, valid) == offsetof(mirror_values_head, valid));
PIN(offsetof(PyDictValues, values) == MIRROR_VALUES_OFFSET);
PIN(SHARED_KEYS_MAX_SIZE <= 255);

/* What the interpreter's inline functions compute, compared with the
 * mirror's on scratch memory. */
static int values_agree(void) {
    /* The inline values follow the head of an object whose class keeps them
     * there, and the dictionary pointer is in front of it. */
    static PyTypeObject inline_type;
    inline_type.tp_flags = Py_TPFLAGS_MANAGED_DICT | Py_TPFLAGS_INLINE_VALUES;
    inline_type.tp_basicsize = sizeof(PyObject);
    static struct {
        uintptr_t before[MIRROR_MANAGED_DICT_WORDS];
        PyObject object;
        union {
            PyDictValues values;
            uint8_t bytes[sizeof(PyDictValues) + 8 * sizeof(PyObject*)];
        } after;
    } scratch;
    scratch.object.ob_type = &inline_type;
    if ((void*)_PyObject_ManagedDictPointer(&scratch.object) != (void*)&scratch.before[0]) {
        return 0;
    }
    PyDictValues* theirs = _PyObject_InlineValues(&scratch.object);
    if ((void*)theirs != (void*)&scratch.after) return 0;
    theirs->capacity = 4;
    theirs->size = 0;
    theirs->valid = 1;
    if (mirror_values_of(&scratch.object) != theirs->values) return 0;
    theirs->valid = 0;
    if (mirror_values_of(&scratch.object) != NULL) return 0;
    theirs->valid = 1;
    scratch.before[0] = 0;
    if (mirror_dict_of(&scratch.object) != NULL || !mirror_values_writable(&scratch.object)) {
        return 0;
    }

    /* The insertion order: the same slots filled in the same order, once by
     * the interpreter's function and once by the mirror's. */
    static const Py_ssize_t order[] = {2, 0, 3};
    static const int16_t order16[] = {2, 0, 3};
    union {
        PyDictValues values;
        uint8_t bytes[sizeof(PyDictValues) + 8 * sizeof(PyObject*)];
    } ours, batch;
    memcpy(&ours, &scratch.after, sizeof ours);
    memcpy(&batch, &scratch.after, sizeof batch);
    if (mirror_values_filled(theirs->values) != 0) return 0;
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
        _PyDictValues_AddToInsertionOrder(theirs, order[i]);
        mirror_note_filled(ours.values.values, order[i]);
        if (mirror_values_filled(theirs->values) != i + 1) return 0;
    }
    mirror_note_filled_all(batch.values.values, order16, sizeof order16 / sizeof order16[0]);
    return memcmp(&scratch.after, &ours, sizeof ours) == 0 &&
           memcmp(&scratch.after, &batch, sizeof batch) == 0;
}

#endif /* HOST_INLINE_VALUES */

#if HOST_TAGGED_VALUES

PIN(sizeof(PyDictOrValues) == sizeof(uintptr_t));
PIN(MANAGED_WEAKREF_OFFSET == -(MIRROR_MANAGED_DICT_WORDS + 1) * (Py_ssize_t)sizeof(void*));
PIN(offsetof(PyDictValues, values) == 0);
/* A slot number is kept in one byte of the insertion order. */
PIN(SHARED_KEYS_MAX_SIZE <= 255);

static int values_agree(void) {
    /* Where the word is: in front of an object whose class has a managed
     * dictionary. */
    static PyTypeObject managed_type;
    managed_type.tp_flags = Py_TPFLAGS_MANAGED_DICT;
    static struct {
        uintptr_t before[MIRROR_MANAGED_DICT_WORDS];
        PyObject object;
    } scratch_object;
    scratch_object.object.ob_type = &managed_type;
    if ((void*)_PyObject_DictOrValuesPointer(&scratch_object.object) !=
        (void*)&scratch_object.before[0]) {
        return 0;
    }

    /* The tagged word: a values pointer as the interpreter stores it, and a
     * dictionary pointer. */
    static PyObject* scratch_values[4];
    PyDictOrValues tagged;
    tagged.values = (char*)scratch_values - 1;
    if (!_PyDictOrValues_IsValues(tagged)) return 0;
    if (mirror_values_of_word((uintptr_t)tagged.values) !=
        _PyDictOrValues_GetValues(tagged)->values) {
        return 0;
    }
    static PyDictObject scratch_dict;
    PyDictOrValues plain;
    plain.dict = (PyObject*)&scratch_dict;
    if (_PyDictOrValues_IsValues(plain) || mirror_values_of_word((uintptr_t)plain.dict) != NULL) {
        return 0;
    }

    /* The insertion-order bytes: fill the same slots in the same order on two
     * scratch arrays, one by the interpreter's function, one by the mirror's. */
    enum { slots = 4, prefix = 1 + slots + 1 };
    union {
        PyObject* align;
        uint8_t bytes[prefix + slots * sizeof(PyObject*) + sizeof(PyObject*)];
    } theirs, ours, batch;
    memset(&theirs, 0, sizeof theirs);
    memset(&ours, 0, sizeof ours);
    memset(&batch, 0, sizeof batch);
    /* The prefix ends on a pointer boundary, as the interpreter lays it out. */
    size_t start = (prefix + sizeof(PyObject*) - 1) / sizeof(PyObject*) * sizeof(PyObject*);
    theirs.bytes[start - 1] = ours.bytes[start - 1] = batch.bytes[start - 1] = (uint8_t)start;
    PyDictValues* their_values = (PyDictValues*)(theirs.bytes + start);
    PyObject** our_values = (PyObject**)(ours.bytes + start);
    static const Py_ssize_t order[] = {2, 0, 3};
    static const int16_t order16[] = {2, 0, 3};
    if (mirror_values_filled(their_values->values) != 0) return 0;
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
        _PyDictValues_AddToInsertionOrder(their_values, order[i]);
        mirror_note_filled(our_values, order[i]);
        if (mirror_values_filled(their_values->values) != i + 1) return 0;
    }
    mirror_note_filled_all((PyObject**)(batch.bytes + start), order16,
                           sizeof order16 / sizeof order16[0]);
    return memcmp(theirs.bytes, ours.bytes, start) == 0 &&
           memcmp(theirs.bytes, batch.bytes, start) == 0;
}

#endif /* HOST_TAGGED_VALUES */

#if HOST_VALUES_STEP
/* What object.__new__ gave `obj`, against what mirror_init_values would
 * have given it (see there). */
int pin_values_step_agrees(PyObject* obj, Py_ssize_t usable_before, Py_ssize_t nentries_before) {
    PyTypeObject* type = Py_TYPE(obj);
    if (!(type->tp_flags & Py_TPFLAGS_MANAGED_DICT)) return 0;
    PyDictKeysObject* keys = ((PyHeapTypeObject*)type)->ht_cached_keys;
    Py_ssize_t usable = usable_before > 1 ? usable_before - 1 : usable_before;
    if (keys == NULL || keys->dk_usable != usable || keys->dk_nentries != nentries_before) {
        return 0;
    }
    PyDictOrValues dorv = *_PyObject_DictOrValuesPointer(obj);
    if (!_PyDictOrValues_IsValues(dorv)) return 0;
    PyDictValues* values = _PyDictOrValues_GetValues(dorv);
    size_t size = (size_t)(nentries_before + usable);
    const uint8_t* bytes = (const uint8_t*)values;
    if (bytes[-1] != mirror_values_prefix(size) || bytes[-2] != 0) return 0;
    for (size_t i = 0; i < size; ++i) {
        if (values->values[i] != NULL) return 0;
    }
    /* The word tagged as the mirror tags it. */
    return (uintptr_t)dorv.values == (uintptr_t)values->values - 1 &&
           mirror_values_of(obj) == values->values;
}
#endif /* HOST_VALUES_STEP */

#if HOST_TUPLE_HASH
/* A tuple caches its hash in ob_hash, -1 until it is computed; a tuple whose
 * items are replaced in place must have it reset (KeptTuple::put in
 * result_tuple.hpp), after which the hash is computed afresh. */
static int tuple_hash_agrees(void) {
    PyObject* one = PyLong_FromLong(1);
    if (one == NULL) return -1;
    PyObject* tuple = PyTuple_Pack(2, one, one);
    Py_DECREF(one);
    if (tuple == NULL) return -1;
    PyTupleObject* t = (PyTupleObject*)tuple;
    int agrees = t->ob_hash == -1;
    Py_hash_t hash = PyObject_Hash(tuple);
    agrees = agrees && hash != -1 && t->ob_hash == hash;
    PyObject* two = PyLong_FromLong(2);
    if (two == NULL) {
        Py_DECREF(tuple);
        return -1;
    }
    PyObject* old = PyTuple_GET_ITEM(tuple, 0);
    PyTuple_SET_ITEM(tuple, 0, two);
    Py_DECREF(old);
    t->ob_hash = -1;
    PyObject* fresh = PyTuple_Pack(2, two, PyTuple_GET_ITEM(tuple, 1));
    if (fresh == NULL) {
        Py_DECREF(tuple);
        return -1;
    }
    agrees = agrees && PyObject_Hash(tuple) == PyObject_Hash(fresh) && !PyErr_Occurred();
    Py_DECREF(fresh);
    Py_DECREF(tuple);
    return agrees;
}
#else
static int tuple_hash_agrees(void) {
    return 1;
}
#endif

PIN(sizeof(PyGC_Head) == MIRROR_GC_HEAD_WORDS * sizeof(void*));
PIN(offsetof(PyGC_Head, _gc_next) == 0);

/* Whether the mirror reads the collector's tracking as the interpreter's
 * inline function does, on a head of scratch memory. */
static int gc_head_agrees(void) {
    static struct {
        PyGC_Head head;
        PyObject object;
    } scratch;
    PyObject* op = &scratch.object;
    if ((void*)_Py_AS_GC(op) != (void*)&scratch.head) return 0;
    scratch.head._gc_next = 0;
    if (_PyObject_GC_IS_TRACKED(op) || mirror_gc_tracked(op)) return 0;
    scratch.head._gc_next = (uintptr_t)&scratch.head;
    return _PyObject_GC_IS_TRACKED(op) && mirror_gc_tracked(op);
}

int pin_agrees_with_host(void) {
    if (!gc_head_agrees()) return 0;
    int tuples = tuple_hash_agrees();
    if (tuples < 0) {
        PyErr_Clear(); /* out of memory: the shortcuts simply stay off */
        return 0;
    }
    return tuples && values_agree();
}

#else

/* No mirror for this interpreter: the shortcuts that need it stay off. */
int pin_agrees_with_host(void) {
    return 0;
}

#endif
