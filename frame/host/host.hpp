// The fence around the interpreter's internals.
//
// Everything in korvane that depends on an interpreter's private layout,
// private functions or unstable behaviour is in this folder, and the rest of
// the frame and the modules reach it through this header only. Each entry
// below names the private or unstable symbol it uses, the feature of
// features.h it needs where not every row has it, and the invariant it
// relies on; each shortcut has a plain public-API path beside it, which is
// what runs when the gate is closed.
//
// The gate. The shortcuts are compiled in when the interpreter built against
// has a row in features.h (and KORVANE_SHORTCUTS, the CMake option, is on):
// HOST_SHORTCUTS. At run time they are taken only when, in addition, the
// running interpreter is the minor version built against and the mirror's
// run-time pins agree with it (`decide_gate`, called by the exec step).
// With the gate closed every operation below is the public one. An
// interpreter without a row builds on the public path alone, and the build
// says so (pin.c).
//
// Private and unstable symbols used, and why each use is sound:
//
// - PyASCIIObject::hash (`str_hash`): -1 until computed, then the string's
//   hash, never changed. Read only for strings whose hash the string table
//   computed, or after computing it.
// - _PyDict_GetItem_KnownHash, _PyDict_SetItem_KnownHash (`dict_get`,
//   `dict_set`): the hash passed is the key's own (`str_hash` of a table
//   entry). dict_get's result is borrowed; callers take their reference at
//   once, before anything can run.
// - PyDictObject::ma_version_tag (HOST_DICT_VERSION, deprecated; `peek_global`,
//   `learn_global`): every change to a dictionary stores a new tag, unique in
//   the interpreter, and it is stored only after the change is made. A value
//   remembered with the tag read after its lookup is the dictionary's value
//   for as long as the tag reads the same.
// - The entries of a combined dictionary (`mirror_dict_value_at`,
//   `mirror_dict_index_of`; for globals where there is no version,
//   HOST_WATCHER_TAG): an entry whose key is the name itself and whose value
//   is set holds the dictionary's value of that name, since a key is in a
//   dictionary at most once; a remembered index is checked against the key
//   and the entry count before it is read, and read in place.
// - PyTypeObject::tp_version_tag with PyUnstable_Type_AssignVersionTag
//   (`type_version`, `assign_version`): a nonzero tag is never given to
//   another class in the process, and any change to a class or its bases
//   made through the type's attribute assignment, or PyType_Modified, clears
//   it. A tag check therefore recognises a class that is unchanged since a
//   cache entry was filled. In 3.12 type_setattro clears the tag only after
//   it has stored into the class dictionary, and that store can free the
//   old value and run Python code; so no cache trusts a tag to keep an
//   object alive: every object a cache remembers is a strong reference of
//   the cache's own.
// - _PyType_Lookup (`type_lookup`): the class attribute as the MRO gives it,
//   borrowed; callers take their reference before anything can run.
// - The managed-dictionary word, the values array, the shared keys
//   (PyHeapTypeObject::ht_cached_keys) and the insertion-order bytes
//   (mirror.h, pinned by pin.c): an instance of a class with
//   Py_TPFLAGS_MANAGED_DICT keeps its attributes in a values array until it
//   gets a dictionary; the class's shared keys say which name each slot
//   holds, a name keeps its slot for the life of the keys, and every values
//   array of the class has room for every slot of its keys. Every filled
//   slot is listed once in the insertion order, so its length counts the
//   filled slots (`mirror_values_filled`). The keys are released only with
//   the class (after its tag is cleared), so keys that a live instance's
//   class points at are live.
// - The instance dictionary found through the managed-dictionary word, for
//   a store of a name it lacks (`set_dict_attr_slow`): while a write-cache
//   entry holds for the class (generic __setattr__, no data descriptor of
//   the name), the generic protocol stores into that dictionary with
//   PyDict_SetItem, which is what is called.
// - _PyObject_MakeTpCall (`ordinary_call`): the interpreter's own call of an
//   object through tp_call, what it does for a callable without a vector call.
// - object.__new__ with HOST_INLINE_VALUES (`new_instance` in construct.cpp):
//   called with no arguments for a class that is not abstract, it is the
//   class's tp_alloc and nothing else, which is called directly.
// - object.__new__ with HOST_VALUES_STEP (`new_instance`, `mirror_init_values`):
//   for a class with shared keys, tp_alloc and then a step that the
//   interpreter does not export, which gives the instance its values array
//   (the keys' room less one, the prefix that pycore_dict.h lays out, freed
//   by the interpreter with PyMem_Free). The step is mirrored; the first
//   instance in the process comes from object.__new__ itself and is compared
//   with what the mirror would have made (`mirror_values_agree`), and the
//   mirror makes instances only after they agree.
// - tp_vectorcall of a heap type (`set_class_vectorcall`): the interpreter
//   calls a class through it when set; a class made by `type` has none, and
//   the entry installed falls back to `ordinary_call` whenever the class no
//   longer qualifies.
// - _Py_EnterRecursiveCallTstate, _Py_LeaveRecursiveCallTstate (inline
//   functions of the internal pycore_ceval.h, called through pin.c:
//   `CallDepth`): what Py_EnterRecursiveCall and Py_LeaveRecursiveCall do,
//   for a thread state looked up once (a count of the depth up to 3.13, a
//   comparison of the machine stack pointer with the thread's limits from
//   3.14 on, whose leaving does nothing). It is the calling thread's, which
//   holds the GIL for the whole call, so it outlives the call.
// - PyUnstable_Long_IsCompact, PyUnstable_Long_CompactValue (`int_value`,
//   `is_small_int`): unstable API; an int that is compact holds its value in
//   one digit.
// - _PyDict_SetItem_KnownHash and _PyObject_MakeTpCall where the interpreter
//   declares them only in its internal headers (HOST_INTERNAL_CALLS): called
//   through pin.c (`mirror_dict_set_known_hash`, `mirror_make_tp_call`).
// - A tuple's reference count and its items (`may_refill`, frame::ResultTuple):
//   a tuple that only its holder references may have its items replaced in
//   place; where tuples cache their hash (HOST_TUPLE_HASH,
//   PyTupleObject::ob_hash, -1 until computed) the hash is reset with them
//   (`forget_tuple_hash`), which pin.c checks at run time.
// - A class whose __init__ is a Python function keeps the ordinary call where
//   the interpreter's own specialised call of it enters the frame without a
//   C call (HOST_INLINED_INIT): that call is faster than any made from C.
#pragma once

