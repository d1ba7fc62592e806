// korvane.footer: the `Footer` data class, placed and drawn through a drawing
// surface.
//
// Line numbers below are the module's own source lines; they are what
// traceback entries report when a statement or a method step fails.

#include "frame/frame.hpp"

namespace {

using frame::fail;
using frame::Ref;
using frame::str;

// clang-format off
#define FOOTER_STRINGS(X)                                                        \
    X(dataclasses, identifier, "dataclasses")                                    \
    X(dataclass, identifier, "dataclass")                                        \
    X(field, identifier, "field")                                                \
    X(painter_module, identifier, "painter")                                     \
    X(Painter, identifier, "Painter")                                            \
    X(coordinate_module, identifier, "coordinate")                               \
    X(Coordinate, identifier, "Coordinate")                                      \
    X(Footer, identifier, "Footer")                                              \
    X(dunder_module, identifier, "__module__")                                   \
    X(dunder_qualname, identifier, "__qualname__")                               \
    X(dunder_doc, identifier, "__doc__")                                         \
    X(dunder_annotations, identifier, "__annotations__")                         \
    X(dunder_test, identifier, "__test__")                                       \
    X(name, identifier, "name")                                                  \
    X(font, identifier, "font")                                                  \
    X(font_size, identifier, "font_size")                                        \
    X(font_colour, identifier, "font_colour")                                    \
    X(coord, identifier, "coord")                                                \
    X(width, identifier, "width")                                                \
    X(height, identifier, "height")                                              \
    X(painter, identifier, "painter")                                            \
    X(set_draw_position, identifier, "set_draw_position")                        \
    X(draw, identifier, "draw")                                                  \
    X(self, identifier, "self")                                                  \
    X(x, identifier, "x")                                                        \
    X(y, identifier, "y")                                                        \
    X(return_, identifier, "return")                                             \
    X(init, identifier, "init")                                                  \
    X(default_, identifier, "default")                                           \
    X(x_pos, identifier, "x_pos")                                                \
    X(y_pos, identifier, "y_pos")                                                \
    X(get_text_dimension, identifier, "get_text_dimension")                      \
    X(draw_text, identifier, "draw_text")                                        \
    X(add_note, identifier, "add_note")                                          \
    X(str_, identifier, "str")                                                   \
    X(int_, identifier, "int")                                                   \
    X(tuple_, identifier, "tuple")                                               \
    X(full_name, text, "korvane.footer")                                         \
    X(path, text, "korvane/footer")                                              \
    X(qual_set_draw_position, text, "Footer.set_draw_position")                  \
    X(qual_draw, text, "Footer.draw")                                            \
    X(footer_doc, text, "Footer class for drawing footer")                       \
    X(exact_type_note, text,                                                     \
      "This argument check is stricter than the typing rules of PEP 484: "       \
      "it refuses instances of subclasses of built-in types, such as bool "      \
      "for int.")
// clang-format on

enum S : frame::StringId { FOOTER_STRINGS(FRAME_STRING_ID) string_count };

constexpr frame::StringEntry strings[] = {FOOTER_STRINGS(FRAME_STRING_ENTRY)};
static_assert(std::size(strings) == string_count);
static_assert(string_count <= frame::kMaxStrings);

// ---------------------------------------------------------------------------
// Methods

constexpr frame::Method set_draw_position_method{
    .name = "set_draw_position",
    .traceback_name = "korvane.footer.Footer.set_draw_position",
    .name_id = S::set_draw_position,
    .qualname_id = S::qual_set_draw_position,
    .first_line = 41,
    .code_index = 0,
    .nparams = 4,
    .nrequired = 4,
    .params = {S::self, S::x, S::y, S::painter},
    .exact_types = {nullptr, &PyLong_Type, &PyLong_Type, nullptr},
    .defaults = frame::Constant::none,
};
constexpr frame::Method draw_method{
    .name = "draw",
    .traceback_name = "korvane.footer.Footer.draw",
    .name_id = S::draw,
    .qualname_id = S::qual_draw,
    .first_line = 51,
    .code_index = 1,
    .nparams = 2,
    .nrequired = 1,
    .params = {S::self, S::painter},
    .exact_types = {},
    .defaults = frame::Constant::none_tuple,
};

Ref get(PyObject* obj, S name) {
    return frame::get_attr(obj, name);
}

// An iterator is exhausted when its next step gives nothing and raises
// nothing, or raises StopIteration (or a subclass), which is cleared.
bool exhausted() {
    if (!PyErr_Occurred()) return true;
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return false;
    PyErr_Clear();
    return true;
}

[[gnu::cold]] int too_many_values() {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{2});
    return -1;
}

[[gnu::cold]] int too_few_values(Py_ssize_t count) {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", count,
                 count == 1 ? "" : "s");
    return -1;
}

