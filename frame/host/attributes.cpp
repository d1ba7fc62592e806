// The caches behind get_attr, set_attr, get_class_attr and call_method.
//
// A cache is filled only after the ordinary operation has run, from what the
// classes say at that moment; it is used only while the class's version tag
// is the one it was filled under. The version tag changes with any assignment
// to the class or its bases, so a new __setattr__, a descriptor or a class
// attribute of the name all empty the cache in effect. Filling a cache only
// looks at classes and their shared keys; it changes no object.
//
// An entry owns what it remembers. A new entry is written whole before the
// reference of the one it replaces is dropped, since dropping it can run any
// code (a __del__, a weak-reference callback), which may use this very cache.

#include "frame/frame.hpp"
#include "frame/host/member_text.hpp"

#include <algorithm>
#include <utility>

namespace frame::host {

AttrCache read_caches[kMaxStrings];
AttrCache write_caches[kMaxStrings];
MethodCache method_caches[kMaxStrings];
ClassAttrCache class_caches[kMaxStrings];

#if HOST_ROW

std::int16_t slot_of(mirror_keys_head* keys, PyObject* name) {
    if (keys->kind == MIRROR_KEYS_GENERAL) return kNone;
    mirror_str_entry* e = mirror_keys_entries(keys);
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        if (e[i].key == name) return static_cast<std::int16_t>(i);
    }
    // A name that was stored without being interned is still the same key.
    // Comparing two exact strs runs no code.
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        if (PyUnicode_CheckExact(e[i].key) && PyUnicode_Compare(e[i].key, name) == 0) {
            return static_cast<std::int16_t>(i);
        }
    }
    return kNone;
}

namespace {

// Misses to let pass after a class attribute could not be remembered.
constexpr std::uint16_t kBackoff = 16;

// Puts `next` in its set, in the place of the entry left by an earlier
// version of its class, or else of a free way, or else of the next one in
// turn; frees the entry that an earlier version of the class left in another
// set; and only then releases what the old entries owned. Kept out of line:
// its frame must not add to the callers' frames, which a call made through
// them stacks up once per level of recursion.
template <typename Way>
[[gnu::noinline]] void commit(WayCache<Way>& c, const Way& next, PyObject* Way::*owned) {
    const unsigned int index = set_of(next.type_version);
    WaySet<Way>& set = c.sets[index];
    Way* at = nullptr;
    for (Way& way : set.ways) {
        if (way.type_version != 0 && way.type_id == next.type_id) at = &way;
    }
    for (Way& way : set.ways) {
        if (at == nullptr && way.type_version == 0) at = &way;
    }
    if (at == nullptr) {
        SetTurn& turn = c.turns[index];
        at = &set.ways[turn.next];
        turn.next = static_cast<std::uint8_t>((turn.next + 1) % kWays);
    }
    PyObject* released[1 + kSets * kWays];
    std::size_t count = 0;
    released[count++] = at->*owned;
    *at = next;
    for (unsigned int other = 0; other < kSets; ++other) {
        if (other == index) continue;
        for (Way& way : c.sets[other].ways) {
            if (way.type_version != 0 && way.type_id == next.type_id) {
                released[count++] = way.*owned;
                way = Way{};
            }
        }
    }
    // Last, once every entry is written: this may run code.
    for (std::size_t k = 0; k < count; ++k)
        Py_XDECREF(released[k]);
}

// Whether the cache has an entry for the class `type_id`, at any version.
bool holds_class(const AttrCache& c, const void* type_id) {
    for (const auto& set : c.sets) {
        for (const AttrWay& way : set.ways) {
            if (way.type_version != 0 && way.type_id == type_id) return true;
        }
    }
    return false;
}

// Whether a miss of a class for which `c` has no entry may fill one now
// (see Backoff). A free way in the class's set may always be filled, and so
// may a class that the cache holds at an earlier version, so that what that
// entry owns is released.
bool may_fill(AttrCache& c, unsigned int version, const void* type_id) {
    const unsigned int index = set_of(version);
    bool evicts = true;
    for (const AttrWay& way : c.sets[index].ways) {
        if (way.type_version == 0) evicts = false;
    }
    Backoff& b = c.turns[index].backoff;
    if (!evicts || holds_class(c, type_id)) {
        b = Backoff{};
        return true;
    }
    if (b.skip > 0) {
        --b.skip;
        return false;
    }
    b.pause = static_cast<std::uint8_t>(b.pause == 0 ? 1 : std::min<int>(2 * b.pause, kMaxBackoff));
    b.skip = b.pause;
    return true;
}

// The length of shared keys as an entry remembers it. Shared keys hold far
// fewer names than INT16_MAX; a longer length would read as INT16_MAX, and
// a slot missed for it would only send the accesses the ordinary way.
std::int16_t keys_length(mirror_keys_head* keys) {
    return static_cast<std::int16_t>(std::min<Py_ssize_t>(keys->nentries, INT16_MAX));
}

// The instance's own dictionary, when it keeps its attributes there, or null.
PyObject* own_dict(PyObject* obj) {
    return mirror_values_of(obj) == nullptr ? mirror_dict_of(obj) : nullptr;
}

// The index of `name` in the instance dictionary `dict`, or kNone.
std::int16_t hint_in(PyObject* dict, PyObject* name) {
    Py_ssize_t index = mirror_dict_index_of(dict, name);
    return index >= 0 && index <= INT16_MAX ? static_cast<std::int16_t>(index) : kNone;
}

// The index of `name` in `obj`'s own dictionary, or kNone.
std::int16_t hint_of(PyObject* obj, PyObject* name) {
    PyObject* dict = own_dict(obj);
    return dict != nullptr ? hint_in(dict, name) : kNone;
}

// A class attribute that can never become a data descriptor: an instance
// of an immutable built-in class without __set__, which no code can give one.
bool never_a_data_descriptor(PyObject* shadow) {
    PyTypeObject* type = Py_TYPE(shadow);
    return !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) && (type->tp_flags & Py_TPFLAGS_IMMUTABLETYPE) &&
           type->tp_descr_set == nullptr;
}

