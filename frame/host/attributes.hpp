// The attribute caches (attributes.cpp).
//
// `obj.name`, `obj.name = value`, `obj.name(*args)` and `cls.name` for a name
// of the string table, with the results of PyObject_GetAttr,
// PyObject_SetAttr and PyObject_VectorcallMethod. Like the interpreter's own
// specialised attribute access, each name remembers, for the classes it has
// met, where that class's instances keep the attribute, or, for a call,
// which function the class provides, guarded by the class's version tag: any
// change to the class or its bases, or to the class of a class attribute of
// that name, sends the next access the ordinary way again. An instance keeps
// its attributes either in its values array (a slot that the class's shared
// keys give) or, once it has a dictionary of its own, in that dictionary,
// where the entry is found by a remembered index whose key is checked before
// use. Classes with their own __getattribute__, __getattr__ or __setattr__,
// and data descriptors of the name, always go the ordinary way; so do
// watched instance dictionaries (writes) and split ones.
//
// Each name's cache is set-associative: kSets sets of kWays ways, a class
// going to the set that the low bits of its version tag pick. Classes made
// one after another mostly get consecutive versions, so that a program's
// classes spread evenly over the sets: a name can hold kSets * kWays
// classes, and kWays of them at least whatever their versions.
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
// cost a version compare more than the ordinary ones. A full set replaces
// its entries in turn. A class has at most one entry per name: the entry
// left by an earlier version of the class, in whichever set, is the one
// replaced or else is freed when the class is remembered anew.
//
// Every object that an entry remembers (a class attribute, a function) is a
// strong reference held by the entry and released only after the entry has
// been overwritten, so no entry can point at a freed object, whatever runs
// while it is replaced. Pointers to shared keys are only compared with the
// live class's own before they are followed.

#pragma once

#include "frame/host/gate.hpp"
#include "frame/host/mirror.h"
#include "frame/host/shim.h"
#include "frame/ref.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>

namespace frame {
// Borrowed reference to an entry of the running module's string table
// (defined in frame/state.hpp).
inline PyObject* string(std::uint16_t id);
}  // namespace frame