#include "frame/host/mirror.h"
#include "frame/ref.hpp"

#include <cstdint>
#include <initializer_list>
#include <iterator>

namespace frame {
// Borrowed reference to an entry of the running module's string table
// (defined in frame.hpp).
inline PyObject* string(std::uint16_t id);
}  // namespace frame

namespace frame::host {

// ---------------------------------------------------------------------------
// The gate

inline constexpr bool kCompiled = HOST_SHORTCUTS;
// The row of features.h that the build took (its minor version, 0x030D), or 0.
inline constexpr int kRow = HOST_ROW;

// Whether the shortcuts are taken; written only by `decide_gate`.
extern bool enabled;

// Opens the gate when the shortcuts are compiled in, the running interpreter
// is the minor version built against, and the mirror agrees with it.
void decide_gate();

// ---------------------------------------------------------------------------
// Strings and dictionaries

// The hash of a str.
inline Py_hash_t str_hash(PyObject* s) {
#if HOST_SHORTCUTS
    if (enabled) {
        Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(s)->hash;
        if (hash != -1) return hash;
    }
#endif
    return PyObject_Hash(s);
}

// dict[key] for a str key: borrowed, or null (with an exception set when the
// lookup failed).
inline PyObject* dict_get(PyObject* dict, PyObject* key) {
#if HOST_SHORTCUTS
    if (enabled) return _PyDict_GetItem_KnownHash(dict, key, str_hash(key));
#endif
    return PyDict_GetItemWithError(dict, key);
}

// dict[key] = value for a str key.
inline int dict_set(PyObject* dict, PyObject* key, PyObject* value) {
#if HOST_SHORTCUTS && HOST_INTERNAL_CALLS
    if (enabled) return mirror_dict_set_known_hash(dict, key, value, str_hash(key));
#elif HOST_SHORTCUTS
    if (enabled) return _PyDict_SetItem_KnownHash(dict, key, value, str_hash(key));
#endif
    return PyDict_SetItem(dict, key, value);
}

// A module global that a method looks up on every call, as remembered from
// the last lookup (`lookup_global_cached`). With HOST_DICT_VERSION the value
// is a reference of the entry's own, valid while the dictionary's version
// tag reads as it did after the lookup: the tag changes with every change to
// the dictionary, after the change is made, so a value found under a tag is
// the current one while the tag holds, whatever ran in between (dictionary
// watchers included, which are told before a change). Without a version
// (HOST_WATCHER_TAG) the entry remembers where the dictionary keeps the name
// and reads the value there, in place: an entry whose key is the name itself
// and whose value is set is the dictionary's value of that name, however the
// dictionary has changed since.
struct GlobalCache {
    std::uint64_t version;  // HOST_DICT_VERSION: 0, nothing remembered
    PyObject* value;        // HOST_DICT_VERSION: owned
    Py_ssize_t index;       // HOST_WATCHER_TAG: the name's entry, or -1 (0 before any lookup)
    bool known;             // HOST_WATCHER_TAG: whether `index` was learnt
};

// dict[key] as `c` remembers it (borrowed), or null when nothing that still
// holds is remembered. Runs no code.
inline PyObject* peek_global(const GlobalCache& c, PyObject* dict, PyObject* key) {
#if HOST_SHORTCUTS && HOST_DICT_VERSION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    (void)key;
    return enabled && c.version != 0 &&
                   c.version == reinterpret_cast<PyDictObject*>(dict)->ma_version_tag
               ? c.value
               : nullptr;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#elif HOST_SHORTCUTS
    return enabled && c.known ? mirror_dict_value_at(dict, c.index, key) : nullptr;
#else
    (void)c, (void)dict, (void)key;
    return nullptr;
#endif
}

// Remembers `value`, which a lookup of `key` in `dict` has just found. May
// run code (the value it replaces is released), after `c` is rewritten.
inline void learn_global(GlobalCache& c, PyObject* dict, PyObject* key, PyObject* value) {
#if HOST_SHORTCUTS && HOST_DICT_VERSION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    (void)key;
    if (!enabled) return;
    // Read after the lookup: a lookup that ran code (a key's __eq__) and saw
    // the dictionary change has restarted, and its result belongs to the tag
    // as it reads now.
    const std::uint64_t version = reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
    PyObject* old = c.value;
    c = {version, Py_NewRef(value), 0, false};
    Py_XDECREF(old);  // last: this may run code
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#elif HOST_SHORTCUTS
    (void)value;
    if (!enabled) return;
    const Py_ssize_t index = mirror_dict_index_of(dict, key);
    c.index = index;
    c.known = index >= 0;
#else
    (void)c, (void)dict, (void)key, (void)value;
#endif
}

// ---------------------------------------------------------------------------
// The recursion check of a call

// Py_EnterRecursiveCall(where) at the start of a call into the modules and
// Py_LeaveRecursiveCall() at its end. With the gate open, the interpreter's
// own inline check is made through pin.c (mirror_enter_call), which looks
// the thread state up once for both ends instead of once for each.
class CallDepth {
  public:
    // False, with RecursionError set, when the call is too deep; the call
    // must then not be made, and nothing is to be undone.
    [[nodiscard]] bool enter(const char* where) {
#if HOST_SHORTCUTS
        if (enabled) {
            tstate_ = mirror_enter_call(where);
            return tstate_ != nullptr;
        }
#endif
        return Py_EnterRecursiveCall(where) == 0;
    }
    // After a successful `enter`, on the same thread.
    void leave() {
#if HOST_SHORTCUTS
        if (tstate_ != nullptr) {
            mirror_leave_call(tstate_);
            return;
        }
#endif
        Py_LeaveRecursiveCall();
    }

