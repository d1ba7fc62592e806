// A text builder: a new str joined from pieces in one allocation, the pieces
// being strs as they are or values rendered as format(value, "") renders
// them, common ones written as ASCII characters in place.

#pragma once

#include "frame/frame.hpp"
#include "frame/host/integers.hpp"
#include "frame/host/member_text.hpp"

#include <algorithm>
#include <cstring>

namespace frame {

// One piece of the text form: the characters of a str, or ASCII characters
// held in place.
struct Piece {
    const void* data;
    Py_ssize_t length;
    int kind;  // bytes per character
    Py_UCS4 maxchar;

    static Piece of(PyObject* text) {
        if (PyUnicode_IS_COMPACT_ASCII(text)) {
            // A compact ASCII str: its characters follow its header.
            return {reinterpret_cast<PyASCIIObject*>(text) + 1, PyUnicode_GET_LENGTH(text),
                    PyUnicode_1BYTE_KIND, 0x7F};
        }
        return {PyUnicode_DATA(text), PyUnicode_GET_LENGTH(text), PyUnicode_KIND(text),
                PyUnicode_MAX_CHAR_VALUE(text)};
    }
};

// A value rendered as format(value, "") gives it. Exact ints and floats, and
// True, False and None, are written as ASCII characters in place; exact strs
// are used as they are; anything else goes through the general formatting
// call.
class Rendered {
  public:
    // Whether rendering `value` runs no code: an exact str, int or float,
    // True, False or None.
    static bool renders_quietly(PyObject* value) {
        return PyUnicode_CheckExact(value) || PyLong_CheckExact(value) ||
               PyFloat_CheckExact(value) || value == Py_True || value == Py_False ||
               value == Py_None;
    }

    // 0, or -1 with the exception of the value's __format__ set.
    int render(PyObject* value) {
        if (PyUnicode_CheckExact(value)) {
            text_ = Ref::borrow(value);
        } else if (PyLong_CheckExact(value)) {
            if (write_int(value)) return 0;
            text_ = Ref::steal(PyLong_Type.tp_repr(value));
        } else if (value == Py_True || value == Py_False || value == Py_None) {
            // bool and NoneType cannot be changed or subclassed: their
            // __format__ with an empty format string is their string().
            if (value == Py_False) {
                write_literal("False");
            } else {
                write_literal(value == Py_True ? "True" : "None");
            }
            return 0;
        } else if (PyFloat_CheckExact(value)) {
            // The float's repr: the shortest text that reads back the same.
            char* text =
                PyOS_double_to_string(PyFloat_AS_DOUBLE(value), 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
            if (text == nullptr) {
                PyErr_NoMemory();
                return -1;
            }
            // At most 24 characters ("-1.7976931348623157e+308"), so it fits.
            const bool fits = std::strlen(text) <= sizeof ascii_;
            if (fits) write_ascii(text);
            PyMem_Free(text);
            if (fits) return 0;
            text_ = Ref::steal(PyFloat_Type.tp_repr(value));
        } else if (PyObject* known = host::remembered_member_text(value)) {
            text_ = Ref::borrow(known);
        } else {
            text_ = Ref::steal(PyObject_Format(value, state.empty_str));
            if (text_) host::remember_member_text(value, text_.get());
        }
        return text_ ? 0 : -1;
    }

    Piece piece() const {
        if (text_) return Piece::of(text_.get());
        return {ascii_ + start_, length_, PyUnicode_1BYTE_KIND, 0x7F};
    }

  private:
    void write_ascii(const char* text) {
        start_ = 0;
        length_ = static_cast<Py_ssize_t>(std::strlen(text));
        std::memcpy(ascii_, text, static_cast<std::size_t>(length_));
    }

    // A literal, its length known when compiled: no strlen.
    template <std::size_t N>
    void write_literal(const char (&text)[N]) {
        static_assert(N - 1 <= sizeof ascii_);
        std::memcpy(ascii_, text, N - 1);
        start_ = 0;
        length_ = N - 1;
    }

    // The decimal digits of an int that fits in a long long, with a leading
    // minus sign when negative; false for a larger one.
    bool write_int(PyObject* value) {
        long long n;
        if (!host::int_value(value, n)) return false;
        // Written from the end of the buffer backwards, where they stay.
        char* end = ascii_ + sizeof ascii_;
        char* at = end;
        unsigned long long magnitude =
            n < 0 ? 0 - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
        // Two digits at a time.
        static constexpr char pairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        while (magnitude >= 100) {
            const auto pair = magnitude % 100;
            magnitude /= 100;
            at -= 2;
            std::memcpy(at, pairs + 2 * pair, 2);
        }
        if (magnitude >= 10) {
            at -= 2;
            std::memcpy(at, pairs + 2 * magnitude, 2);
        } else {
            *--at = static_cast<char>('0' + magnitude);
        }
        if (n < 0) *--at = '-';
        start_ = at - ascii_;
        length_ = end - at;
        return true;
    }

    Ref text_;
    char ascii_[32];
    Py_ssize_t start_ = 0;
    Py_ssize_t length_ = 0;
};

template <typename From, typename To>
inline void widen(const void* from, void* to, Py_ssize_t length) {
    const auto* src = static_cast<const From*>(from);
    std::copy(src, src + length, static_cast<To*>(to));
}

// Copies `piece` to `to`, widening its characters when the result's
// characters (`to_kind` bytes each) are wider.
inline void copy_piece(char* to, int to_kind, const Piece& piece) {
    if (piece.kind == to_kind) {
        std::memcpy(to, piece.data, static_cast<std::size_t>(piece.length) * to_kind);
    } else if (piece.kind == PyUnicode_1BYTE_KIND && to_kind == PyUnicode_2BYTE_KIND) {
        widen<Py_UCS1, Py_UCS2>(piece.data, to, piece.length);
    } else if (piece.kind == PyUnicode_1BYTE_KIND) {
        widen<Py_UCS1, Py_UCS4>(piece.data, to, piece.length);
    } else {
        widen<Py_UCS2, Py_UCS4>(piece.data, to, piece.length);
    }
}

// Joins the pieces into one new string, made in a single allocation.
template <std::size_t N>
PyObject* join(const Piece (&pieces)[N]) {
    Py_ssize_t total = 0;
    Py_UCS4 maxchar = 0x7F;
    for (const Piece& piece : pieces) {
        total += piece.length;  // each piece is far below PY_SSIZE_T_MAX / N
        maxchar = std::max(maxchar, piece.maxchar);
    }
    const Py_ssize_t width = maxchar < 0x100 ? 1 : maxchar < 0x10000 ? 2 : 4;
    const Py_ssize_t header =
        maxchar < 0x80 ? sizeof(PyASCIIObject) : sizeof(PyCompactUnicodeObject);
    if (total > (PY_SSIZE_T_MAX - header) / width - 1) {
        PyErr_SetString(PyExc_OverflowError, "join() result is too long for a Python string");
        return nullptr;
    }
    PyObject* result = PyUnicode_New(total, maxchar);
    if (result == nullptr) return nullptr;
    const int kind = PyUnicode_KIND(result);
    char* to = static_cast<char*>(PyUnicode_DATA(result));
    for (const Piece& piece : pieces) {
        copy_piece(to, kind, piece);
        to += piece.length * kind;
    }
    return result;
}

}  // namespace frame
