// korvane.coordinate: the `Side` enumeration and the `Coordinate` record.
//
// The line numbers in `lines` are the module's own source lines; they are
// what traceback entries report when a statement or a method step fails.

#include "frame/frame.hpp"
#include "frame/text.hpp"

namespace {

using frame::fail;
using frame::Ref;
using frame::string;

// clang-format off
#define COORDINATE_STRINGS(X)                                    \
    X(Enum, identifier, "Enum")                                  \
    X(Side, identifier, "Side")                                  \
    X(TOP, identifier, "TOP")                                    \
    X(BOTTOM, identifier, "BOTTOM")                              \
    X(LEFT, identifier, "LEFT")                                  \
    X(RIGHT, identifier, "RIGHT")                                \
    X(NONE, identifier, "NONE")                                  \
    X(Coordinate, identifier, "Coordinate")                      \
    X(x_pos, identifier, "x_pos")                                \
    X(y_pos, identifier, "y_pos")                                \
    X(side, identifier, "side")                                  \
    X(connected, identifier, "connected")                        \
    X(self, identifier, "self")                                  \
    X(return_, identifier, "return")                             \
    X(enum_, identifier, "enum")                                 \
    X(int_, identifier, "int")                                   \
    X(bool_, identifier, "bool")                                 \
    X(str_, identifier, "str")                                   \
    X(int_pair, text, "(int, int)")                              \
    X(repr_pos, text, "pos: (")                                  \
    X(repr_comma, text, ",")                                     \
    X(repr_side, text, "), side: ")                              \
    X(repr_connected, text, ", connected: ")
// clang-format on

enum S : frame::StringId { COORDINATE_STRINGS(FRAME_STRING_ID) string_count };

constexpr frame::StringEntry strings[] = {COORDINATE_STRINGS(FRAME_STRING_ENTRY)};
static_assert(std::size(strings) == string_count);
static_assert(string_count <= frame::kMaxStrings);

// ---------------------------------------------------------------------------
// Source lines of the module's statements

namespace lines {
constexpr int import_enum = 1;        // from enum import Enum
constexpr int side_class = 4;         // class Side(Enum):
constexpr int top = 5;                //     TOP = "TOP"
constexpr int bottom = 6;             //     BOTTOM = "BOTTOM"
constexpr int left = 7;               //     LEFT = "LEFT"
constexpr int right = 8;              //     RIGHT = "RIGHT"
constexpr int none = 9;               //     NONE = ""
constexpr int coordinate_class = 12;  // class Coordinate:
constexpr int def_init = 18;          //     def __init__(self):
constexpr int init_x = 19;            //         self.x_pos = 0
constexpr int init_y = 20;            //         self.y_pos = 0
constexpr int init_side = 21;         //         self.side = Side.NONE
constexpr int init_connected = 22;    //         self.connected = False
constexpr int def_repr = 24;          //     def __repr__(self) -> "str":
constexpr int repr_result = 25;       //         return f"pos: ({self.x_pos},{self.y_pos}), ..."
constexpr int def_get_xy = 27;        //     def get_xy(self) -> "(int, int)":
constexpr int get_xy_result = 28;     //         return self.x_pos, self.y_pos
}  // namespace lines

// ---------------------------------------------------------------------------
// Methods

PyObject* init_quick(PyObject* const* args);
PyObject* init_body(PyObject* const* args);
PyObject* repr_body(PyObject* const* args);
PyObject* get_xy_body(PyObject* const* args);
PyObject* get_xy_quick(PyObject* const* args);

constexpr frame::Method init_method{
    .name = "__init__",
    .class_name = "Coordinate",
    .first_line = lines::def_init,
    .params = {{{.name = S::self}}},
    .annotations = {},
    .doc = nullptr,
    .body = init_body,
    .quick = init_quick,
};
constexpr frame::Method repr_method{
    .name = "__repr__",
    .class_name = "Coordinate",
    .first_line = lines::def_repr,
    .params = {{{.name = S::self}}},
    .annotations = {{{S::return_, S::str_}}},
    .doc = nullptr,
    .body = repr_body,
};
constexpr frame::Method get_xy_method{
    .name = "get_xy",
    .class_name = "Coordinate",
    .first_line = lines::def_get_xy,
    .params = {{{.name = S::self}}},
    .annotations = {{{S::return_, S::int_pair}}},
    .doc = nullptr,
    .body = get_xy_body,
    .quick = get_xy_quick,
};

// A fresh coordinate whose class is as the caches know it, with `Side` and
// its `NONE` remembered: the four stores of the body would run no code and
// cannot fail, so they are made at once.
PyObject* init_quick(PyObject* const* args) {
    PyObject* self = args[0];
    if (PyObject* side_enum = frame::peek_global_cached(S::Side)) {
        if (PyObject* none = frame::peek_class_attr(side_enum, S::NONE)) {
            static constexpr frame::StringId names[] = {S::x_pos, S::y_pos, S::side, S::connected};
            PyObject* const values[] = {frame::state.int_zero, frame::state.int_zero, none,
                                        Py_False};
            if (frame::set_fresh_attrs(self, names, values)) Py_RETURN_NONE;
        }
    }
    return nullptr;
}

PyObject* init_body(PyObject* const* args) {
    PyObject* self = args[0];
    if (frame::set_attr(self, S::x_pos, frame::state.int_zero) < 0) {
        return fail(init_method, lines::init_x);
    }
    if (frame::set_attr(self, S::y_pos, frame::state.int_zero) < 0) {
        return fail(init_method, lines::init_y);
    }
    // `Side` is looked up at each construction, so rebinding the global
    // affects the coordinates made afterwards.
    Ref side_enum = frame::lookup_global_cached(S::Side);
    if (!side_enum) return fail(init_method, lines::init_side);
    Ref none = frame::get_class_attr(side_enum.get(), S::NONE);
    if (!none || frame::set_attr(self, S::side, none.get()) < 0) {
        return fail(init_method, lines::init_side);
    }
    if (frame::set_attr(self, S::connected, Py_False) < 0)
        return fail(init_method, lines::init_connected);
    Py_RETURN_NONE;
}

// Reads self.<name> and renders it.
int render_attr(PyObject* self, S name, frame::Rendered& rendered) {
    Ref value = frame::get_attr(self, name);
    if (!value) return -1;
    return rendered.render(value.get());
}

// The positions and the side, read together where the caches keep them in
// the instance's values: reading the side before the positions are rendered
// is reading it after, when rendering them runs no code.
constexpr frame::StringId shown_fields[] = {S::x_pos, S::y_pos, S::side};
frame::ReadPlan<std::size(shown_fields)> shown_plan;

PyObject* repr_body(PyObject* const* args) {
    PyObject* self = args[0];
    // Each value is read and rendered before the next one is read.
    frame::Rendered x, y, side, connected;
    if (PyObject * shown[3]; frame::peek_attrs(self, shown_plan, shown_fields, shown) &&
                             frame::Rendered::renders_quietly(shown[0]) &&
                             frame::Rendered::renders_quietly(shown[1])) {
        if (x.render(shown[0]) < 0 || y.render(shown[1]) < 0 || side.render(shown[2]) < 0 ||
            render_attr(self, S::connected, connected) < 0) {
            return fail(repr_method, lines::repr_result);
        }
    } else if (render_attr(self, S::x_pos, x) < 0 || render_attr(self, S::y_pos, y) < 0 ||
               render_attr(self, S::side, side) < 0 ||
               render_attr(self, S::connected, connected) < 0) {
        return fail(repr_method, lines::repr_result);
    }
    using frame::Piece;
    const Piece pieces[] = {Piece::of(string(S::repr_pos)),       x.piece(),
                            Piece::of(string(S::repr_comma)),     y.piece(),
                            Piece::of(string(S::repr_side)),      side.piece(),
                            Piece::of(string(S::repr_connected)), connected.piece()};
    PyObject* result = frame::join(pieces);
    if (result == nullptr) return fail(repr_method, lines::repr_result);
    return result;
}

frame::ResultTuple<2> pairs;  // get_xy's results

constexpr frame::StringId position_fields[] = {S::x_pos, S::y_pos};
frame::ReadPlan<std::size(position_fields)> position_plan;

// Both values where the caches remember them, and the last pair free to be
// refilled: nothing to call.
PyObject* get_xy_quick(PyObject* const* args) {
    PyObject* position[2];
    if (!frame::peek_attrs(args[0], position_plan, position_fields, position)) return nullptr;
    return pairs.refill({position[0], position[1]});
}

PyObject* get_xy_body(PyObject* const* args) {
    PyObject* self = args[0];
    Ref x = frame::get_attr(self, S::x_pos);
    if (!x) return fail(get_xy_method, lines::get_xy_result);
    Ref y = frame::get_attr(self, S::y_pos);
    if (!y) return fail(get_xy_method, lines::get_xy_result);
    Ref pair[] = {std::move(x), std::move(y)};
    PyObject* result = pairs.make(pair);
    if (result == nullptr) return fail(get_xy_method, lines::get_xy_result);
    return result;
}

// ---------------------------------------------------------------------------
// Module body

int side_statement() {
    frame::ClassStatement side;
    if (side.begin(string(S::Side), {string(S::Enum)}, lines::side_class) < 0) return -1;
    struct Member {
        S name;
        PyObject* value;
        int line;
    };
    const Member members[] = {
        {S::TOP, string(S::TOP), lines::top},
        {S::BOTTOM, string(S::BOTTOM), lines::bottom},
        {S::LEFT, string(S::LEFT), lines::left},
        {S::RIGHT, string(S::RIGHT), lines::right},
        {S::NONE, frame::state.empty_str, lines::none},
    };
    for (const Member& member : members) {
        if (frame::step(member.line, side.store(string(member.name), member.value)) < 0) return -1;
    }
    Ref cls = side.finish({});
    if (!cls) return -1;
    return frame::store_global(string(S::Side), cls.get());
}

int coordinate_statement() {
    frame::ClassStatement coordinate;
    if (coordinate.begin(string(S::Coordinate), nullptr, lines::coordinate_class) < 0) return -1;
    if (coordinate.annotate({{S::x_pos, S::int_},
                             {S::y_pos, S::int_},
                             {S::side, S::Side},
                             {S::connected, S::bool_}}) < 0) {
        return -1;
    }
    if (coordinate.define(init_method) < 0) return -1;
    if (coordinate.define(repr_method) < 0) return -1;
    if (coordinate.define(get_xy_method) < 0) return -1;

    // The names that __init__ assigns, sorted.
    Ref cls = coordinate.finish({S::connected, S::side, S::x_pos, S::y_pos});
    if (!cls) return -1;
    frame::enable_direct_construction(cls.get());
    return frame::store_global(string(S::Coordinate), cls.get());
}

int import_enum() {
    return frame::import_names(S::enum_, {S::Enum}, 0);
}

// The module's statements, each at its line; a step inside one that fails
// says its own line.
constexpr frame::Statement body[] = {
    {lines::import_enum, import_enum},
    {lines::side_class, side_statement},
    {lines::coordinate_class, coordinate_statement},
};

const frame::ModuleTable table = {
    .short_name = "coordinate",
    .strings = strings,
    .nstrings = std::size(strings),
    .methods = frame::methods<init_method, repr_method, get_xy_method>(),
    .body = body,
    .nstatements = std::size(body),
};

}  // namespace

PyMODINIT_FUNC PyInit_coordinate() {
    return frame::init(table);
}
