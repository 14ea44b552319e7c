// SPDX-License-Identifier: BSD-2-Clause
#include "frame.h"

#include "vzstream.h"

#include <cstring>
#include <new>
#include <string>

namespace vzpy {
namespace {

// Turns one channel of a numpy array into an image, sharing the caller's memory where the layout
// allows and copying it otherwise. plane_of checks the array and describes the channel as a Plane;
// image_of then wraps or copies it and enters wrapped memory in the HeldFrames it is given. The
// release callback later undoes that entry and the array reference, at once under the GIL or,
// while a DeferredReleases lives on the thread, in that object's destructor. This thread-local
// pointer is the innermost such object, null when there is none.
thread_local DeferredReleases *t_deferred = nullptr;

// What a wrapped buffer holds on to until the image library releases it.
struct Wrapped {
    PyObject *array; // a reference to the caller's array
    Layout pixels;   // its pixels that the image shares
    HeldFrames *held;
};

// With the GIL held.
void finish_release(Wrapped *w) {
    // Must come before the delete: the layout to look up is stored in w.
    w->held->remove(w->pixels);
    Py_DECREF(w->array);
    delete w;
}

// Release callback of a wrapped array: drops the reference the image held.
void release_array(void *opaque) {
    // May run on a thread without the GIL, so nothing of Python or of the held list is touched
    // before this test. With no keeper, or a full one, the GIL is taken below.
    if (t_deferred && t_deferred->keep(opaque)) return;
    const PyGILState_STATE state = PyGILState_Ensure();
    finish_release(static_cast<Wrapped *>(opaque));
    PyGILState_Release(state);
}

std::string shape_text(const py::array &a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

[[noreturn]] void memory_error(const char *text) {
    PyErr_SetString(PyExc_MemoryError, text);
    throw py::error_already_set();
}

} // namespace

Span Layout::span() const {
    // The lowest and highest pixel along each axis, whatever the signs.
    const ptrdiff_t rows = row_step * (height - 1);
    const ptrdiff_t cols = col_step * (width - 1);
    // With height 3, row_step -10, width 4 and col_step 1, rows is -20 and cols is 3, so the span
    // runs from origin - 20 up to, but not including, origin + 4.
    const ptrdiff_t lo = (rows < 0 ? rows : 0) + (cols < 0 ? cols : 0);
    const ptrdiff_t hi = (rows > 0 ? rows : 0) + (cols > 0 ? cols : 0);
    return {origin + lo, origin + hi + 1};
}

bool Layout::meets(const Layout &o) const {
    if (!span().overlaps(o.span())) return false;
    const bool rows_of_bytes = col_step == 1 && o.col_step == 1 && height > 1 && o.height > 1;
    // The remainder below needs one positive period that is at least as long as either row.
    // Without it the overlap of the spans is the answer, which may say yes where no byte is
    // shared.
    if (!rows_of_bytes || row_step != o.row_step || row_step < width || row_step < o.width)
        return true;
    // The other's rows start `offset` bytes into a row period of this one:
    // they meet a row of it when they start inside one or run into the next.
    ptrdiff_t offset = (o.origin - origin) % row_step;
    if (offset < 0) offset += row_step;
    // With row_step 100 and both widths 40, offset 50 fits the gap (50 to 90) and does not meet;
    // offset 70 ends at 110 and runs 10 bytes into the next row.
    return offset < width || offset + o.width > row_step;
}

bool Layout::operator==(const Layout &o) const {
    return origin == o.origin && row_step == o.row_step && col_step == o.col_step &&
           width == o.width && height == o.height;
}

bool HeldFrames::meets(const Layout &l) const {
    for (const Layout &h : held_)
        if (h.meets(l)) return true;
    return false;
}

void HeldFrames::remove(const Layout &l) {
    for (auto it = held_.begin(); it != held_.end(); ++it)
        if (*it == l) {
            // Drops one entry only: memory wrapped twice is listed twice, and the other image
            // still shares it.
            held_.erase(it);
            return;
        }
}

bool Plane::wrappable() const {
    // The step along an axis of length 1 is never taken, so its value does not matter. Otherwise
    // rows must not overlap, and their step must fit the 32-bit stride that image_of passes on.
    const bool unit_columns = width == 1 || col_step == 1;
    const bool rows_apart = height == 1 || (row_step >= width && row_step <= INT32_MAX);
    return unit_columns && rows_apart;
}

Plane plane_of(py::handle value, int32_t channel, const char *what) {
    const std::string name = what;
    if (!py::isinstance<py::array>(value))
        throw py::type_error(name + " must be a numpy.ndarray of uint8, got " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    auto array = py::reinterpret_borrow<py::array>(value);
    if (!array.dtype().equal(py::dtype::of<uint8_t>()))
        throw py::type_error(name + " must have dtype uint8, got " +
                             std::string(py::str(array.dtype())));
    const py::ssize_t ndim = array.ndim();
    if (ndim != 2 && ndim != 3)
        throw py::value_error(name + " must be 2-D (H, W) or 3-D (H, W, C), got shape " +
                              shape_text(array));
    if (ndim == 2 && channel != 0)
        throw py::value_error(name + " has one channel (shape " + shape_text(array) +
                              "); the estimator measures channel " + std::to_string(channel));
    if (ndim == 3 && array.shape(2) <= channel)
        throw py::value_error(name + " has " + std::to_string(array.shape(2)) +
                              " channels (shape " + shape_text(array) +
                              "); the estimator measures channel " + std::to_string(channel));
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    if (height == 0 || width == 0)
        throw py::value_error(name + " is empty (shape " + shape_text(array) + ")");
    if (height > kMaxSide || width > kMaxSide)
        throw py::value_error(name + " is too large (shape " + shape_text(array) +
                              "): frames are at most 65535 pixels wide and high");

    const auto *base = static_cast<const uint8_t *>(array.data());
    const ptrdiff_t channel_step = ndim == 3 ? array.strides(2) : 0;
    Plane plane;
    // For channel 2 of packed three-channel pixels the origin is base + 2 and col_step is 3, so
    // the plane gets copied; a transposed planar array has col_step 1 and can be wrapped.
    plane.origin = base + channel_step * channel;
    plane.row_step = array.strides(0);
    plane.col_step = array.strides(1);
    plane.width = static_cast<int32_t>(width);
    plane.height = static_cast<int32_t>(height);
    plane.array = array;
    return plane;
}

vz::ImagePtr image_of(const Plane &p, HeldFrames &held) {
    if (p.wrappable()) {
        // A single row may carry any row step, even a negative one, so the width stands in for it.
        const int32_t stride = p.height == 1 ? p.width : static_cast<int32_t>(p.row_step);
        auto *w = new (std::nothrow) Wrapped{p.array.ptr(), p, &held};
        if (!w) memory_error("cannot wrap the frame (out of memory)");
        vz::ImagePtr image =
            vz::wrap_plane({p.origin, stride, p.width, p.height}, release_array, w);
        if (!image) {
            delete w;
            memory_error("cannot wrap the frame (out of memory)");
        }
        // This is the reference finish_release gives back. It is taken only after the wrap
        // succeeded, so the failure path above has just w to free.
        p.array.inc_ref();
        held.add(w->pixels);
        return image;
    }

    vz::ImagePtr image(vzs_plane_copy(p.origin, p.row_step, p.col_step, p.width, p.height));
    if (!image) memory_error("cannot copy the frame (out of memory)");
    return image;
}

DeferredReleases::DeferredReleases() : outer_(t_deferred) {
    t_deferred = this;
}

DeferredReleases::~DeferredReleases() {
    // Unhooked before the loop: Py_DECREF can run Python code, and a release made there must not
    // be added to the list being walked.
    t_deferred = outer_;
    for (int i = 0; i < count_; ++i) finish_release(static_cast<Wrapped *>(kept_[i]));
}

bool DeferredReleases::keep(void *wrapped) {
    if (count_ == kCapacity) return false;
    kept_[count_++] = wrapped;
    return true;
}

} // namespace vzpy
