// Traceback entries.
//
// An exception leaving a method or an initialisation gets one entry: a frame
// whose code object names the function, the module's path and the line. The
// code objects are cached per library in a table sorted by (line, function
// name) and searched by bisection. Each cached code object begins at its
// entry's line, so a frame made from it reports that line without any change
// to the frame itself.

#include "frame/frame.hpp"

#include <frameobject.h>

#include <cstring>

namespace frame {

namespace {

struct CacheEntry {
    int line;
    const char* funcname;
    PyObject* code;
};

constexpr std::size_t kCacheStep = 64;

struct {
    CacheEntry* entries = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
} cache;

int compare(const CacheEntry& entry, int line, const char* funcname) {
    if (entry.line != line) return entry.line < line ? -1 : 1;
    return std::strcmp(entry.funcname, funcname);
}

// Index of the first entry not below (line, funcname).
std::size_t lower_bound(int line, const char* funcname) {
    std::size_t lo = 0;
    std::size_t hi = cache.size;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (compare(cache.entries[mid], line, funcname) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Inserts a new reference to `code` at `pos`; when the table cannot grow the
// code object simply stays uncached.
void insert(std::size_t pos, int line, const char* funcname, PyObject* code) {
    if (cache.size == cache.capacity) {
        std::size_t capacity = cache.capacity + kCacheStep;
        auto* grown =
            static_cast<CacheEntry*>(PyMem_Realloc(cache.entries, capacity * sizeof(CacheEntry)));
        if (grown == nullptr) return;
        cache.entries = grown;
        cache.capacity = capacity;
    }
    std::memmove(cache.entries + pos + 1, cache.entries + pos,
                 (cache.size - pos) * sizeof(CacheEntry));
    cache.entries[pos] = {line, funcname, Py_NewRef(code)};
    ++cache.size;
}

// New reference to the cached code object for (funcname, line), made and
// cached on first use; null with the host's error when it cannot be made.
PyObject* code_for(const char* funcname, int line) {
    std::size_t pos = lower_bound(line, funcname);
    if (pos < cache.size && compare(cache.entries[pos], line, funcname) == 0) {
        return Py_NewRef(cache.entries[pos].code);
    }
    PyObject* code = reinterpret_cast<PyObject*>(PyCode_NewEmpty(state.path, funcname, line));
    if (code == nullptr) return nullptr;
    // Making the code object may have collected garbage and run finalizers
    // that added entries of their own, so the place is looked up again.
    pos = lower_bound(line, funcname);
    if (pos < cache.size && compare(cache.entries[pos], line, funcname) == 0) return code;
    insert(pos, line, funcname, code);
    return code;
}

}  // namespace

void add_traceback(const char* funcname, int line) {
    // The exception being reported is set aside while the entry is made, so
    // that the host's calls below run without an exception pending.
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr) return;  // nothing to report
    PyObject* tb = PyException_GetTraceback(exc);
    Ref code = Ref::steal(code_for(funcname, line));
    if (!code) {
        // What stays pending is the error of making the code object.
        Py_XDECREF(tb);
        Py_DECREF(exc);
        return;
    }
    Ref frame = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_New(
        PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), state.dict, nullptr)));
    if (!frame) PyErr_Clear();  // no entry, but the reported exception goes on
    PyObject* now = PyException_GetTraceback(exc);
    if (now != tb) PyException_SetTraceback(exc, tb != nullptr ? tb : Py_None);
    Py_XDECREF(now);
    Py_XDECREF(tb);
    PyErr_SetRaisedException(exc);
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace frame