  private:
    PyThreadState* tstate_ = nullptr;  // null: the public calls were used
};

// ---------------------------------------------------------------------------
// Result tuples (frame::ResultTuple)

// Whether the tuple a method kept for its next result may be refilled in
// place: nobody but the holder can reach it, which a reference count of one
// says only where every reference is counted, under the GIL.
inline bool may_refill(PyObject* spare) {
#if HOST_SHORTCUTS
    return enabled && Py_REFCNT(spare) == 1;
#else
    (void)spare;
    return false;
#endif
}

// After a tuple's items were replaced in place: where tuples cache their hash
// (HOST_TUPLE_HASH), the one cached is that of the old items, and is reset to
// "not computed", as a new tuple has it.
inline void forget_tuple_hash(PyObject* tuple) {
#if HOST_SHORTCUTS && HOST_TUPLE_HASH
    reinterpret_cast<PyTupleObject*>(tuple)->ob_hash = -1;
#else
    (void)tuple;
#endif
}

// ---------------------------------------------------------------------------
// Integers

// The value of an exact int that fits in a long long: true and `out`, or
// false. PyUnstable_Long_IsCompact and PyUnstable_Long_CompactValue (unstable
// API since 3.12) read an int of one digit in place.
inline bool int_value(PyObject* value, long long& out) {
#if HOST_SHORTCUTS
    auto* number = reinterpret_cast<PyLongObject*>(value);
    if (enabled && PyUnstable_Long_IsCompact(number)) {
        out = PyUnstable_Long_CompactValue(number);
        return true;
    }
#endif
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(value, &overflow);
    return overflow == 0;
}

// Whether `value` is an exact int whose release frees a few bytes and runs no
// code, so that keeping it a while longer costs nothing worth counting: one
// of a single digit (PyUnstable_Long_IsCompact, as for `int_value`), or with
// the gate closed one that fits in a long long.
inline bool is_small_int(PyObject* value) {
    if (!PyLong_CheckExact(value)) return false;
#if HOST_SHORTCUTS
    if (enabled) return PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value));
