// SPDX-License-Identifier: BSD-2-Clause
// C++ conveniences for images of the image library, shared by the program,
// the Python module and the tests: one owning handle and one plane view.
#ifndef VZSTREAM_VZIMAGE_HPP
#define VZSTREAM_VZIMAGE_HPP

#include <cstdint>
#include <memory>

#include "imgcore.h"

namespace vz {

// Deletes the image it owns (ic_image_delete accepts null).
struct ImageDeleter {
    void operator()(ic_image_t *image) const { ic_image_delete(image); }
};
using ImagePtr = std::unique_ptr<ic_image_t, ImageDeleter>;

// 8-bit pixels that something else owns, row by row.
struct PlaneView {
    const uint8_t *data = nullptr;
    int32_t stride = 0; // bytes from one row to the next
    int32_t width = 0;
    int32_t height = 0;
};

// A zero-copy one-channel image of a plane; release(opaque) is called once
// no image refers to the pixels any more (see ic_image_wrap_u8). Null when
// the image library refuses the plane; release is then not called.
inline ImagePtr wrap_plane(const PlaneView &p, ic_release_fn release, void *opaque) {
    return ImagePtr(ic_image_wrap_u8(p.data, p.stride, p.width, p.height, release, opaque));
}

} // namespace vz

#endif
