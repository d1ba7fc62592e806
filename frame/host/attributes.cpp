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

namespace frame::host {

AttrCache read_caches[kMaxStrings];
AttrCache write_caches[kMaxStrings];
MethodCache method_caches[kMaxStrings];
ClassAttrCache class_caches[kMaxStrings];

#if KORVANE_HOST_FAST

namespace {

// Misses to let pass after a cache was refilled for another class or could
// not be filled, so that a name met on several classes by turns costs little.
constexpr std::uint16_t kBackoff = 16;

// Replaces `c` by `next` and only then releases what the old entry owned.
template <typename Cache>
void commit(Cache& c, Cache next, PyObject* Cache::*owned) {
    PyObject* old = c.*owned;
    c = next;
    Py_XDECREF(old);
}

// Whether to look at the class of an instance that missed the cache.
template <typename Cache>
bool worth_filling(Cache& c, PyTypeObject* type) {
    if (!enabled) return false;
    // Still current: the instance lacks the attribute or has its own dictionary.
    if (c.type_version != 0 && c.type_version == type->tp_version_tag) return false;
    if (c.countdown > 0) {
        --c.countdown;
        return false;
    }
    return true;
}

bool has_shared_keys(PyTypeObject* type) {
    return (type->tp_flags & Py_TPFLAGS_HEAPTYPE) && (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) &&
           shared_keys(type) != nullptr;
}

// Slot of `name` in the shared keys, or -1.
Py_ssize_t slot_of(mirror_keys_head* keys, PyObject* name) {
    if (keys->kind == MIRROR_KEYS_GENERAL) return -1;
    mirror_str_entry* e = mirror_keys_entries(keys);
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        if (e[i].key == name) return i;
    }
    // A name that was stored without being interned is still the same key.
    // Comparing two exact strs runs no code.
    for (Py_ssize_t i = 0; i < keys->nentries; ++i) {
        if (PyUnicode_CheckExact(e[i].key) && PyUnicode_Compare(e[i].key, name) == 0) return i;
    }
    return -1;
}

// An entry for instance attributes `name` of `type`, read or written by the
// generic protocol; an empty one when the class does not qualify.
AttrCache attr_entry(PyTypeObject* type, PyObject* name, bool write, bool refilling) {
    AttrCache next{};
    next.countdown = kBackoff;
    if (!has_shared_keys(type)) return next;
    if (write ? type->tp_setattro != PyObject_GenericSetAttr
              : type->tp_getattro != PyObject_GenericGetAttr) {
        return next;
    }
    if (!PyUnstable_Type_AssignVersionTag(type)) return next;
    PyObject* shadow = _PyType_Lookup(type, name);  // borrowed, referenced below
    unsigned int shadow_type_version = 0;
    if (shadow != nullptr) {
        // A data descriptor takes the access over; anything else leaves the
        // instance's own value in charge, as long as its class stays so.
        PyTypeObject* shadow_type = Py_TYPE(shadow);
        if (shadow_type->tp_descr_set != nullptr) return next;
        if (!PyUnstable_Type_AssignVersionTag(shadow_type)) return next;
        shadow_type_version = shadow_type->tp_version_tag;
    }
    Py_ssize_t slot = slot_of(shared_keys(type), name);
    if (slot < 0 || type->tp_version_tag == 0) return next;
    next.type_version = type->tp_version_tag;
    next.shadow_type_version = shadow_type_version;
    next.shadow = Py_XNewRef(shadow);
    next.slot = static_cast<std::uint16_t>(slot);
    next.countdown = refilling ? kBackoff : 0;
    return next;
}

void fill(AttrCache& c, PyTypeObject* type, PyObject* name, bool write) {
    commit(c, attr_entry(type, name, write, c.type_version != 0), &AttrCache::shadow);
}

// An entry for calls of `name` on instances of `type`, when the class
// provides a Python function of that name.
MethodCache method_entry(PyTypeObject* type, PyObject* name, bool refilling) {
    MethodCache next{};
    next.countdown = kBackoff;
    if (type->tp_getattro != PyObject_GenericGetAttr) return next;
    if (!PyUnstable_Type_AssignVersionTag(type)) return next;
    PyObject* function = _PyType_Lookup(type, name);  // borrowed, referenced below
    if (function == nullptr || !PyFunction_Check(function)) return next;
    if (has_shared_keys(type)) {
        mirror_keys_head* keys = shared_keys(type);
        Py_ssize_t slot = slot_of(keys, name);
        if (slot >= 0) {
            next.slot = static_cast<std::int16_t>(slot);
        } else {
            next.slot = MethodCache::kAbsent;
            next.keys = keys;
            next.nentries = keys->nentries;
        }
    } else if (type->tp_dictoffset == 0 && !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT)) {
        next.slot = MethodCache::kNoDict;
    } else {
        return next;  // instances keep a dictionary elsewhere
    }
    if (type->tp_version_tag == 0) return next;
    next.type_version = type->tp_version_tag;
    next.function = Py_NewRef(function);
    next.countdown = refilling ? kBackoff : 0;
    return next;
}

// An entry for reading `name` from the class `cls` itself, when neither the
// metaclass nor the value takes part in the read: the metaclass has the
// host's own attribute lookup of classes and no attribute of that name, and
// the value is no descriptor.
ClassAttrCache class_entry(PyObject* cls, PyObject* name, bool refilling) {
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

Ref get_class_attr_slow(PyObject* cls, StringId name) {
    Ref value = Ref::steal(PyObject_GetAttr(cls, str(name)));
    ClassAttrCache& c = class_caches[name];
    if (value && enabled) {
        if (c.countdown > 0) {
            --c.countdown;
        } else {
            commit(c, class_entry(cls, str(name), c.type_version != 0), &ClassAttrCache::value);
        }
    }
    return value;
}

Ref get_attr_slow(PyObject* obj, StringId name) {
    Ref value = Ref::steal(PyObject_GetAttr(obj, str(name)));
    AttrCache& c = read_caches[name];
    if (value && worth_filling(c, Py_TYPE(obj))) fill(c, Py_TYPE(obj), str(name), false);
    return value;
}

int set_attr_slow(PyObject* obj, StringId name, PyObject* value) {
    if (PyObject_SetAttr(obj, str(name), value) < 0) return -1;
    AttrCache& c = write_caches[name];
    if (worth_filling(c, Py_TYPE(obj))) fill(c, Py_TYPE(obj), str(name), true);
    return 0;
}

Ref call_method_slow(PyObject* const* stack, std::size_t n, StringId name) {
    MethodCache& c = method_caches[name];
    PyTypeObject* type = Py_TYPE(stack[0]);
    if (worth_filling(c, type)) {
        commit(c, method_entry(type, str(name), c.type_version != 0), &MethodCache::function);
    }
    return Ref::steal(PyObject_VectorcallMethod(str(name), stack, n, nullptr));
}

#else  // shortcuts not compiled in: every access is the ordinary one

Ref get_class_attr_slow(PyObject* cls, StringId name) {
    return Ref::steal(PyObject_GetAttr(cls, str(name)));
}

Ref get_attr_slow(PyObject* obj, StringId name) {
    return Ref::steal(PyObject_GetAttr(obj, str(name)));
}

int set_attr_slow(PyObject* obj, StringId name, PyObject* value) {
    return PyObject_SetAttr(obj, str(name), value);
}

Ref call_method_slow(PyObject* const* stack, std::size_t n, StringId name) {
    return Ref::steal(PyObject_VectorcallMethod(str(name), stack, n, nullptr));
}

#endif

}  // namespace frame::host