#endif
    int overflow = 0;
    (void)PyLong_AsLongLongAndOverflow(value, &overflow);
    return overflow == 0;
}

// ---------------------------------------------------------------------------
// Attribute access
//
// `obj.name`, `obj.name = value`, `obj.name(*args)` and `cls.name` for a name
// of the string table, with the results of PyObject_GetAttr,
// PyObject_SetAttr and PyObject_VectorcallMethod. Like the interpreter's own
// specialised attribute access, each name remembers, for each of the last
// few classes it met (kWays), where that class's instances keep the
// attribute, or, for a call, which function the class provides, guarded by
// the class's version tag: any change to the class or its bases, or to the
// class of a class attribute of that name, sends the next access the
// ordinary way again. An instance keeps its attributes either in its values
// array (a slot that the class's shared keys give) or, once it has a
// dictionary of its own, in that dictionary, where the entry is found by a
// remembered index whose key is checked before use. Classes with their own
// __getattribute__, __getattr__ or __setattr__, and data descriptors of the
// name, always go the ordinary way; so do watched instance dictionaries
// (writes) and split ones.
//
// Beside the version, each use checks the slot that the entry relies on:
// the class's tp_getattro (reads, calls) or tp_setattro (writes), and for a
// class attribute of the name, its class's tp_descr_set (or, for a read from
// the class itself, the metaclass's tp_getattro and the value's
// tp_descr_get). A version tag alone does not say that these are as they
// were: an assignment of `__getattribute__` (or `__setattr__`, `__set__`,
// `__get__`) to a base clears the versions of the base and its subclasses
// and only then updates the slots, and code that the type watchers of the
// base run in between can give a subclass a new version, under which the
// entry is filled with the slots as they were before.
//
// A class that does not qualify is remembered as such, so that its accesses
// cost a version compare more than the ordinary ones. A full cache replaces
// its entries in turn.
//
// Every object that an entry remembers (a class attribute, a function) is a
// strong reference held by the entry and released only after the entry has
// been overwritten, so no entry can point at a freed object, whatever runs
// while it is replaced. Pointers to shared keys are only compared with the
// live class's own before they are followed.

using StringId = std::uint16_t;

inline constexpr int kWays = 4;
inline constexpr std::int16_t kNone = -1;

struct AttrEntry {
    unsigned int type_version;  // 0: free
    // Which class the entry was filled for. Never followed, only compared, so
    // that an entry left by an earlier version of the same class is the one
    // replaced when the class is met again.
    const void* type_id;
    bool usable;        // false: the class does not qualify
    std::int16_t slot;  // in the instances' values; kNone: the keys lack the name
    std::int16_t hint;  // index in an instance dictionary's entries; kNone: unknown
    // kNone slot: the length of the shared keys that lacked the name, so that
    // they are searched again only once they have grown.
    Py_ssize_t keys_nentries;
    // The class's attribute of the same name (owned), and the version of its
    // class, which must not gain a __set__.
    unsigned int shadow_type_version;
    PyObject* shadow;
};

