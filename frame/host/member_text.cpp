// The remembered texts of enumeration members (see member_text.hpp).

#include "frame/host/member_text.hpp"

#include "frame/host/gate.hpp"
#include "frame/host/shim.h"
#include "frame/ref.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace frame::host {

#if HOST_ROW

namespace {

// A member and what its text was computed from, every reference owned; a
// free one has no member. The class is the member's, held through it.
struct MemberText {
    PyObject* member;
    unsigned int version;       // of the member's class
    unsigned int meta_version;  // of the class's metaclass
    PyObject* class_name;       // the class's __name__
    PyObject* name;             // the member's _name_
    PyObject* format;           // Enum.__format__, as the class finds it
    PyObject* format_code;
    PyObject* str;  // Enum.__str__, as the class finds it
    PyObject* str_code;
    PyObject* text;
};

// Enough for the members of a small enumeration; a member beyond them takes
// the place of the oldest.
constexpr std::size_t kMembers = 8;
MemberText texts[kMembers];
std::size_t next_text = 0;

// The names looked up, interned once, the first time a member is
// remembered (owned for the process).
struct Names {
    PyObject* name_;  // "_name_"
    PyObject* str;
    PyObject* format;       // "__format__"
    PyObject* dunder_str;   // "__str__"
    PyObject* class_;       // "__class__"
    PyObject* dunder_name;  // "__name__"
    PyObject* enum_;        // "enum"
};
Names names{};

bool make_names() {
    if (names.enum_ != nullptr) return true;
    Names made{};
    PyObject** slots[] = {&made.name_,  &made.str,         &made.format, &made.dunder_str,
                          &made.class_, &made.dunder_name, &made.enum_};
    const char* texts_of[] = {"_name_",    "str",      "__format__", "__str__",
                              "__class__", "__name__", "enum"};
    for (std::size_t k = 0; k < std::size(slots); ++k) {
        *slots[k] = PyUnicode_InternFromString(texts_of[k]);
        if (*slots[k] == nullptr) {
            PyErr_Clear();
            for (PyObject** made_slot : slots)
                Py_XDECREF(*made_slot);
            return false;
        }
    }
    names = made;
    return true;
}

PyObject* function_code(PyObject* function) {
    return reinterpret_cast<PyFunctionObject*>(function)->func_code;
}

// The member's own _name_ (new reference), or null with nothing set. Its
// class has no attribute of that name and reads attributes generically (the
// version says so), so this reads the member's own values and runs no code.
PyObject* own_name(PyObject* member) {
    PyObject* name = PyObject_GenericGetAttr(member, names.name_);
    if (name == nullptr) PyErr_Clear();
    return name;
}

// Whether `str`, as Enum.__format__ looks it up in its globals and its
// builtins, is str itself. The two dictionaries are held across the lookups.
bool str_is_str(PyObject* format) {
    auto* f = reinterpret_cast<PyFunctionObject*>(format);
    Ref globals = Ref::borrow(f->func_globals);
    Ref builtins = Ref::borrow(f->func_builtins);
    PyObject* own = PyDict_GetItemWithError(globals.get(), names.str);
    if (own != nullptr || PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    PyObject* builtin = PyDict_GetItemWithError(builtins.get(), names.str);
    if (builtin == nullptr) PyErr_Clear();
    return builtin == reinterpret_cast<PyObject*>(&PyUnicode_Type);
}

// Enum.__format__ calls str(), which calls Enum.__str__: two frames.
bool skippable(const MemberText& e) {
    PyObject* const codes[] = {e.format_code, e.str_code};
    return shim_frames_skippable(codes, 2, 2) != 0;
}

// Whether `function` is the enum module's own function of that qualified
// name: defined by the module's code (its globals are the module's) under
// that name.
bool enum_function(PyObject* function, const char* qualname, PyObject* enum_globals) {
    if (function == nullptr || !PyFunction_Check(function)) return false;
    auto* f = reinterpret_cast<PyFunctionObject*>(function);
    auto* code = reinterpret_cast<PyCodeObject*>(f->func_code);
    return f->func_globals == enum_globals && PyUnicode_CheckExact(code->co_qualname) &&
           PyUnicode_CompareWithASCIIString(code->co_qualname, qualname) == 0;
}

// Releases what an entry held, once it is out of the memory: this may run
// code.
void release(const MemberText& held) {
    Py_XDECREF(held.member);
    Py_XDECREF(held.class_name);
    Py_XDECREF(held.name);
    Py_XDECREF(held.format);
    Py_XDECREF(held.format_code);
    Py_XDECREF(held.str);
    Py_XDECREF(held.str_code);
    Py_XDECREF(held.text);
}

// Whether what entry `e` was computed from, apart from the member's _name_
// and the name `str`, is as it was, nobody watches, and the thread has room
// for the two calls.
bool as_remembered(PyObject* value, const MemberText& e) {
    PyTypeObject* type = Py_TYPE(value);
    return type->tp_version_tag == e.version && Py_TYPE(type)->tp_version_tag == e.meta_version &&
           reinterpret_cast<PyHeapTypeObject*>(type)->ht_name == e.class_name &&
           function_code(e.format) == e.format_code && function_code(e.str) == e.str_code &&
           skippable(e);
}

MemberText* entry_of(PyObject* member) {
    for (MemberText& e : texts) {
        if (e.member == member) return &e;
    }
    return nullptr;
}

// The lookups in dictionaries below (a module's globals, the builtins, a
// member's own attributes) run no code unless a dictionary holds a key of
// another class whose hash is the name's; such a key's __eq__ may run
// anything, a repr that remembers another text included. So they come after
// every check that runs nothing, and the memory's count of changes says
// whether what was checked before them is still what they checked.
std::uint64_t changes = 0;

}  // namespace

PyObject* remembered_member_text(PyObject* value) {
    if (!gate_open) return nullptr;
    MemberText* e = entry_of(value);
    if (e == nullptr) return nullptr;
    if (!as_remembered(value, *e)) return nullptr;
    const std::uint64_t seen = changes;
    PyObject* const expected = e->name;
    if (!str_is_str(e->format)) return nullptr;
    PyObject* name = own_name(value);
    Py_XDECREF(name);  // compared only: the entry holds the one it remembers
    // Whatever the lookups ran may have changed any of it.
    if (name != expected || changes != seen || !as_remembered(value, *e)) return nullptr;
    return e->text;
}

void remember_member_text(PyObject* value, PyObject* text) {
    if (!gate_open || !PyUnicode_CheckExact(text)) return;
    PyTypeObject* type = Py_TYPE(value);
    PyTypeObject* meta = Py_TYPE(type);
    // A heap class that reads its members' attributes generically, whose
    // metaclass (an enumeration's own, not type) reads a class's attributes
    // as type does.
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE) || type->tp_getattro != PyObject_GenericGetAttr ||
        meta == &PyType_Type || meta->tp_getattro != PyType_Type.tp_getattro) {
        return;
    }
    if (!make_names()) return;
    if (!PyUnstable_Type_AssignVersionTag(type) || !PyUnstable_Type_AssignVersionTag(meta)) return;
    const unsigned int version = type->tp_version_tag;
    const unsigned int meta_version = meta->tp_version_tag;
    // The enum module, as loaded (its dictionary is borrowed: the module holds it).
    Ref enum_module = Ref::steal(PyImport_GetModule(names.enum_));
    if (!enum_module || !PyModule_Check(enum_module.get())) {
        PyErr_Clear();  // not loaded, not a module (None when it is blocked), or failing
        return;
    }
    // Finding it may run code (a module's own attribute lookup): the member
    // must still be of the class, and the class of the metaclass, that were
    // looked at, which keeps both alive.
    if (Py_TYPE(value) != type || Py_TYPE(type) != meta) return;
    PyObject* enum_globals = PyModule_GetDict(enum_module.get());
    // Lookups in classes' dictionaries, which run no code; what is kept is
    // referenced before anything else is looked at.
    Ref format = Ref::borrow(_PyType_Lookup(type, names.format));
    Ref str = Ref::borrow(_PyType_Lookup(type, names.dunder_str));
    if (!enum_function(format.get(), "Enum.__format__", enum_globals) ||
        !enum_function(str.get(), "Enum.__str__", enum_globals)) {
        return;
    }
    // `_name_` is the member's own; `__class__` is object's, and `__name__`
    // the metaclass's from type.
    if (_PyType_Lookup(type, names.name_) != nullptr ||
        _PyType_Lookup(type, names.class_) != _PyType_Lookup(&PyBaseObject_Type, names.class_) ||
        _PyType_Lookup(meta, names.dunder_name) !=
            _PyType_Lookup(&PyType_Type, names.dunder_name)) {
        return;
    }
    Ref class_name = Ref::borrow(reinterpret_cast<PyHeapTypeObject*>(type)->ht_name);
    Ref format_code = Ref::borrow(function_code(format.get()));
    Ref str_code = Ref::borrow(function_code(str.get()));
    if (!PyUnicode_CheckExact(class_name.get()) || !str_is_str(format.get())) return;
    Ref name = Ref::steal(own_name(value));
    if (!name || !PyUnicode_CheckExact(name.get())) return;
    // Nothing that was looked up may have changed meanwhile.
    if (Py_TYPE(value) != type || Py_TYPE(type) != meta || type->tp_version_tag != version ||
        meta->tp_version_tag != meta_version ||
        reinterpret_cast<PyHeapTypeObject*>(type)->ht_name != class_name.get() ||
        function_code(format.get()) != format_code.get() ||
        function_code(str.get()) != str_code.get()) {
        return;
    }

    MemberText* at = entry_of(value);
    if (at == nullptr) {
        at = &texts[next_text];
        next_text = (next_text + 1) % kMembers;
    }
    const MemberText next{
        Py_NewRef(value),   version,          meta_version,          class_name.release(),
        name.release(),     format.release(), format_code.release(), str.release(),
        str_code.release(), Py_NewRef(text),
    };
    ++changes;
    release(std::exchange(*at, next));
}

void forget_member_texts() {
    ++changes;
    for (MemberText& e : texts)
        release(std::exchange(e, MemberText{}));
}

#else  // shortcuts not compiled in: every member is formatted by the call

PyObject* remembered_member_text(PyObject*) {
    return nullptr;
}

void remember_member_text(PyObject*, PyObject*) {}

void forget_member_texts() {}

#endif

}  // namespace frame::host