namespace frame::host {

using StringId = std::uint16_t;

// Ways of a set of the attribute and method caches, and of a ReadPlan.
inline constexpr int kWays = 4;
// Sets of the attribute and method caches (a power of two).
inline constexpr unsigned int kSets = 8;
static_assert((kSets & (kSets - 1)) == 0);
inline constexpr std::int16_t kNone = -1;

// The set of a cache that the class of version `version` goes to.
inline constexpr unsigned int set_of(unsigned int version) {
    return version & (kSets - 1);
}

// A way that is free (all zero: version 0) is also one that refuses its
// class (`usable` false, MethodWay::unusable), so that the lookup of a
// class without a version, which finds it, goes the ordinary way.
struct AttrWay {
    unsigned int type_version;  // 0: free
    // The class attribute's class's version (see `shadow`).
    unsigned int shadow_type_version;
    // Which class the entry was filled for. Never followed, only compared, so
    // that an entry left by an earlier version of the same class is the one
    // replaced (or, in another set, freed) when the class is met again.
    const void* type_id;
    // The class's attribute of the same name (owned), whose class must not
    // gain a __set__; or null.
    PyObject* shadow;
    std::int16_t slot;  // in the instances' values; kNone: the keys lack the name
    std::int16_t hint;  // index in an instance dictionary's entries; kNone: unknown
    // kNone slot: the length of the shared keys that lacked the name (at
    // most INT16_MAX), so that they are searched again only once they have
    // grown.
    std::int16_t keys_nentries;
    bool usable;  // false: the class does not qualify
};

// When more classes than there are ways meet at one set, every miss would
// evict an entry that another class needs next. Evictions of the attribute
// caches therefore back off: after each one, the next `skip` misses in the
// set that would evict one take the ordinary way without filling anything,
// and the pause doubles with every eviction in a row (up to kMaxBackoff
// misses). Filling a free way, or the way of the same class at an earlier
// version, ends the backoff. An entry that would own a class attribute of
// the name is made at once all the same, and method entries (which own the
// function) are never held back: what an entry owns stays alive while a
// store into its class releases the class's own reference, which in 3.12 is
// a window in which the interpreter's own type cache must not be asked (see
// above).
inline constexpr std::uint8_t kMaxBackoff = 63;

struct Backoff {
    std::uint8_t skip;   // misses to let pass before the next eviction
    std::uint8_t pause;  // the pause after the latest eviction
};

template <typename Way>
struct WaySet {
    Way ways[kWays];
};

// What a set keeps beside its ways, apart from them so that a set's ways
// are all that a lookup reads.
struct SetTurn {
    std::uint8_t next;  // the way to replace next
    Backoff backoff;    // attribute caches only
};

template <typename Way>
struct WayCache {
    WaySet<Way> sets[kSets];
    SetTurn turns[kSets];
};

struct MethodWay {
    enum Kind : std::uint8_t {
        unusable,  // the class does not qualify
        no_dict,   // instances have no attributes of their own
        in_slot,   // the instances' slot of the name must be empty
        absent,    // the shared keys lack the name and must not have grown
    };
    unsigned int type_version;  // 0: free
    Kind kind;
    std::int16_t slot;
    const void* type_id;     // as for AttrWay
    PyObject* function;      // the class's function (owned)
    mirror_keys_head* keys;  // absent: the shared keys
    Py_ssize_t nentries;     // absent: their length
};

using AttrCache = WayCache<AttrWay>;
using MethodCache = WayCache<MethodWay>;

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

// Empties every cache and plan, releasing the functions and class attributes
// they own, each once its entry is empty (so it may run code). Run when the
// interpreter begins to exit: what the caches hold (a surface's class and
// functions, and through them its module's globals) then goes when plain
// Python would let it go, not after the modules are torn down. The caches
// fill again if the modules are called afterwards.
void forget_remembered();

#if HOST_ROW
inline mirror_keys_head* shared_keys(PyTypeObject* type) {
    return reinterpret_cast<mirror_keys_head*>(
        reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
}

// The slot of `name` in shared keys `keys`, or kNone. Runs no code.
std::int16_t slot_of(mirror_keys_head* keys, PyObject* name);

// Whether instances of `type` keep their attributes in values arrays laid
// out by the class's shared keys.
inline bool has_shared_keys(PyTypeObject* type) {
    return (type->tp_flags & Py_TPFLAGS_HEAPTYPE) && (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) &&
           shared_keys(type) != nullptr;
}

// The entry for the class of version `version` in a set of ways (or a
// ReadPlan), or null. Entries are filled only while the gate is open and
// never with version 0.
template <typename Ways>
inline auto* find_way(Ways& c, unsigned int version) {
    for (auto& way : c.ways) {
        if (way.type_version == version) return &way;
    }
    return static_cast<decltype(&c.ways[0])>(nullptr);
}

// The same in a cache: in the set of the version.
template <typename Way>
inline Way* find_way(WayCache<Way>& c, unsigned int version) {
    return find_way(c.sets[set_of(version)], version);
}

// Where `obj` keeps the attribute that entry `e` describes: its value, or
// null to go the ordinary way (also when the attribute is missing).
inline PyObject* cached_read(PyObject* obj, const AttrWay& e, StringId name) {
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
inline PyObject* cached_method(PyObject* receiver, const MethodWay& e, PyObject* name) {
    switch (e.kind) {
        case MethodWay::no_dict:
            return e.function;
        case MethodWay::in_slot:
        case MethodWay::absent: {
            if (PyObject** values = mirror_values_of(receiver)) {
                if (e.kind == MethodWay::in_slot)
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
#if HOST_ROW
    if (const AttrWay* e = find_way(read_caches[name], Py_TYPE(obj)->tp_version_tag)) {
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
#if HOST_ROW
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
#if HOST_ROW
    const AttrWay* e = find_way(write_caches[name], Py_TYPE(obj)->tp_version_tag);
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
            if (e->hint != kNone && shim_dict_replace(dict, e->hint, string(name), value)) {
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
#if HOST_ROW
    // The instance's class is checked first: only a class that the write
    // caches have accepted has the managed-dictionary word read below.
    const unsigned int version = Py_TYPE(obj)->tp_version_tag;
    if (version == 0 || Py_TYPE(obj)->tp_setattro != PyObject_GenericSetAttr) return false;
    FreshPlan<N>& plan = fresh_plan<N>;
    if (plan.version != version || plan.names != names) {
        FreshPlan<N> next{version, names, {}};
        for (std::size_t k = 0; k < N; ++k) {
            const AttrWay* e = find_way(write_caches[names[k]], version);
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

// Where instances of one class keep several attributes at once, for
// `peek_attrs`: the slot of each name in their values, taken from the read
// caches' entries of that class's version. A class attribute of a name whose
// class could still gain a __set__ is held (owned) with the version of its
// class, as the read caches hold it; one of an immutable built-in class
// (None, an int, a str: the defaults of data-class fields) can never become
// a data descriptor, so it needs no check.
template <std::size_t N>
struct ReadWay {
    unsigned int type_version;  // 0: free
    const void* type_id;        // as for AttrWay
    std::int16_t slots[N];
    // The class attributes that need the check, first to last.
    std::uint8_t nshadows;
    PyObject* shadows[N];  // owned
    unsigned int shadow_versions[N];
};

// Sets of ways, as the caches have them (see set_of).
template <typename Way>
struct PlanSet {
    Way ways[kWays];
    std::uint8_t next;
};

template <typename Way>
struct Plan {
    PlanSet<Way> sets[kSets];
    bool listed;  // in the list that forget_remembered empties
};

// At most this many plans own references (the modules have a handful).
inline constexpr std::size_t kMaxPlans = 32;

// Lists a plan whose ways own references, so that forget_remembered empties
// it with `forget`; a plan beyond kMaxPlans keeps them for the process.
void list_plan(void* plan, void (*forget)(void*));

// Empties every way of a read plan, releasing its class attributes once the
// way is empty.
template <std::size_t N>
void forget_read_plan(void* p) {
    for (auto& set : static_cast<Plan<ReadWay<N>>*>(p)->sets) {
        for (ReadWay<N>& way : set.ways) {
            const ReadWay<N> held = way;
            way = ReadWay<N>{};
            for (std::uint8_t k = 0; k < held.nshadows; ++k)
                Py_DECREF(held.shadows[k]);  // may run code: the way is already empty
        }
    }
}

template <typename Way>
inline Way* find_way(Plan<Way>& plan, unsigned int version) {
    return find_way(plan.sets[set_of(version)], version);
}

// The way of `plan` that `next` goes to: the one of an earlier version of
// its class in its set, or else the next one of the set in turn.
template <typename Way>
inline Way* way_for(Plan<Way>& plan, const Way& next) {
    PlanSet<Way>& set = plan.sets[set_of(next.type_version)];
    for (Way& way : set.ways) {
        if (way.type_version != 0 && way.type_id == next.type_id) return &way;
    }
    Way* at = &set.ways[set.next];
    set.next = static_cast<std::uint8_t>((set.next + 1) % kWays);
    return at;
}

template <std::size_t N>
using ReadPlan = Plan<ReadWay<N>>;

// Fills a way of `plan` for the class of `obj` from the read caches (see
// peek_attrs) and returns it, or null when a cache does not hold the class
// or keeps a name elsewhere than in the values. Looks at no object but the
// caches' own; the way that it replaces is released last.
bool fill_read_way(PyObject* obj, const StringId* names, std::size_t n, unsigned int& version,
                   const void*& type_id, std::int16_t* slots, std::uint8_t& nshadows,
                   PyObject** shadows, unsigned int* shadow_versions);

template <std::size_t N>
ReadWay<N>* learn_read_way(ReadPlan<N>& plan, PyObject* obj, const StringId (&names)[N]) {
    ReadWay<N> next{};
    if (!fill_read_way(obj, names, N, next.type_version, next.type_id, next.slots, next.nshadows,
                       next.shadows, next.shadow_versions)) {
        return nullptr;
    }
    ReadWay<N>* at = way_for(plan, next);
    // What this way held, and the ways of earlier versions of the class in
    // the other sets (at most one in each), which are freed with it: what
    // they own goes as soon as their class is remembered anew.
    ReadWay<N> released[kSets];
    std::size_t nreleased = 0;
    released[nreleased++] = *at;
    *at = next;
    if (!plan.listed) {
        plan.listed = true;
        list_plan(&plan, &forget_read_plan<N>);
    }
    for (PlanSet<ReadWay<N>>& set : plan.sets) {
        for (ReadWay<N>& way : set.ways) {
            if (&way != at && way.type_version != 0 && way.type_id == next.type_id &&
                nreleased < kSets) {
                released[nreleased++] = way;
                way = ReadWay<N>{};
            }
        }
    }
    for (std::size_t i = 0; i < nreleased; ++i) {
        for (std::uint8_t k = 0; k < released[i].nshadows; ++k)
            Py_DECREF(released[i].shadows[k]);  // last: this may run code
    }
    // The way may have been replaced meanwhile: look again.
    return find_way(plan, next.type_version);
}

// Several `obj.<name>` at once (borrowed), where the read caches remember
// them in the instance's values: true with every value in `out` (room for N
// at least), or false with none when any of them is not there (a missing
// attribute included), for the caller to read them one by one the ordinary
// way. Runs no code, so reading them together is reading them in order.
template <std::size_t N>
inline bool peek_attrs(PyObject* obj, ReadPlan<N>& plan, const StringId (&names)[N],
                       PyObject** out) {
#if HOST_ROW
    PyTypeObject* type = Py_TYPE(obj);
    const unsigned int version = type->tp_version_tag;
    if (version == 0 || type->tp_getattro != PyObject_GenericGetAttr) return false;
    ReadWay<N>* way = find_way(plan, version);
    if (way == nullptr && (way = learn_read_way(plan, obj, names)) == nullptr) return false;
    PyObject** values = mirror_values_of(obj);
    if (values == nullptr) return false;
    for (std::size_t k = 0; k < N; ++k) {
        out[k] = values[way->slots[k]];
        if (out[k] == nullptr) return false;
    }
    for (std::uint8_t k = 0; k < way->nshadows; ++k) {
        PyTypeObject* shadow_type = Py_TYPE(way->shadows[k]);
        if (shadow_type->tp_version_tag != way->shadow_versions[k] ||
            shadow_type->tp_descr_set != nullptr) {
            return false;
        }
    }
    return true;
#else
    (void)obj, (void)plan, (void)names, (void)out;
    return false;
#endif
}

// Where instances of one class keep several attributes, for `set_attrs`:
// the slot of each name in their values, from the write caches' entries of
// that class's version, for names without a class attribute.
template <std::size_t N>
struct WriteWay {
    unsigned int type_version;  // 0: free
    const void* type_id;        // as for AttrWay
    std::int16_t slots[N];
};

template <std::size_t N>
using WritePlan = Plan<WriteWay<N>>;

// Fills the slots of a write way for the class of `obj` from the write
// caches; false when a cache does not hold the class, keeps a name elsewhere
// than in the values, or watches a class attribute of it.
bool fill_write_slots(PyObject* obj, const StringId* names, std::size_t n, std::int16_t* slots);

template <std::size_t N>
WriteWay<N>* learn_write_way(WritePlan<N>& plan, PyObject* obj, const StringId (&names)[N]) {
    WriteWay<N> next{Py_TYPE(obj)->tp_version_tag, Py_TYPE(obj), {}};
    if (!fill_write_slots(obj, names, N, next.slots)) return nullptr;
    WriteWay<N>* at = way_for(plan, next);
    *at = next;  // owns nothing: nothing to release
    return at;
}

// Whether freeing `value` runs no code: an int, a float or a str frees
// memory and nothing else.
inline bool freed_quietly(PyObject* value) {
    return PyLong_CheckExact(value) || PyFloat_CheckExact(value) || PyUnicode_CheckExact(value);
}

// Several `obj.<name> = value` at once, in order, where the write caches
// keep the names in the instance's values and no value that they replace
// runs code when it is released: true with every value stored, or false
// with nothing done, for the caller to store them one by one. So nothing
// runs between the stores, and storing them together is storing them one
// after the other; the replaced values are released last.
template <std::size_t N>
inline bool set_attrs(PyObject* obj, WritePlan<N>& plan, const StringId (&names)[N],
                      PyObject* const (&values)[N]) {
#if HOST_ROW
    PyTypeObject* type = Py_TYPE(obj);
    const unsigned int version = type->tp_version_tag;
    if (version == 0 || type->tp_setattro != PyObject_GenericSetAttr) return false;
    WriteWay<N>* way = find_way(plan, version);
    if (way == nullptr && (way = learn_write_way(plan, obj, names)) == nullptr) return false;
    PyObject** slots = mirror_values_of(obj);
    if (slots == nullptr || !mirror_values_writable(obj)) return false;
    PyObject* old[N];
    for (std::size_t k = 0; k < N; ++k)
        old[k] = slots[way->slots[k]];
    // Every replaced value must outlive its releases here (immortal ones do),
    // unless freeing it runs no code.
    for (std::size_t k = 0; k < N; ++k) {
        if (old[k] == nullptr || freed_quietly(old[k])) continue;
        Py_ssize_t releases = 0;
        for (std::size_t j = 0; j < N; ++j)
            releases += old[j] == old[k];
        if (Py_REFCNT(old[k]) <= releases) return false;
    }
    for (std::size_t k = 0; k < N; ++k) {
        slots[way->slots[k]] = Py_NewRef(values[k]);
        if (old[k] == nullptr) mirror_note_filled(slots, way->slots[k]);
    }
    for (std::size_t k = 0; k < N; ++k)
        Py_XDECREF(old[k]);
    return true;
#else
    (void)obj, (void)plan, (void)names, (void)values;
    return false;
#endif
}

// The Python function that `receiver.<name>` finds on the receiver's class,
// when the method cache holds for the receiver and the receiver does not
// hide it (borrowed: the cache's entry holds it); or null. Runs no code.
inline PyObject* peek_method(PyObject* receiver, StringId name) {
#if HOST_ROW
    if (const MethodWay* e = find_way(method_caches[name], Py_TYPE(receiver)->tp_version_tag);
        e != nullptr && Py_TYPE(receiver)->tp_getattro == PyObject_GenericGetAttr) {
        return cached_method(receiver, *e, string(name));
    }
#endif
    (void)receiver, (void)name;
    return nullptr;
}

inline constexpr std::size_t kMaxCallArgs = 8;

#if HOST_FRAME_ENTRY
static_assert(kMaxCallArgs == SHIM_MAX_ARGS);
using EnterFunction = PyObject* (*)(PyObject*, PyObject* const*);
#define KORVANE_ENTER_FUNCTION(N) &shim_enter_function_##N,
// The frame entry of each number of arguments (see call_function).
inline constexpr EnterFunction kEnterFunction[] = {nullptr,
                                                   SHIM_ENTER_FUNCTIONS(KORVANE_ENTER_FUNCTION)};
#undef KORVANE_ENTER_FUNCTION
#endif

// Calls a function that peek_method found (a Python function) with the N
// arguments of `stack`, borrowed from the caller. Where the interpreter lets
// the frame be entered directly, the frame holds the function and the
// arguments for the call; otherwise they are held here, since the call may
// drop the references the caller borrowed them from, and the function is
// called through the vector call it keeps.
template <std::size_t N>
inline Ref call_function(PyObject* function, PyObject* const (&stack)[N]) {
    static_assert(N >= 1 && N <= kMaxCallArgs);
    assert(PyFunction_Check(function));
#if HOST_FRAME_ENTRY
    // peek_method found it: the gate is open.
    assert(gate_open);
    if (PyObject* entered = kEnterFunction[N](function, stack);
        entered != reinterpret_cast<PyObject*>(&shim_not_entered_tag)) {
        return Ref::steal(entered);
    }
#endif
    Ref held = Ref::borrow(function);
    for (PyObject* arg : stack)
        Py_INCREF(arg);
    vectorcallfunc call = reinterpret_cast<PyFunctionObject*>(function)->vectorcall;
    Ref result = Ref::steal(call != nullptr ? call(function, stack, N, nullptr)
                                            : PyObject_Vectorcall(function, stack, N, nullptr));
    for (PyObject* arg : stack)
        Py_DECREF(arg);
    return result;
}

// receiver.<name>(*args), looked up when called. The receiver and the
// arguments are borrowed from the caller, which holds them for the call.
template <std::size_t N>
inline Ref call_method(PyObject* receiver, StringId name, PyObject* const (&args)[N]) {
    PyObject* stack[N + 1];
    stack[0] = receiver;
    for (std::size_t k = 0; k < N; ++k)
        stack[k + 1] = args[k];
    if (PyObject* function = peek_method(receiver, name)) return call_function(function, stack);
    return call_method_slow(stack, N + 1, name);
}

}  // namespace frame::host
