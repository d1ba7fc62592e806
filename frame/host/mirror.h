/* The few pieces of CPython's private object layout that the shortcuts read
 * and write, mirrored field for field for every interpreter that has a row in
 * features.h (default builds, with the global interpreter lock); each part
 * says which feature it describes.
 *
 * The interpreter's own definitions (internal/pycore_dict.h and
 * internal/pycore_object.h) cannot be included from C++, so they are copied
 * here in plain C. pin.c, a C file built against those internal headers,
 * asserts at compile time that every offset, size and constant below is the
 * interpreter's own, and checks at run time that the helpers below compute
 * what the interpreter's inline functions compute; a build against another
 * layout fails to compile, and a mismatch found at run time turns the
 * shortcuts off.
 *
 * The feature headers of this folder include this file, and pin.c checks it.
 */
#ifndef KORVANE_FRAME_HOST_MIRROR_H
#define KORVANE_FRAME_HOST_MIRROR_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>
#include <string.h>

#include "frame/host/features.h"

/* Named for every interpreter, so that the caches can hold a pointer to it;
 * its fields are known only where there is a layout. */
typedef struct mirror_keys_head mirror_keys_head;

#if HOST_ROW

#if defined(__cplusplus) && defined(__GNUC__)
/* Written in C, so that pin.c can check it: its casts are C casts. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif

/* Head of a dictionary keys object (PyDictKeysObject). The hash index,
 * 2 ** log2_index_bytes bytes, follows it; then the entries. */
struct mirror_keys_head {
    Py_ssize_t refcnt;
    uint8_t log2_size;
    uint8_t log2_index_bytes;
    uint8_t kind; /* MIRROR_KEYS_GENERAL, or keys that are all str */
    uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t nentries;
};

/* The kind of keys whose entries carry their hashes; the other kinds hold
 * only str keys, as the entries below. */
#define MIRROR_KEYS_GENERAL 0

/* An entry of keys that are all str (PyDictUnicodeEntry); in a class's shared
 * keys the value is unused. */
typedef struct {
    PyObject* key;
    PyObject* value;
} mirror_str_entry;

/* An entry of general keys (PyDictKeyEntry). */
typedef struct {
    Py_hash_t hash;
    PyObject* key;
    PyObject* value;
} mirror_entry;

/* The word in front of an instance whose class has a managed dictionary,
 * this many pointers before the object. With HOST_TAGGED_VALUES
 * (PyDictOrValues) it holds either the instance dictionary or, with its low
 * bit set, the address of the instance's values array less one. With
 * HOST_INLINE_VALUES (PyManagedDictPointer) it holds the instance dictionary
 * or null; the values, when the class keeps them inline
 * (Py_TPFLAGS_INLINE_VALUES), follow the object's head in a PyDictValues,
 * which says whether they are still in use. */
#define MIRROR_MANAGED_DICT_WORDS 3

static inline mirror_str_entry* mirror_keys_entries(mirror_keys_head* keys) {
    char* index = (char*)keys + sizeof(mirror_keys_head);
    return (mirror_str_entry*)(index + ((size_t)1 << keys->log2_index_bytes));
}

static inline uintptr_t mirror_managed_word(PyObject* obj) {
    uintptr_t word;
    memcpy(&word, (char*)obj - MIRROR_MANAGED_DICT_WORDS * sizeof(void*), sizeof word);
    return word;
}

#if HOST_INLINE_VALUES

/* The head of PyDictValues, in front of the values themselves; the bytes of
 * the insertion order follow the `capacity` values. */
typedef struct {
    uint8_t capacity;
    uint8_t size; /* slots filled, in the order listed after the values */
    uint8_t embedded;
    uint8_t valid; /* 0 once the instance's dictionary has taken the values over */
} mirror_values_head;

/* Where the values start, after the head, aligned for pointers. */
#define MIRROR_VALUES_OFFSET sizeof(void*)

static inline mirror_values_head* mirror_inline_head(PyObject* obj) {
    return (mirror_values_head*)((char*)obj + sizeof(PyObject));
}