// An entry for instance attributes `name` of `type`, read or written by the
// generic protocol; a remembered refusal when the class does not qualify.
AttrWay fill_attr_way(PyObject* obj, PyObject* name, bool write) {
    PyTypeObject* type = Py_TYPE(obj);
    AttrWay next{};
    next.type_version = type->tp_version_tag;
    next.type_id = type;
    next.slot = next.hint = kNone;
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE) || !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT)) {
        return next;
    }
    if (write ? type->tp_setattro != PyObject_GenericSetAttr
              : type->tp_getattro != PyObject_GenericGetAttr) {
        return next;
    }
    PyObject* shadow = _PyType_Lookup(type, name);  // borrowed, referenced below
    // A class attribute that no code can turn into a data descriptor (the
    // None or 0 that a data-class field defaults to) needs no watching.
    if (shadow != nullptr && never_a_data_descriptor(shadow)) shadow = nullptr;
    if (shadow != nullptr) {
        // A data descriptor takes the access over; anything else leaves the
        // instance's own value in charge, as long as its class stays so.
        PyTypeObject* shadow_type = Py_TYPE(shadow);
        if (shadow_type->tp_descr_set != nullptr) return next;
        if (!PyUnstable_Type_AssignVersionTag(shadow_type)) return next;
        next.shadow_type_version = shadow_type->tp_version_tag;
    }
    if (has_shared_keys(type)) {
        next.slot = slot_of(shared_keys(type), name);
        next.keys_nentries = keys_length(shared_keys(type));
    }
    next.hint = hint_of(obj, name);
    next.usable = true;
    next.shadow = Py_XNewRef(shadow);
    return next;
}

// After an ordinary access of `obj.name` that found or stored the value:
// remembers the class, or where this instance's dictionary keeps the name.
void learn(AttrCache& c, PyObject* obj, PyObject* name, bool write) {
    PyTypeObject* type = Py_TYPE(obj);
    if (!gate_open || (type->tp_version_tag == 0 && !PyUnstable_Type_AssignVersionTag(type))) {
        return;
    }
    AttrWay* e = find_way(c, type->tp_version_tag);
    if (e == nullptr) {
        // The class attribute is only compared with null here.
        if (_PyType_Lookup(type, name) == nullptr && !may_fill(c, type->tp_version_tag, type)) {
            return;
        }
        commit(c, fill_attr_way(obj, name, write), &AttrWay::shadow);
    } else if (e->usable) {
        // The instance keeps the name in its own dictionary, or the class's
        // shared keys have taken the name since the entry was made. The
        // remembered index is searched anew only when it no longer holds the
        // name: the access missed because the instance had no dictionary yet
        // or lacked the name, which it has now.
        PyObject* dict = own_dict(obj);
        if (dict != nullptr &&
            (e->hint == kNone || mirror_dict_value_at(dict, e->hint, name) == nullptr)) {
            std::int16_t hint = hint_in(dict, name);
            if (hint != kNone) e->hint = hint;
        }
        if (e->slot == kNone && has_shared_keys(type) &&
            keys_length(shared_keys(type)) != e->keys_nentries) {
            e->slot = slot_of(shared_keys(type), name);
            e->keys_nentries = keys_length(shared_keys(type));
        }
    }
}