// Unpacks a measurement into exactly two values. An exact tuple or list is
// decided by its length; anything else is iterated, at most three items.
int unpack_pair(PyObject* result, Ref& first, Ref& second) {
    if (PyTuple_CheckExact(result) || PyList_CheckExact(result)) {
        Py_ssize_t length = PySequence_Fast_GET_SIZE(result);
        if (length > 2) return too_many_values();
        if (length < 2) return too_few_values(length);
        PyObject** items = PySequence_Fast_ITEMS(result);
        first = Ref::borrow(items[0]);
        second = Ref::borrow(items[1]);
        return 0;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(result));
    if (!iterator) return -1;
    iternextfunc next = Py_TYPE(iterator.get())->tp_iternext;
    Ref* slots[] = {&first, &second};
    for (Py_ssize_t drawn = 0; drawn < 2; ++drawn) {
        *slots[drawn] = Ref::steal(next(iterator.get()));
        if (!*slots[drawn]) return exhausted() ? too_few_values(drawn) : -1;
    }
    Ref extra = Ref::steal(next(iterator.get()));
    if (extra) return too_many_values();
    return exhausted() ? 0 : -1;
}

PyObject* set_draw_position_body(PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* x = args[1];
    PyObject* y = args[2];
    PyObject* painter = args[3];
    const frame::Method& m = set_draw_position_method;

    // The coordinate is changed in place, so every footer sharing it moves.
    Ref coord = get(self, S::coord);
    if (!coord || frame::set_attr(coord.get(), S::x_pos, x) < 0) return fail(m, 43);
    coord = get(self, S::coord);
    if (!coord || frame::set_attr(coord.get(), S::y_pos, y) < 0) return fail(m, 44);
    if (frame::set_attr(self, S::painter, painter) < 0) return fail(m, 45);

    Ref name = get(self, S::name);
    if (!name) return fail(m, 47);
    Ref font = get(self, S::font);
    if (!font) return fail(m, 47);
    Ref font_size = get(self, S::font_size);
    if (!font_size) return fail(m, 47);
    Ref size = frame::call_method(painter, S::get_text_dimension,
                                  {name.get(), font.get(), font_size.get()});
    if (!size) return fail(m, 46);
    Ref width;
    Ref height;
    if (unpack_pair(size.get(), width, height) < 0 ||
        frame::set_attr(self, S::width, width.get()) < 0 ||
        frame::set_attr(self, S::height, height.get()) < 0) {
        return fail(m, 46);
    }

    // The result is read back from the objects, not taken from the arguments.
    coord = get(self, S::coord);
    if (!coord) return fail(m, 49);
    Ref x_pos = get(coord.get(), S::x_pos);
    if (!x_pos) return fail(m, 49);
    coord = get(self, S::coord);
    if (!coord) return fail(m, 49);
    Ref y_pos = get(coord.get(), S::y_pos);
    if (!y_pos) return fail(m, 49);
    width = get(self, S::width);
    if (!width) return fail(m, 49);
    height = get(self, S::height);
    if (!height) return fail(m, 49);
    PyObject* placed = PyTuple_New(4);
    if (placed == nullptr) return fail(m, 49);
    PyTuple_SET_ITEM(placed, 0, x_pos.release());
    PyTuple_SET_ITEM(placed, 1, y_pos.release());
    PyTuple_SET_ITEM(placed, 2, width.release());
    PyTuple_SET_ITEM(placed, 3, height.release());
    return placed;
}

PyObject* draw_body(PyObject* const* args) {
    PyObject* self = args[0];
    const frame::Method& m = draw_method;

    // Only None selects the remembered surface; a false surface is used as given.
    Ref surface = Ref::borrow(args[1]);
    if (surface.get() == Py_None) {
        surface = get(self, S::painter);
        if (!surface) return fail(m, 54);
    }
    Ref coord = get(self, S::coord);
    if (!coord) return fail(m, 57);
    Ref x_pos = get(coord.get(), S::x_pos);
    if (!x_pos) return fail(m, 57);
    coord = get(self, S::coord);
    if (!coord) return fail(m, 58);
    Ref y_pos = get(coord.get(), S::y_pos);
    if (!y_pos) return fail(m, 58);
    Ref name = get(self, S::name);
    if (!name) return fail(m, 59);
    Ref font = get(self, S::font);
    if (!font) return fail(m, 60);
    Ref font_size = get(self, S::font_size);
    if (!font_size) return fail(m, 61);
    Ref font_colour = get(self, S::font_colour);
    if (!font_colour) return fail(m, 62);
    Ref drawn = frame::call_method(
        surface.get(), S::draw_text,
        {x_pos.get(), y_pos.get(), name.get(), font.get(), font_size.get(), font_colour.get()});
    if (!drawn) return fail(m, 56);
    Py_RETURN_NONE;
}

PyMethodDef method_defs[] = {
    frame::method_def<set_draw_position_method, set_draw_position_body>(
        "Set the position of the footer to be drawn"),
    frame::method_def<draw_method, draw_body>("Draw the footer"),
};

constexpr const frame::Method* methods[] = {&set_draw_position_method, &draw_method};

// ---------------------------------------------------------------------------
// Module body

// One field of the record: `field(init=..., default=...)` at its line.
struct Field {
    S name;
    int line;
    bool init;
    enum class Default { none, value_none, coordinate, zero } default_kind;
};

