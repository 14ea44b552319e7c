/* SPDX-License-Identifier: BSD-2-Clause */
// A read-only view of one 8-bit plane: a channel of an image or a level of a
// pyramid. Pixel (x, y) is data[y * stride + x].
#ifndef VZ_ALIGN_PLANE_H
#define VZ_ALIGN_PLANE_H

#include <cstddef>
#include <cstdint>

#include "imgcore.h"

namespace vz::align {

struct Plane {
    const uint8_t *data = nullptr;
    int32_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;

    const uint8_t *row(int32_t y) const { return data + static_cast<ptrdiff_t>(y) * stride; }
};

// Channel `channel` of image when it is 8-bit; false (and *out untouched)
// otherwise.
inline bool plane_of(const ic_image_t *image, int32_t channel, Plane *out) {
    if (ic_image_get_type_c(image, channel) != IC_TYPE_U8) return false;
    int32_t stride = 0;
    const uint8_t *data = ic_image_read_pixels_c(image, channel, &stride);
    if (!data) return false;
    *out = {data, stride, ic_image_get_width(image), ic_image_get_height(image)};
    return true;
}

} // namespace vz::align

#endif