// An entry for calls of `name` on instances of `type`, when the class
// provides a Python function of that name; a remembered refusal otherwise.
MethodWay fill_method_way(PyTypeObject* type, PyObject* name) {
    MethodWay next{};
    next.type_version = type->tp_version_tag;
    next.type_id = type;
    next.kind = MethodWay::unusable;
    if (type->tp_getattro != PyObject_GenericGetAttr) return next;
    PyObject* function = _PyType_Lookup(type, name);  // borrowed, referenced below
    if (function == nullptr || !PyFunction_Check(function)) return next;
    if (has_shared_keys(type)) {
        mirror_keys_head* keys = shared_keys(type);
        std::int16_t slot = slot_of(keys, name);
        if (slot != kNone) {
            next.kind = MethodWay::in_slot;
            next.slot = slot;
        } else {
            next.kind = MethodWay::absent;
            next.keys = keys;
            next.nentries = keys->nentries;
        }
    } else if (type->tp_dictoffset == 0 && !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT)) {
        next.kind = MethodWay::no_dict;
    } else {
        return next;  // instances keep a dictionary elsewhere
    }
    next.function = Py_NewRef(function);
    return next;
}

// Before an ordinary call of `name` on an instance of `type`: remembers the
// class. Out of line, like commit, since the call that follows can come
// back here through any number of levels.
[[gnu::noinline]] void learn_method(MethodCache& c, PyTypeObject* type, PyObject* name) {
    if (PyUnstable_Type_AssignVersionTag(type) && find_way(c, type->tp_version_tag) == nullptr) {
        commit(c, fill_method_way(type, name), &MethodWay::function);
    }
}

// An entry for reading `name` from the class `cls` itself, when neither the
// metaclass nor the value takes part in the read: the metaclass has the
// host's own attribute lookup of classes and no attribute of that name, and
// the value is no descriptor.
ClassAttrCache fill_class_cache(PyObject* cls, PyObject* name, bool refilling) {
    ClassAttrCache next{};
    next.countdown = kBackoff;
    if (!PyType_Check(cls)) return next;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    PyTypeObject* meta = Py_TYPE(cls);
    if (meta->tp_getattro != PyType_Type.tp_getattro) return next;
    if (!PyUnstable_Type_AssignVersionTag(meta) || !PyUnstable_Type_AssignVersionTag(type)) {
        return next;
    }
    if (_PyType_Lookup(meta, name) != nullptr) return next;
    PyObject* value = _PyType_Lookup(type, name);  // borrowed, referenced below
    if (value == nullptr || Py_TYPE(value)->tp_descr_get != nullptr) return next;
    if (!PyUnstable_Type_AssignVersionTag(Py_TYPE(value))) return next;
    if (type->tp_version_tag == 0 || meta->tp_version_tag == 0) return next;
    next.type_version = type->tp_version_tag;
    next.meta_version = meta->tp_version_tag;
    next.value_type_version = Py_TYPE(value)->tp_version_tag;
    next.value = Py_NewRef(value);
    next.countdown = refilling ? kBackoff : 0;
    return next;
}

}  // namespace

bool fill_read_way(PyObject* obj, const StringId* names, std::size_t n, unsigned int& version,
                   const void*& type_id, std::int16_t* slots, std::uint8_t& nshadows,
                   PyObject** shadows, unsigned int* shadow_versions) {
    PyTypeObject* type = Py_TYPE(obj);
    for (std::size_t k = 0; k < n; ++k) {
        const AttrWay* e = find_way(read_caches[names[k]], type->tp_version_tag);
        if (e == nullptr || !e->usable || e->slot == kNone) return false;
        slots[k] = e->slot;
    }
    // Nothing below can fail: the references are taken once the way is sure.
    version = type->tp_version_tag;
    type_id = type;
    nshadows = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const AttrWay* e = find_way(read_caches[names[k]], version);
        if (e->shadow != nullptr) {
            shadows[nshadows] = Py_NewRef(e->shadow);
            shadow_versions[nshadows] = e->shadow_type_version;
            ++nshadows;
        }
    }
    return true;
}

bool fill_write_slots(PyObject* obj, const StringId* names, std::size_t n, std::int16_t* slots) {
    const unsigned int version = Py_TYPE(obj)->tp_version_tag;
    for (std::size_t k = 0; k < n; ++k) {
        const AttrWay* e = find_way(write_caches[names[k]], version);
        if (e == nullptr || !e->usable || e->slot == kNone || e->shadow != nullptr) return false;
        slots[k] = e->slot;
    }
    return true;
}

