// Frames from numpy arrays: one channel of a 2-D or H x W x C uint8 array as
// an image of the image library.
//
// A channel whose pixels are one byte apart (and whose rows do not overlap)
// is wrapped without copying: the image holds a reference to the array until
// the image library releases the buffer, which happens when the last image
// sharing it is gone, possibly inside a library call. Other layouts
// (interleaved channels, column steps other than 1, negative or overlapping
// rows) are copied into a buffer of their own.
#ifndef VUZUDOVU_PYTHON_FRAME_H
#define VUZUDOVU_PYTHON_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "vzimage.hpp"

namespace vzpy {

namespace py = pybind11;

// Bytes [begin, end) of memory.
struct Span {
    const uint8_t *begin = nullptr;
    const uint8_t *end = nullptr;
    bool empty() const { return begin == end; }
    bool overlaps(const Span &o) const {
        return !empty() && !o.empty() && begin < o.end && o.begin < end;
    }
    bool operator==(const Span &o) const { return begin == o.begin && end == o.end; }
};

// The caller's memory that wrapped images still share, one entry per
// wrapped image buffer until the image library releases it. Used with the
// GIL held (releases are deferred to it, see DeferredReleases).
class HeldFrames {
public:
    bool overlaps(const Span &s) const;
    void add(const Span &s) { spans_.push_back(s); }
    void remove(const Span &s);

private:
    std::vector<Span> spans_;
};

// One channel of an array.
struct Plane {
    py::array array;       // the caller's array
    const uint8_t *origin; // its pixel (0, 0)
    ptrdiff_t row_step;    // bytes from a pixel to the one below
    ptrdiff_t col_step;    // bytes from a pixel to the one on its right
    int32_t width;
    int32_t height;

    // Every byte the plane's pixels can touch.
    Span span() const;
    // True when the image library can use the array's memory as it is.
    bool wrappable() const;
};

// Largest frame side: block positions are 16-bit.
constexpr int64_t kMaxSide = 65535;

// Channel `channel` of `value`, named `what` in errors. TypeError when value
// is not a numpy array of uint8; ValueError for other shapes than H x W (with
// channel 0) and H x W x C (C > channel), for empty frames and for sides
// above kMaxSide.
Plane plane_of(py::handle value, int32_t channel, const char *what);

// An image of the plane: the array's memory when wrappable (entered in
// `held` until the image library lets go of it), else a copy. MemoryError
// when memory runs out.
vz::ImagePtr image_of(const Plane &plane, HeldFrames &held);

// While one lives on a thread, the releases of wrapped arrays that the image
// library makes on that thread are kept and done when it goes away, which
// must happen with the GIL held. Lets library calls run without the GIL.
class DeferredReleases {
public:
    DeferredReleases();
    ~DeferredReleases();
    DeferredReleases(const DeferredReleases &) = delete;
    DeferredReleases &operator=(const DeferredReleases &) = delete;

    // False when full (the caller then releases at once).
    bool keep(void *wrapped);

private:
    static constexpr int kCapacity = 8;
    DeferredReleases *outer_;
    void *kept_[kCapacity];
    int count_ = 0;
};

} // namespace vzpy

#endif
