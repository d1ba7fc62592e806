// The caches behind get_attr, set_attr and call_method.
//
// A cache is filled only after the ordinary operation has run, from what the
// classes say at that moment; it is used only while the class's version tag
// is the one it was filled under. The version tag changes with any assignment
// to the class or its bases, so a new __setattr__, a descriptor or a class
// attribute of the name all empty the cache in effect. Filling a cache only
// looks at classes and their shared keys; it changes no object.

#include "frame/frame.hpp"

namespace frame {

AttrCache read_caches[kMaxStrings];
AttrCache write_caches[kMaxStrings];
MethodCache method_caches[kMaxStrings];
ClassAttrCache class_caches[kMaxStrings];

namespace {

// Misses to let pass after a cache was refilled for another class or could
// not be filled, so that a name met on several classes by turns costs little.
constexpr std::uint16_t kBackoff = 16;

// Whether to look at the class of an instance that missed the cache.
template <typename Cache>
bool worth_filling(Cache& c, PyTypeObject* type) {
    if (!state.fast_paths) return false;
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
           layout::shared_keys(type) != nullptr;
}

// Fills `c` for instance attributes `name` of `type`, read or written by the
// generic protocol, or leaves it empty.
void fill(AttrCache& c, PyTypeObject* type, PyObject* name, bool write) {
    const bool refilling = c.type_version != 0;
    c = AttrCache{};
    c.countdown = kBackoff;
    if (!has_shared_keys(type)) return;
    if (write ? type->tp_setattro != PyObject_GenericSetAttr
              : type->tp_getattro != PyObject_GenericGetAttr) {
        return;
    }
    if (!PyUnstable_Type_AssignVersionTag(type)) return;
    PyObject* shadow = _PyType_Lookup(type, name);  // borrowed
    unsigned int shadow_type_version = 0;
    if (shadow != nullptr) {
        // A data descriptor takes the access over; anything else leaves the
        // instance's own value in charge, as long as its class stays so.
        PyTypeObject* shadow_type = Py_TYPE(shadow);
        if (shadow_type->tp_descr_set != nullptr) return;
        if (!PyUnstable_Type_AssignVersionTag(shadow_type)) return;
        shadow_type_version = shadow_type->tp_version_tag;
    }
    Py_ssize_t slot = layout::slot_of(layout::shared_keys(type), name);
    if (slot < 0) return;
    const unsigned int version = type->tp_version_tag;
    if (version == 0) return;
    c.type_version = version;
    c.shadow_type_version = shadow_type_version;
    c.shadow = shadow;
    c.slot = static_cast<std::uint16_t>(slot);
    c.countdown = refilling ? kBackoff : 0;
}

// Fills `c` for calls of `name` on instances of `type`, when the class
// provides a Python function of that name.
void fill(MethodCache& c, PyTypeObject* type, PyObject* name) {
    const bool refilling = c.type_version != 0;
    c = MethodCache{};
    c.countdown = kBackoff;
    if (type->tp_getattro != PyObject_GenericGetAttr) return;
    if (!PyUnstable_Type_AssignVersionTag(type)) return;
    PyObject* function = _PyType_Lookup(type, name);  // borrowed
    if (function == nullptr || !PyFunction_Check(function)) return;
    if (has_shared_keys(type)) {
        layout::KeysHead* keys = layout::shared_keys(type);
        Py_ssize_t slot = layout::slot_of(keys, name);
        if (slot >= 0) {
            c.slot = static_cast<std::int16_t>(slot);
        } else {
            c.slot = MethodCache::kAbsent;
            c.keys = keys;
            c.nentries = keys->nentries;
        }
    } else if (type->tp_dictoffset == 0 && !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT)) {
        c.slot = MethodCache::kNoDict;
    } else {
        return;  // instances keep a dictionary elsewhere
    }
    const unsigned int version = type->tp_version_tag;
    if (version == 0) return;
    c.type_version = version;
    c.function = function;
    c.countdown = refilling ? kBackoff : 0;
}

// Fills `c` for reading `name` from the class `cls` itself, when neither the
// metaclass nor the value takes part in the read: the metaclass has the
// host's own attribute lookup of classes and no attribute of that name, and
// the value is no descriptor.
void fill(ClassAttrCache& c, PyObject* cls, PyObject* name) {
    const bool refilling = c.type_version != 0;
    c = ClassAttrCache{};
    c.countdown = kBackoff;
    if (!PyType_Check(cls)) return;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    PyTypeObject* meta = Py_TYPE(cls);
    if (meta->tp_getattro != PyType_Type.tp_getattro) return;
    if (!PyUnstable_Type_AssignVersionTag(meta) || !PyUnstable_Type_AssignVersionTag(type)) return;
    if (_PyType_Lookup(meta, name) != nullptr) return;
    PyObject* value = _PyType_Lookup(type, name);  // borrowed
    if (value == nullptr || Py_TYPE(value)->tp_descr_get != nullptr) return;
    if (!PyUnstable_Type_AssignVersionTag(Py_TYPE(value))) return;
    if (type->tp_version_tag == 0 || meta->tp_version_tag == 0) return;
    c.type_version = type->tp_version_tag;
    c.meta_version = meta->tp_version_tag;
    c.value_type_version = Py_TYPE(value)->tp_version_tag;
    c.value = value;
    c.countdown = refilling ? kBackoff : 0;
}

}  // namespace

Ref get_class_attr_slow(PyObject* cls, StringId name) {
    Ref value = Ref::steal(PyObject_GetAttr(cls, str(name)));
    ClassAttrCache& c = class_caches[name];
    if (value && state.fast_paths) {
        if (c.countdown > 0) {
            --c.countdown;
        } else {
            fill(c, cls, str(name));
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
    if (worth_filling(c, Py_TYPE(stack[0]))) fill(c, Py_TYPE(stack[0]), str(name));
    return Ref::steal(PyObject_VectorcallMethod(str(name), stack, n, nullptr));
}

}  // namespace frame
