// Owned object references.
//
// `Ref` owns one strong reference and releases it when it goes out of scope,
// so every early return of a function drops what the function holds. Raw
// `PyObject*` values in frame and module code are borrowed unless a comment
// says otherwise; a borrowed reference becomes owned only through
// `Ref::borrow` (which takes a new reference) or `Ref::steal` (which adopts a
// reference that a host call has just returned).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace frame {

class Ref {
  public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = ptr_;
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(ptr_); }

    // Adopts a new reference (possibly null, when the call that made it failed).
    static Ref steal(PyObject* ptr) { return Ref(ptr); }
    // Takes a new reference to a borrowed object.
    static Ref borrow(PyObject* ptr) { return Ref(Py_XNewRef(ptr)); }

    PyObject* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // Hands the reference to the caller.
    [[nodiscard]] PyObject* release() { return std::exchange(ptr_, nullptr); }
    void reset() { Py_CLEAR(ptr_); }

  private:
    explicit Ref(PyObject* ptr) : ptr_(ptr) {}
    PyObject* ptr_ = nullptr;
};

}  // namespace frame