namespace {

// The names whose caches may hold something, one bit each, so that
// forget_remembered looks only at those: every cache of a name is filled on
// a slow path below, which marks the name first.
static_assert(kMaxStrings <= 64);
std::uint64_t learnt_names = 0;

void mark_learnt(StringId name) {
    learnt_names |= std::uint64_t{1} << name;
}

}  // namespace

Ref get_class_attr_slow(PyObject* cls, StringId name) {
    Ref value = Ref::steal(PyObject_GetAttr(cls, string(name)));
    mark_learnt(name);
    ClassAttrCache& c = class_caches[name];
    if (value && gate_open) {
        if (c.countdown > 0) {
            --c.countdown;
        } else {
            PyObject* old = c.value;
            c = fill_class_cache(cls, string(name), c.type_version != 0);
            Py_XDECREF(old);  // last: this may run code
        }
    }
    return value;
}

Ref get_attr_slow(PyObject* obj, StringId name) {
    Ref value = Ref::steal(PyObject_GetAttr(obj, string(name)));
    mark_learnt(name);
    if (value) learn(read_caches[name], obj, string(name), false);
    return value;
}

int set_attr_slow(PyObject* obj, StringId name, PyObject* value) {
    if (PyObject_SetAttr(obj, string(name), value) < 0) return -1;
    mark_learnt(name);
    learn(write_caches[name], obj, string(name), true);
    return 0;
}

int set_dict_attr_slow(PyObject* obj, PyObject* dict, StringId name, PyObject* value) {
    Ref held = Ref::borrow(dict);  // comparing keys may run code that replaces it
    if (PyDict_SetItem(dict, string(name), value) < 0) return -1;
    mark_learnt(name);
    learn(write_caches[name], obj, string(name), true);
    return 0;
}

Ref call_method_slow(PyObject* const* stack, std::size_t n, StringId name) {
    if (gate_open) {
        mark_learnt(name);
        learn_method(method_caches[name], Py_TYPE(stack[0]), string(name));
    }
    return Ref::steal(PyObject_VectorcallMethod(string(name), stack, n, nullptr));
}

namespace {

// The plans that own references, listed when they first learn a way.
struct ListedPlan {
    void* plan;
    void (*forget)(void*);
};
ListedPlan listed_plans[kMaxPlans];
std::size_t nlisted_plans = 0;

// Empties every way of `c`, releasing what each owned once it is emptied.
template <typename Way>
void forget_ways(WayCache<Way>& c, PyObject* Way::*owned) {
    for (WaySet<Way>& set : c.sets) {
        for (Way& way : set.ways) {
            PyObject* held = way.*owned;
            way = Way{};
            Py_XDECREF(held);  // may run code: the way is already empty
        }
    }
}

}  // namespace

void list_plan(void* plan, void (*forget)(void*)) {
    if (nlisted_plans < kMaxPlans) listed_plans[nlisted_plans++] = {plan, forget};
}

void forget_remembered() {
    // Names marked from here on (by code that the releases below run) are
    // left to the process, as anything learnt after this point is.
    std::uint64_t learnt = std::exchange(learnt_names, 0);
    for (std::size_t name = 0; learnt != 0; ++name, learnt >>= 1) {
        if ((learnt & 1) == 0) continue;
        forget_ways(read_caches[name], &AttrWay::shadow);
        forget_ways(write_caches[name], &AttrWay::shadow);
        forget_ways(method_caches[name], &MethodWay::function);
        PyObject* value = class_caches[name].value;
        class_caches[name] = ClassAttrCache{};
        Py_XDECREF(value);
    }
    for (std::size_t k = 0; k < nlisted_plans; ++k)
        listed_plans[k].forget(listed_plans[k].plan);
    forget_member_texts();
}

#else  // shortcuts not compiled in: every access is the ordinary one

void forget_remembered() {}

bool fill_read_way(PyObject*, const StringId*, std::size_t, unsigned int&, const void*&,
                   std::int16_t*, std::uint8_t&, PyObject**, unsigned int*) {
    return false;
}

bool fill_write_slots(PyObject*, const StringId*, std::size_t, std::int16_t*) {
    return false;
}

Ref get_class_attr_slow(PyObject* cls, StringId name) {
    return Ref::steal(PyObject_GetAttr(cls, string(name)));
}

Ref get_attr_slow(PyObject* obj, StringId name) {
    return Ref::steal(PyObject_GetAttr(obj, string(name)));
}

int set_attr_slow(PyObject* obj, StringId name, PyObject* value) {
    return PyObject_SetAttr(obj, string(name), value);
}

Ref call_method_slow(PyObject* const* stack, std::size_t n, StringId name) {
    return Ref::steal(PyObject_VectorcallMethod(string(name), stack, n, nullptr));
}

#endif

}  // namespace frame::host