/* The values array in which `obj` keeps its attributes, or null. */
static inline PyObject** mirror_values_of(PyObject* obj) {
    if (!(Py_TYPE(obj)->tp_flags & Py_TPFLAGS_INLINE_VALUES)) return NULL;
    mirror_values_head* head = mirror_inline_head(obj);
    if (!head->valid) return NULL;
    return (PyObject**)((char*)head + MIRROR_VALUES_OFFSET);
}

/* The instance's own dictionary, or null. */
static inline PyObject* mirror_dict_of(PyObject* obj) {
    return (PyObject*)mirror_managed_word(obj);
}

/* Whether a store into `obj`'s values array may be made directly: no
 * dictionary shares them, whose watchers would have to be told. */
static inline int mirror_values_writable(PyObject* obj) {
    return mirror_managed_word(obj) == 0;
}

/* Records that the `n` slots `slots` of `values` have just been filled for
 * the first time, in this order: the head counts the slots filled, and the
 * bytes after the `capacity` values list them in the order they were filled. */
static inline void mirror_note_filled_all(PyObject** values, const int16_t* slots, size_t n) {
    mirror_values_head* head = (mirror_values_head*)((char*)values - MIRROR_VALUES_OFFSET);
    uint8_t* order = (uint8_t*)&values[head->capacity] + head->size;
    for (size_t i = 0; i < n; ++i)
        order[i] = (uint8_t)slots[i];
    head->size = (uint8_t)(head->size + n);
}

/* The number of slots of `values` that hold a value: every filled slot is
 * listed once in the insertion order, whose length the head counts. */
static inline size_t mirror_values_filled(PyObject** values) {
    return ((mirror_values_head*)((char*)values - MIRROR_VALUES_OFFSET))->size;
}

#else /* HOST_TAGGED_VALUES */

/* The values array that the managed-dictionary word `word` points at, or
 * null when it holds a dictionary. */
static inline PyObject** mirror_values_of_word(uintptr_t word) {
    if ((word & 1) == 0) return NULL;
    return (PyObject**)(word + 1);
}

/* The values array in which `obj` keeps its attributes, or null. */
static inline PyObject** mirror_values_of(PyObject* obj) {
    return mirror_values_of_word(mirror_managed_word(obj));
}

/* The instance's own dictionary, or null. */
static inline PyObject* mirror_dict_of(PyObject* obj) {
    uintptr_t word = mirror_managed_word(obj);
    return (word & 1) ? NULL : (PyObject*)word;
}

/* Whether a store into `obj`'s values array may be made directly: with
 * tagged values an instance has values or a dictionary, never both. */
static inline int mirror_values_writable(PyObject* obj) {
    (void)obj;
    return 1;
}

/* Records that the `n` slots `slots` of `values` have just been filled for
 * the first time, in this order: the byte before the array counts the slots
 * filled, the bytes in front of it list them in the order they were filled. */
static inline void mirror_note_filled_all(PyObject** values, const int16_t* slots, size_t n) {
    uint8_t* used = (uint8_t*)values - 2;
    uint8_t* next = used - 1 - *used;
    for (size_t i = 0; i < n; ++i)
        *(next - i) = (uint8_t)slots[i];
    *used = (uint8_t)(*used + n);
}

/* The number of slots of `values` that hold a value: every filled slot is
 * listed once in the insertion order, whose length the byte before the
 * array counts. */
static inline size_t mirror_values_filled(PyObject** values) {
    return ((uint8_t*)values)[-2];
}

/* HOST_VALUES_STEP: the last step of object.__new__ for a class whose instances keep
 * their attributes in a values array (_PyObject_InitializeDict, which the
 * interpreter does not export), for an instance of a class with shared keys
 * `keys` that tp_alloc has just made. The keys give up one unit of their
 * room, down to one, so that every array made from then on has room for
 * every slot the keys can still take; the instance gets an array of that
 * many empty slots, behind a prefix that holds the insertion order (empty),
 * its count and, in its last byte, the prefix's own size, as pycore_dict.h
 * lays it out and as the interpreter frees it (PyMem_Free from the start of
 * the prefix). Returns 0, or -1 with MemoryError set (the instance then has
 * no values, as object.__new__ leaves it). pin.c's pin_values_step_agrees()
 * compares this with what object.__new__ made of an instance, before any is
 * made this way. */