// When more classes than there are ways meet at one name, every miss would
// evict an entry that another class needs next. Evictions of the attribute
// caches therefore back off: after each one, the next `skip` misses that
// would evict one take the ordinary way without filling anything, and the
// pause doubles with every eviction in a row (up to kMaxBackoff misses).
// Filling a free way, or the way of the same class at an earlier version,
// ends the backoff. An entry that would own a class attribute of the name is
// made at once all the same, and method entries (which own the function) are
// never held back: what an entry owns stays alive while a store into its
// class releases the class's own reference, which in 3.12 is a window in
// which the interpreter's own type cache must not be asked (see above).
inline constexpr std::uint8_t kMaxBackoff = 63;

struct Backoff {
    std::uint8_t skip;   // misses to let pass before the next eviction
    std::uint8_t pause;  // the pause after the latest eviction
};

struct AttrCache {
    AttrEntry ways[kWays];
    std::uint8_t next;  // the entry to replace next
    Backoff backoff;
};

struct MethodEntry {
    enum Kind : std::uint8_t {
        unusable,  // the class does not qualify
        no_dict,   // instances have no attributes of their own
        in_slot,   // the instances' slot of the name must be empty
        absent,    // the shared keys lack the name and must not have grown
    };
    unsigned int type_version;  // 0: free
    const void* type_id;        // as for AttrEntry
    Kind kind;
    std::int16_t slot;
    PyObject* function;      // the class's function (owned)
    mirror_keys_head* keys;  // absent: the shared keys
    Py_ssize_t nentries;     // absent: their length
};

struct MethodCache {
    MethodEntry ways[kWays];
    std::uint8_t next;
};

// A class attribute read from the class itself (`Cls.name`).
struct ClassAttrCache {
    unsigned int type_version;        // of the class; 0: nothing remembered
    unsigned int meta_version;        // of the class's metaclass
    unsigned int value_type_version;  // of the value's class, which must not gain a __get__
    std::uint16_t countdown;
    PyObject* value;  // owned
};

inline constexpr std::size_t kMaxStrings = 64;
extern AttrCache read_caches[kMaxStrings];
extern AttrCache write_caches[kMaxStrings];
extern MethodCache method_caches[kMaxStrings];
extern ClassAttrCache class_caches[kMaxStrings];

Ref get_attr_slow(PyObject* obj, StringId name);
Ref get_class_attr_slow(PyObject* cls, StringId name);
int set_attr_slow(PyObject* obj, StringId name, PyObject* value);
// The store of `obj.<name>` into the instance's own dictionary `dict`, for
// an instance whose class the write cache holds but whose dictionary lacks
// the name where the cache remembers it: what the generic protocol does once
// the class has nothing of the name to say.
int set_dict_attr_slow(PyObject* obj, PyObject* dict, StringId name, PyObject* value);
Ref call_method_slow(PyObject* const* stack, std::size_t n, StringId name);

