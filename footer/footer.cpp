// korvane.footer: the `Footer` data class, placed and drawn through a drawing
// surface.
//
// The line numbers in `lines` are the module's own source lines; they are
// what traceback entries report when a statement or a method step fails.

#include "frame/frame.hpp"

namespace {

using frame::fail;
using frame::Ref;
using frame::string;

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
    X(name, identifier, "name")                                                  \
    X(font, identifier, "font")                                                  \
    X(font_size, identifier, "font_size")                                        \
    X(font_colour, identifier, "font_colour")                                    \
    X(coord, identifier, "coord")                                                \
    X(width, identifier, "width")                                                \
    X(height, identifier, "height")                                              \
    X(painter, identifier, "painter")                                            \
    X(self, identifier, "self")                                                  \
    X(x, identifier, "x")                                                        \
    X(y, identifier, "y")                                                        \
    X(return_, identifier, "return")                                             \
    X(init_keyword, identifier, "init")                                                  \
    X(default_, identifier, "default")                                           \
    X(x_pos, identifier, "x_pos")                                                \
    X(y_pos, identifier, "y_pos")                                                \
    X(get_text_dimension, identifier, "get_text_dimension")                      \
    X(draw_text, identifier, "draw_text")                                        \
    X(str_, identifier, "str")                                                   \
    X(int_, identifier, "int")                                                   \
    X(tuple_, identifier, "tuple")                                               \
    X(footer_doc, text, "Footer class for drawing footer")
// clang-format on

enum S : frame::StringId { FOOTER_STRINGS(FRAME_STRING_ID) string_count };

constexpr frame::StringEntry strings[] = {FOOTER_STRINGS(FRAME_STRING_ENTRY)};
static_assert(std::size(strings) == string_count);
static_assert(string_count <= frame::kMaxStrings);

// ---------------------------------------------------------------------------
// Source lines of the module's statements

namespace lines {
constexpr int import_dataclass = 22;   // from dataclasses import dataclass, field
constexpr int import_painter = 23;     // from .painter import Painter
constexpr int import_coordinate = 24;  // from .coordinate import Coordinate
constexpr int decorator = 27;          // @dataclass
constexpr int footer_class = 28;       // class Footer:
constexpr int name_field = 31;         //   name: "str" = field(init=True)
constexpr int font_field = 32;         //   font: "str" = field(init=True, default=None)
constexpr int font_size_field = 33;    //   font_size: "int" = field(init=True, default=None)
constexpr int font_colour_field = 34;  //   font_colour: "str" = field(init=True, default=None)
constexpr int coord_field = 36;        //   coord: ... = field(init=True, default=Coordinate())
constexpr int width_field = 37;        //   width: "int" = field(init=False, default=0)
constexpr int height_field = 38;       //   height: "int" = field(init=False, default=0)
constexpr int painter_field = 39;      //   painter: "Painter" = field(init=False)
constexpr int def_place = 41;          //   def set_draw_position(self, x, y, painter):
constexpr int place_x = 43;            //     self.coord.x_pos = x
constexpr int place_y = 44;            //     self.coord.y_pos = y
constexpr int place_painter = 45;      //     self.painter = painter
constexpr int measure = 46;            //     self.width, self.height = painter.get_text_dimension(
constexpr int measure_args = 47;       //       self.name, self.font, self.font_size)
constexpr int place_result = 49;       //     return (self.coord.x_pos, ..., self.height)
constexpr int def_draw = 51;           //   def draw(self, painter: "Painter" = None):
constexpr int draw_remembered = 54;    //       painter = self.painter  (if painter is None)
constexpr int draw_call = 56;          //     painter.draw_text(
constexpr int draw_x = 57;             //       self.coord.x_pos,
constexpr int draw_y = 58;             //       self.coord.y_pos,
constexpr int draw_name = 59;          //       self.name,
constexpr int draw_font = 60;          //       self.font,
constexpr int draw_font_size = 61;     //       self.font_size,
constexpr int draw_font_colour = 62;   //       self.font_colour)
}  // namespace lines

// ---------------------------------------------------------------------------
// Methods

PyObject* set_draw_position_body(PyObject* const* args);
PyObject* draw_body(PyObject* const* args);
PyObject* draw_direct(PyObject* const* args, Py_ssize_t nargs, bool& taken);

constexpr frame::Method set_draw_position_method{
    .name = "set_draw_position",
    .class_name = "Footer",
    .first_line = lines::def_place,
    .params = {{{.name = S::self},
                {.name = S::x, .exact_type = &PyLong_Type},
                {.name = S::y, .exact_type = &PyLong_Type},
                {.name = S::painter}}},
    .annotations =
        {{{S::x, S::int_}, {S::y, S::int_}, {S::painter, S::Painter}, {S::return_, S::tuple_}}},
    .doc = "Set the position of the footer to be drawn",
    .body = set_draw_position_body,
};
constexpr frame::Method draw_method{
    .name = "draw",
    .class_name = "Footer",
    .first_line = lines::def_draw,
    .params = {{{.name = S::self}, {.name = S::painter, .none_default = true}}},
    .annotations = {{{S::painter, S::Painter}}},
    .doc = "Draw the footer",
    .body = draw_body,
    .direct = draw_direct,
};

Ref get(PyObject* obj, S name) {
    return frame::get_attr(obj, name);
}

// self.coord.<name>, with `self.coord` read afresh, as each such expression
// in the source reads it.
Ref get_coord_attr(PyObject* self, S name) {
    Ref coord = get(self, S::coord);
    if (!coord) return coord;
    return get(coord.get(), name);
}

// self.coord.<name> = value, likewise.
int set_coord_attr(PyObject* self, S name, PyObject* value) {
    Ref coord = get(self, S::coord);
    if (!coord) return -1;
    return frame::set_attr(coord.get(), name, value);
}

// Fields read together where the read caches keep them in the instances'
// values (frame::peek_attrs): reading them at once runs no code, so it is
// reading them one after the other.
constexpr frame::StringId draw_fields[] = {S::coord, S::name, S::font, S::font_size,
                                           S::font_colour};
// The same with the remembered surface, for a draw that is given none.
constexpr frame::StringId drawn_fields[] = {S::coord,     S::name,        S::font,
                                            S::font_size, S::font_colour, S::painter};
constexpr frame::StringId measured_fields[] = {S::name, S::font, S::font_size};
constexpr frame::StringId placed_fields[] = {S::coord, S::width, S::height};
constexpr frame::StringId position_fields[] = {S::x_pos, S::y_pos};
constexpr frame::StringId size_fields[] = {S::width, S::height};
frame::ReadPlan<std::size(draw_fields)> draw_plan;
frame::ReadPlan<std::size(drawn_fields)> drawn_plan;
frame::ReadPlan<std::size(measured_fields)> measured_plan;
frame::ReadPlan<std::size(placed_fields)> placed_plan;
frame::ReadPlan<std::size(position_fields)> position_plan;
// Fields stored together likewise (frame::set_attrs).
frame::WritePlan<std::size(position_fields)> position_stores;
frame::WritePlan<std::size(size_fields)> size_stores;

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

frame::ResultTuple<4> placements;  // set_draw_position's results

PyObject* set_draw_position_body(PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* x = args[1];
    PyObject* y = args[2];
    PyObject* painter = args[3];
    const frame::Method& m = set_draw_position_method;

    // The coordinate is changed in place, so every footer sharing it moves.
    PyObject* coord = frame::peek_attr(self, S::coord);
    if (PyObject* const position[] = {x, y};
        coord == nullptr || !frame::set_attrs(coord, position_stores, position_fields, position)) {
        if (set_coord_attr(self, S::x_pos, x) < 0) return fail(m, lines::place_x);
        if (set_coord_attr(self, S::y_pos, y) < 0) return fail(m, lines::place_y);
    }
    if (frame::set_attr(self, S::painter, painter) < 0) return fail(m, lines::place_painter);

    Ref text[3];  // name, font, font_size
    if (PyObject * found[3]; frame::peek_attrs(self, measured_plan, measured_fields, found)) {
        for (std::size_t k = 0; k < 3; ++k)
            text[k] = Ref::borrow(found[k]);
    } else {
        for (std::size_t k = 0; k < 3; ++k) {
            if (!(text[k] = get(self, static_cast<S>(measured_fields[k])))) {
                return fail(m, lines::measure_args);
            }
        }
    }
    Ref size = frame::call_method(painter, S::get_text_dimension,
                                  {text[0].get(), text[1].get(), text[2].get()});
    if (!size) return fail(m, lines::measure);
    Ref width;
    Ref height;
    if (unpack_pair(size.get(), width, height) < 0) return fail(m, lines::measure);
    if (PyObject* const measured[] = {width.get(), height.get()};
        !frame::set_attrs(self, size_stores, size_fields, measured) &&
        (frame::set_attr(self, S::width, width.get()) < 0 ||
         frame::set_attr(self, S::height, height.get()) < 0)) {
        return fail(m, lines::measure);
    }

    // The result is read back from the objects, not taken from the arguments.
    Ref items[4];  // x_pos, y_pos, width, height
    PyObject* placed_values[3];
    PyObject* position[2];
    if (frame::peek_attrs(self, placed_plan, placed_fields, placed_values) &&
        frame::peek_attrs(placed_values[0], position_plan, position_fields, position)) {
        PyObject* const found[] = {position[0], position[1], placed_values[1], placed_values[2]};
        for (std::size_t k = 0; k < 4; ++k)
            items[k] = Ref::borrow(found[k]);
    } else if (!(items[0] = get_coord_attr(self, S::x_pos)) ||
               !(items[1] = get_coord_attr(self, S::y_pos)) || !(items[2] = get(self, S::width)) ||
               !(items[3] = get(self, S::height))) {
        return fail(m, lines::place_result);
    }
    PyObject* placed = placements.make(items);
    if (placed == nullptr) return fail(m, lines::place_result);
    return placed;
}

// What draw passes to the surface: the coordinate's x_pos and y_pos, then
// the footer's name, font, font_size and font_colour, read in that order
// into `values`. Returns 0, or the line of the read that failed.
int read_drawn(PyObject* self, Ref (&values)[6]) {
    PyObject* fields[std::size(draw_fields)];
    PyObject* position[std::size(position_fields)];
    if (frame::peek_attrs(self, draw_plan, draw_fields, fields) &&
        frame::peek_attrs(fields[0], position_plan, position_fields, position)) {
        PyObject* const found[] = {position[0], position[1], fields[1],
                                   fields[2],   fields[3],   fields[4]};
        for (std::size_t k = 0; k < std::size(found); ++k)
            values[k] = Ref::borrow(found[k]);
        return 0;
    }
    if (!(values[0] = get_coord_attr(self, S::x_pos))) return lines::draw_x;
    if (!(values[1] = get_coord_attr(self, S::y_pos))) return lines::draw_y;
    if (!(values[2] = get(self, S::name))) return lines::draw_name;
    if (!(values[3] = get(self, S::font))) return lines::draw_font;
    if (!(values[4] = get(self, S::font_size))) return lines::draw_font_size;
    if (!(values[5] = get(self, S::font_colour))) return lines::draw_font_colour;
    return 0;
}

// The whole of draw while the caches hold for the footer, its coordinate
// and the surface's class, whose draw_text is a Python function: every read
// finds its value in place, so nothing runs before the call.
PyObject* draw_direct(PyObject* const* args, Py_ssize_t nargs, bool& taken) {
    PyObject* self = args[0];
    PyObject* surface = nargs > 1 ? args[1] : Py_None;
    PyObject* fields[std::size(drawn_fields)];
    if (surface == Py_None) {
        if (!frame::peek_attrs(self, drawn_plan, drawn_fields, fields)) return nullptr;
        surface = fields[5];
    } else if (!frame::peek_attrs(self, draw_plan, draw_fields, fields)) {
        return nullptr;
    }
    PyObject* position[std::size(position_fields)];
    if (!frame::peek_attrs(fields[0], position_plan, position_fields, position)) return nullptr;
    PyObject* function = frame::peek_method(surface, S::draw_text);
    if (function == nullptr) return nullptr;
    taken = true;
    // call_function holds what it passes: the call may drop the footer's own
    // references.
    PyObject* const stack[] = {surface,   position[0], position[1], fields[1],
                               fields[2], fields[3],   fields[4]};
    Ref drawn = frame::call_function(function, stack);
    if (!drawn) return fail(draw_method, lines::draw_call);
    Py_RETURN_NONE;
}

PyObject* draw_body(PyObject* const* args) {
    PyObject* self = args[0];
    const frame::Method& m = draw_method;

    // Only None selects the remembered surface; a false surface is used as given.
    Ref surface = Ref::borrow(args[1]);
    if (surface.get() == Py_None) {
        surface = get(self, S::painter);
        if (!surface) return fail(m, lines::draw_remembered);
    }
    Ref v[6];
    if (int line = read_drawn(self, v)) return fail(m, line);
    Ref drawn = frame::call_method(
        surface.get(), S::draw_text,
        {v[0].get(), v[1].get(), v[2].get(), v[3].get(), v[4].get(), v[5].get()});
    if (!drawn) return fail(m, lines::draw_call);
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Module body

// One field of the record: `field(init=...)` or `field(init=..., default=...)`
// at its line.
struct Field {
    S name;
    int line;
    bool init;
    enum class Default {
        omitted,     // field(init=...): no default
        none,        // default=None
        coordinate,  // default=Coordinate()
        zero,        // default=0
    } default_kind;
};

int store_field(frame::ClassStatement& footer, const Field& f) {
    Ref field = frame::lookup_global(string(S::field));
    if (!field) return -1;
    PyObject* init = f.init ? Py_True : Py_False;
    Ref value;
    if (f.default_kind == Field::Default::omitted) {
        Ref kwnames = frame::tuple_of({string(S::init_keyword)});
        if (!kwnames) return -1;
        value = frame::call(field.get(), {init}, kwnames.get());
    } else {
        // The one default Coordinate, shared by every footer made without one.
        Ref default_value;
        switch (f.default_kind) {
            case Field::Default::coordinate: {
                Ref coordinate = frame::lookup_global(string(S::Coordinate));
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
        Ref kwnames = frame::tuple_of({string(S::init_keyword), string(S::default_)});
        if (!kwnames) return -1;
        value = frame::call(field.get(), {init, default_value.get()}, kwnames.get());
    }
    if (!value) return -1;
    return footer.store(string(f.name), value.get());
}

// The decorated class statement; its own steps are at `class Footer:`, the
// decorator's at `@dataclass`.
int footer_statement() {
    frame::ClassStatement footer;
    // The statement starts at its decorator.
    if (footer.begin(string(S::Footer), string(S::footer_doc), lines::decorator) < 0) return -1;
    if (footer.annotate({
            {S::name, S::str_},
            {S::font, S::str_},
            {S::font_size, S::int_},
            {S::font_colour, S::str_},
            {S::coord, S::Coordinate},
            {S::width, S::int_},
            {S::height, S::int_},
            {S::painter, S::Painter},
        }) < 0) {
        return -1;
    }

    using D = Field::Default;
    const Field fields[] = {
        {S::name, lines::name_field, true, D::omitted},
        {S::font, lines::font_field, true, D::none},
        {S::font_size, lines::font_size_field, true, D::none},
        {S::font_colour, lines::font_colour_field, true, D::none},
        {S::coord, lines::coord_field, true, D::coordinate},
        {S::width, lines::width_field, false, D::zero},
        {S::height, lines::height_field, false, D::zero},
        {S::painter, lines::painter_field, false, D::omitted},
    };
    for (const Field& f : fields) {
        if (frame::step(f.line, store_field(footer, f)) < 0) return -1;
    }

    if (footer.define(set_draw_position_method) < 0) return -1;
    if (footer.define(draw_method) < 0) return -1;

    Ref dataclass = frame::step(lines::decorator, frame::lookup_global(string(S::dataclass)));
    if (!dataclass) return -1;
    // The names that set_draw_position assigns, sorted.
    Ref cls = footer.finish({S::height, S::painter, S::width});
    if (!cls) return -1;
    Ref decorated = frame::step(lines::decorator, frame::call(dataclass.get(), {cls.get()}));
    if (!decorated) return -1;
    // The names that a footer's own code stores, in the order a footer stores them: the
    // fields that __init__ assigns, then those that set_draw_position assigns. Reserved
    // now, footers made in bulk keep them in their values once they are placed.
    if (decorated.get() == cls.get() &&
        frame::reserve_instance_names(cls.get(), {S::name, S::font, S::font_size, S::font_colour,
                                                  S::coord, S::painter, S::width, S::height}) < 0) {
        return -1;
    }
    frame::enable_direct_construction(decorated.get());
    return frame::store_global(string(S::Footer), decorated.get());
}

int import_dataclass() {
    return frame::import_names(S::dataclasses, {S::dataclass, S::field}, 0);
}

int import_painter() {
    return frame::import_names(S::painter_module, {S::Painter}, 1);
}

int import_coordinate() {
    return frame::import_names(S::coordinate_module, {S::Coordinate}, 1);
}

// The module's statements, each at its line; a step inside one that fails
// says its own line.
constexpr frame::Statement body[] = {
    {lines::import_dataclass, import_dataclass},
    {lines::import_painter, import_painter},
    {lines::import_coordinate, import_coordinate},
    {lines::footer_class, footer_statement},
};

const frame::ModuleTable table = {
    .short_name = "footer",
    .strings = strings,
    .nstrings = std::size(strings),
    .methods = frame::methods<set_draw_position_method, draw_method>(),
    .body = body,
    .nstatements = std::size(body),
};

}  // namespace

PyMODINIT_FUNC PyInit_footer() {
    return frame::init(table);
}