#if HOST_VALUES_STEP
static inline size_t mirror_values_prefix(size_t size) {
    return (size + 2 + sizeof(PyObject*) - 1) / sizeof(PyObject*) * sizeof(PyObject*);
}

static inline int mirror_init_values(PyObject* obj, mirror_keys_head* keys) {
    if (keys->usable > 1) keys->usable--;
    size_t size = (size_t)(keys->nentries + keys->usable);
    size_t prefix = mirror_values_prefix(size);
    uint8_t* mem = (uint8_t*)PyMem_Malloc(prefix + size * sizeof(PyObject*));
    if (mem == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    mem[prefix - 1] = (uint8_t)prefix;
    mem[prefix - 2] = 0;
    PyObject** values = (PyObject**)(mem + prefix);
    for (size_t i = 0; i < size; ++i)
        values[i] = NULL;
    uintptr_t word = (uintptr_t)values - 1; /* tagged: values, not a dictionary */
    memcpy((char*)obj - MIRROR_MANAGED_DICT_WORDS * sizeof(void*), &word, sizeof word);
    return 0;
}

#endif /* HOST_VALUES_STEP */

#endif

/* The same for one slot. */
static inline void mirror_note_filled(PyObject** values, Py_ssize_t slot) {
    const int16_t one = (int16_t)slot;
    mirror_note_filled_all(values, &one, 1);
}

/* The head in front of every object that the collector can track
 * (PyGC_Head), this many pointers long: its first word links the object
 * into the collector's lists, and is 0 while the object is not tracked. */
#define MIRROR_GC_HEAD_WORDS 2

/* Whether the collector tracks `obj`, an object of a class that it can
 * track (_PyObject_GC_IS_TRACKED, which only the internal headers have). */
static inline int mirror_gc_tracked(PyObject* obj) {
    uintptr_t next;
    memcpy(&next, (char*)obj - MIRROR_GC_HEAD_WORDS * sizeof(void*), sizeof next);
    return next != 0;
}

/* The value of the entry at `hint` in a combined dictionary (`dict`, an
 * instance's own) when its key is `name` itself; null when the dictionary
 * is split, the hint is out of range, the key is another, or the entry's
 * value was deleted. Runs no code. */
static inline PyObject* mirror_dict_value_at(PyObject* dict, Py_ssize_t hint, PyObject* name) {
    PyDictObject* d = (PyDictObject*)dict;
    if (d->ma_values != NULL) return NULL;
    mirror_keys_head* keys = (mirror_keys_head*)d->ma_keys;
    if (hint >= keys->nentries) return NULL;
    if (keys->kind == MIRROR_KEYS_GENERAL) {
        mirror_entry* e = (mirror_entry*)mirror_keys_entries(keys) + hint;
        return e->key == name ? e->value : NULL;
    }
    mirror_str_entry* e = mirror_keys_entries(keys) + hint;
    return e->key == name ? e->value : NULL;
}

/* The index of the entry whose key is `name` itself in a combined
 * dictionary, or -1. Runs no code. */
static inline Py_ssize_t mirror_dict_index_of(PyObject* dict, PyObject* name) {
    PyDictObject* d = (PyDictObject*)dict;
    if (d->ma_values != NULL) return -1;
    mirror_keys_head* keys = (mirror_keys_head*)d->ma_keys;
    if (keys->kind == MIRROR_KEYS_GENERAL) {
        mirror_entry* e = (mirror_entry*)mirror_keys_entries(keys);
        for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
            if (e[i].key == name) return i;
        }
        return -1;
    }
    mirror_str_entry* e = mirror_keys_entries(keys);
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        if (e[i].key == name) return i;
    }
    return -1;
}

#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif /* HOST_ROW */

#endif /* KORVANE_FRAME_HOST_MIRROR_H */