#if HOST_SHORTCUTS
inline mirror_keys_head* shared_keys(PyTypeObject* type) {
    return reinterpret_cast<mirror_keys_head*>(
        reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
}

// Whether instances of `type` keep their attributes in values arrays laid
// out by the class's shared keys.
inline bool has_shared_keys(PyTypeObject* type) {
    return (type->tp_flags & Py_TPFLAGS_HEAPTYPE) && (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) &&
           shared_keys(type) != nullptr;
}

// The entry for the class of version `version`, or null. Entries are filled
// only while the gate is open and never with version 0.
template <typename Cache>
inline auto* find_way(Cache& c, unsigned int version) {
    for (auto& way : c.ways) {
        if (way.type_version == version) return &way;
    }
    return static_cast<decltype(&c.ways[0])>(nullptr);
}

// Where `obj` keeps the attribute that entry `e` describes: its value, or
// null to go the ordinary way (also when the attribute is missing).
inline PyObject* cached_read(PyObject* obj, const AttrEntry& e, StringId name) {
    if (!e.usable || Py_TYPE(obj)->tp_getattro != PyObject_GenericGetAttr) return nullptr;
    if (e.shadow != nullptr && (Py_TYPE(e.shadow)->tp_version_tag != e.shadow_type_version ||
                                Py_TYPE(e.shadow)->tp_descr_set != nullptr)) {
        return nullptr;
    }
    // The class had a managed dictionary when the entry was filled, and has
    // it still: its version is the same.
    if (PyObject** values = mirror_values_of(obj)) {
        return e.slot != kNone ? values[e.slot] : nullptr;
    }
    PyObject* dict = mirror_dict_of(obj);
    if (dict == nullptr || e.hint == kNone) return nullptr;
    return mirror_dict_value_at(dict, e.hint, string(name));
}

// The function that `receiver.<name>` would find on its class, when entry
// `e` holds for the receiver and the receiver does not hide it; or null.
inline PyObject* cached_method(PyObject* receiver, const MethodEntry& e, PyObject* name) {
    switch (e.kind) {
        case MethodEntry::no_dict:
            return e.function;
        case MethodEntry::in_slot:
        case MethodEntry::absent: {
            if (PyObject** values = mirror_values_of(receiver)) {
                if (e.kind == MethodEntry::in_slot)
                    return values[e.slot] == nullptr ? e.function : nullptr;
                PyTypeObject* type = Py_TYPE(receiver);
                return shared_keys(type) == e.keys && e.keys->nentries == e.nentries ? e.function
                                                                                     : nullptr;
            }
            PyObject* dict = mirror_dict_of(receiver);
            if (dict == nullptr) return e.function;  // no attributes of its own yet
            // An instance dictionary: the name must not be in it. A lookup of
            // a str in a dictionary of str keys runs no code and cannot fail.
            auto* keys =
                reinterpret_cast<mirror_keys_head*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
            if (keys->kind == MIRROR_KEYS_GENERAL) return nullptr;
            return PyDict_GetItemWithError(dict, name) == nullptr ? e.function : nullptr;
        }
        default:
            return nullptr;
    }
}
#endif

// obj.<name> as the read cache finds it (borrowed), without looking: null
// when the cache does not hold for `obj`. Runs no code.
inline PyObject* peek_attr(PyObject* obj, StringId name) {
#if HOST_SHORTCUTS
    if (const AttrEntry* e = find_way(read_caches[name], Py_TYPE(obj)->tp_version_tag)) {
        return cached_read(obj, *e, name);
    }
#endif
    (void)obj, (void)name;
    return nullptr;
}

// obj.<name>
inline Ref get_attr(PyObject* obj, StringId name) {
    if (PyObject* value = peek_attr(obj, name)) return Ref::borrow(value);
    return get_attr_slow(obj, name);
}

// cls.<name> as the class-attribute cache holds it (borrowed), without
// looking: null when the cache does not hold for `cls`. Runs no code.
inline PyObject* peek_class_attr(PyObject* cls, StringId name) {
#if HOST_SHORTCUTS
    const ClassAttrCache& c = class_caches[name];
    if (c.type_version != 0 && PyType_Check(cls) &&
        reinterpret_cast<PyTypeObject*>(cls)->tp_version_tag == c.type_version &&
        Py_TYPE(cls)->tp_version_tag == c.meta_version &&
        Py_TYPE(cls)->tp_getattro == PyType_Type.tp_getattro &&
        Py_TYPE(c.value)->tp_version_tag == c.value_type_version &&
        Py_TYPE(c.value)->tp_descr_get == nullptr) {
        return c.value;
    }
#endif
    (void)cls, (void)name;
    return nullptr;
}

// cls.<name>, for an attribute that the class (or a base) holds.
inline Ref get_class_attr(PyObject* cls, StringId name) {
    if (PyObject* value = peek_class_attr(cls, name)) return Ref::borrow(value);
    return get_class_attr_slow(cls, name);
}

// obj.<name> = value
inline int set_attr(PyObject* obj, StringId name, PyObject* value) {
#if HOST_SHORTCUTS
    const AttrEntry* e = find_way(write_caches[name], Py_TYPE(obj)->tp_version_tag);
    if (e != nullptr && e->usable && Py_TYPE(obj)->tp_setattro == PyObject_GenericSetAttr &&
        (e->shadow == nullptr || (Py_TYPE(e->shadow)->tp_version_tag == e->shadow_type_version &&
                                  Py_TYPE(e->shadow)->tp_descr_set == nullptr))) {
        if (PyObject** values = mirror_values_of(obj)) {
            if (e->slot != kNone && mirror_values_writable(obj)) {
                PyObject* old = values[e->slot];
                values[e->slot] = Py_NewRef(value);
                if (old == nullptr) {
                    mirror_note_filled(values, e->slot);
                } else {
                    // Last, once the instance holds the new value: this may run code.
                    Py_DECREF(old);
                }
                return 0;
            }
        } else if (PyObject* dict = mirror_dict_of(obj); dict != nullptr) {
            if (e->hint != kNone && mirror_dict_replace(dict, e->hint, string(name), value)) {
                return 0;
            }
            return set_dict_attr_slow(obj, dict, name, value);
        }
    }
#endif
    return set_attr_slow(obj, name, value);
}

// The slots that `set_fresh_attrs` found for one set of names under one
// class version, when no name has a class attribute: the class's version
// alone then says they still hold (its layout and its descriptors cannot
// change without a new version).
template <std::size_t N>
struct FreshPlan {
    unsigned int version;  // 0: none
    const StringId* names;
    std::int16_t slots[N];
};

template <std::size_t N>
inline FreshPlan<N> fresh_plan{};

// Several `obj.<name> = value` at once, for an instance that holds no
// attribute in its values yet (a fresh one): when every write cache holds
// for its class and the class keeps each name in the instance's values, the
// values are stored with one guard, the class's version (see FreshPlan), and
// true is returned. Otherwise nothing is stored and false is returned, for
// the caller to make the stores one by one. Nothing here runs code: no old
// value is released.
template <std::size_t N>
inline bool set_fresh_attrs(PyObject* obj, const StringId (&names)[N],
                            PyObject* const (&values)[N]) {
#if HOST_SHORTCUTS
    // The instance's class is checked first: only a class that the write
    // caches have accepted has the managed-dictionary word read below.
    const unsigned int version = Py_TYPE(obj)->tp_version_tag;
    if (version == 0 || Py_TYPE(obj)->tp_setattro != PyObject_GenericSetAttr) return false;
    FreshPlan<N>& plan = fresh_plan<N>;
    if (plan.version != version || plan.names != names) {
        FreshPlan<N> next{version, names, {}};
        for (std::size_t k = 0; k < N; ++k) {
            const AttrEntry* e = find_way(write_caches[names[k]], version);
            if (e == nullptr || !e->usable || e->slot == kNone || e->shadow != nullptr) {
                return false;
            }
            next.slots[k] = e->slot;
        }
        plan = next;
    }
    PyObject** slots = mirror_values_of(obj);
    if (slots == nullptr || !mirror_values_writable(obj) || mirror_values_filled(slots) != 0) {
        return false;
    }
    // Distinct names have distinct slots, all empty as none is filled.
    for (std::size_t k = 0; k < N; ++k)
        slots[plan.slots[k]] = Py_NewRef(values[k]);
    mirror_note_filled_all(slots, plan.slots, N);
    return true;
#else
    (void)obj, (void)names, (void)values;
    return false;
#endif
}

inline constexpr std::size_t kMaxCallArgs = 8;

// receiver.<name>(*args), looked up when called. The receiver and the
// arguments are borrowed from the caller, which holds them for the call.
inline Ref call_method(PyObject* receiver, StringId name, std::initializer_list<PyObject*> args) {
    PyObject* stack[kMaxCallArgs];
    assert(args.size() + 1 <= std::size(stack));
    stack[0] = receiver;
    std::size_t n = 1;
    for (PyObject* arg : args)
        stack[n++] = arg;
#if HOST_SHORTCUTS
    if (const MethodEntry* e = find_way(method_caches[name], Py_TYPE(receiver)->tp_version_tag);
        e != nullptr && Py_TYPE(receiver)->tp_getattro == PyObject_GenericGetAttr) {
        if (PyObject* function = cached_method(receiver, *e, string(name))) {
            // The entry could be replaced while the function runs.
            Ref held = Ref::borrow(function);
            vectorcallfunc call = PyVectorcall_Function(function);
            return Ref::steal(call != nullptr ? call(function, stack, n, nullptr)
                                              : PyObject_Vectorcall(function, stack, n, nullptr));
        }
    }
#endif
    return call_method_slow(stack, n, name);
}

// ---------------------------------------------------------------------------
// Direct construction (construct.cpp)

// Lets calls of `cls` make and initialise the instance directly, as
// type.__call__ would: object.__new__, then the class's __init__ with the
// caller's arguments as they are, without packing them into a tuple and a
// dictionary. A class that does not qualify, or a closed gate, leaves the
// class alone.
void enable_direct_construction(PyObject* cls);

}  // namespace frame::host
