/* SPDX-License-Identifier: BSD-2-Clause */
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
    bool overlaps(const Span &o) const { return begin < o.end && o.begin < end; }
};

// The pixels of one channel of an array in memory.
struct Layout {
    const uint8_t *origin; // pixel (0, 0)
    ptrdiff_t row_step;    // bytes from a pixel to the one below
    ptrdiff_t col_step;    // bytes from a pixel to the one on its right
    int32_t width;
    int32_t height;

    // Every byte the pixels can touch.
    Span span() const;
    // Whether the two share a pixel's byte. Exact for rows of adjacent
    // pixels the same step apart (two fields of one frame do not meet);
    // otherwise whether their spans overlap.
    bool meets(const Layout &o) const;
    bool operator==(const Layout &o) const;
};

// The caller's memory that wrapped images still share, one entry per
// wrapped image buffer until the image library releases it. Used with the
// GIL held (releases are deferred to it, see DeferredReleases).
class HeldFrames {
public:
    bool meets(const Layout &l) const;
    void add(const Layout &l) { held_.push_back(l); }
    void remove(const Layout &l);

private:
    std::vector<Layout> held_;
};

// One channel of an array.
struct Plane : Layout {
    py::array array; // the caller's array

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