int store_field(frame::ClassStatement& footer, const Field& f, int& line) {
    line = f.line;
    Ref field = frame::lookup_global(str(S::field));
    if (!field) return -1;
    PyObject* init = f.init ? Py_True : Py_False;
    Ref value;
    if (f.default_kind == Field::Default::none) {
        Ref kwnames = frame::tuple_of({str(S::init)});
        if (!kwnames) return -1;
        value = frame::call(field.get(), {init}, kwnames.get());
    } else {
        // The one default Coordinate, shared by every footer made without one.
        Ref default_value;
        switch (f.default_kind) {
            case Field::Default::coordinate: {
                Ref coordinate = frame::lookup_global(str(S::Coordinate));
                if (!coordinate) return -1;
                default_value = frame::call(coordinate.get(), {});
                if (!default_value) return -1;
                break;
            }
            case Field::Default::zero:
                default_value = Ref::borrow(frame::state.int_zero);
                break;
            default:
                default_value = Ref::borrow(Py_None);
                break;
        }
        Ref kwnames = frame::tuple_of({str(S::init), str(S::default_)});
        if (!kwnames) return -1;
        value = frame::call(field.get(), {init, default_value.get()}, kwnames.get());
    }
    if (!value) return -1;
    return footer.store(str(f.name), value.get());
}

int footer_statement(int& line) {
    line = 28;
    frame::ClassStatement footer;
    if (footer.begin(str(S::Footer), str(S::footer_doc)) < 0) return -1;
    Ref annotations = frame::dict_of({
        {str(S::name), str(S::str_)},
        {str(S::font), str(S::str_)},
        {str(S::font_size), str(S::int_)},
        {str(S::font_colour), str(S::str_)},
        {str(S::coord), str(S::Coordinate)},
        {str(S::width), str(S::int_)},
        {str(S::height), str(S::int_)},
        {str(S::painter), str(S::Painter)},
    });
    if (!annotations || footer.store(str(S::dunder_annotations), annotations.get()) < 0) {
        return -1;
    }

    using D = Field::Default;
    const Field fields[] = {
        {S::name, 31, true, D::none},
        {S::font, 32, true, D::value_none},
        {S::font_size, 33, true, D::value_none},
        {S::font_colour, 34, true, D::value_none},
        {S::coord, 36, true, D::coordinate},
        {S::width, 37, false, D::zero},
        {S::height, 38, false, D::zero},
        {S::painter, 39, false, D::none},
    };
    for (const Field& f : fields) {
        if (store_field(footer, f, line) < 0) return -1;
    }

    line = 41;
    Ref place_annotations = frame::dict_of({
        {str(S::x), str(S::int_)},
        {str(S::y), str(S::int_)},
        {str(S::painter), str(S::Painter)},
        {str(S::return_), str(S::tuple_)},
    });
    if (!place_annotations || footer.store_method(set_draw_position_method, &method_defs[0],
                                                  place_annotations.get()) < 0) {
        return -1;
    }

    line = 51;
    Ref draw_annotations = frame::dict_of({{str(S::painter), str(S::Painter)}});
    if (!draw_annotations ||
        footer.store_method(draw_method, &method_defs[1], draw_annotations.get(),
                            frame::state.none_tuple) < 0) {
        return -1;
    }

    line = 27;
    Ref dataclass = frame::lookup_global(str(S::dataclass));
    if (!dataclass) return -1;
    line = 28;
    Ref cls = footer.finish();
    if (!cls) return -1;
    line = 27;
    Ref decorated = frame::call(dataclass.get(), {cls.get()});
    if (!decorated) return -1;
    frame::enable_direct_construction(decorated.get());
    line = 28;
    return frame::store_global(str(S::Footer), decorated.get());
}

int body(int& line) {
    line = 22;
    if (frame::import_names(S::dataclasses, {S::dataclass, S::field}, 0) < 0) return -1;
    line = 23;
    if (frame::import_names(S::painter_module, {S::Painter}, 1) < 0) return -1;
    line = 24;
    if (frame::import_names(S::coordinate_module, {S::Coordinate}, 1) < 0) return -1;
    if (footer_statement(line) < 0) return -1;
    line = 1;
    Ref test = Ref::steal(PyDict_New());
    if (!test) return -1;
    return frame::store_global(str(S::dunder_test), test.get());
}

const frame::ModuleTable table = {
    .short_name = "footer",
    .full_name = "korvane.footer",
    .path = "korvane/footer",
    .init_name = "init korvane.footer",
    .reinit_message =
        "Module 'footer' has already been imported. Re-initialisation is not supported.",
    .strings = strings,
    .nstrings = std::size(strings),
    .full_name_id = S::full_name,
    .path_id = S::path,
    .class_keys = {.module = S::dunder_module,
                   .qualname = S::dunder_qualname,
                   .doc = S::dunder_doc,
                   .mro_entries = frame::kNoString,
                   .prepare = frame::kNoString},
    .has_none_tuple = true,
    .methods = methods,
    .nmethods = std::size(methods),
    .add_note_id = S::add_note,
    .note_id = S::exact_type_note,
    .body = body,
};

}  // namespace

PyMODINIT_FUNC PyInit_footer() {
    return frame::init(table);
}
