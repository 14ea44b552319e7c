/* SPDX-License-Identifier: BSD-2-Clause */
/* Helpers shared by the libimgcore tests. */
#ifndef VZ_TESTS_IMGCORE_IMAGE_TEST_UTIL_H
#define VZ_TESTS_IMGCORE_IMAGE_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "image_ptr.h"
#include "imgcore.h"

using ImagePtr = vz::test::Image;

/* A one-channel 8-bit image whose pixel (x, y) is pattern(x, y). */
inline uint8_t pattern(int32_t x, int32_t y) {
    /* The cast keeps the value modulo 256. Pixel (36, 10) is 252 + 310 + 3 = 565, stored as 53.
       Neighbours differ by 7 across and 31 down, so shifted rows or columns show. */
    return static_cast<uint8_t>(x * 7 + y * 31 + 3);
}

inline ImagePtr make_pattern_u8(int32_t w, int32_t h) {
    ImagePtr img(ic_image_create(0, 0, 1, IC_TYPE_U8, w, h, 0));
    int32_t stride = 0;
    /* If creation failed, this returns null, the loop is skipped and the caller receives the null
       image. */
    uint8_t *p = ic_image_write_pixels_c(img.get(), 0, &stride);
    for (int32_t y = 0; p && y < h; y++)
        for (int32_t x = 0; x < w; x++) p[y * stride + x] = pattern(x, y);
    return img;
}

/* The bytes of one channel's pixels, row after row without padding. */
inline std::vector<uint8_t> channel_bytes(const ic_image_t *image, int32_t c) {
    int32_t stride = 0;
    const uint8_t *p = ic_image_read_pixels_c(image, c, &stride);
    const int32_t type = ic_image_get_type_c(image, c);
    /* Bytes of real pixels in a row. A missing channel has a null pointer, so the result is then
       an empty vector. */
    const int32_t row = ic_image_get_width(image) * (type == IC_TYPE_U16 ? 2 : 1);
    std::vector<uint8_t> out;
    for (int32_t y = 0; p && y < ic_image_get_height(image); y++)
        out.insert(out.end(), p + y * stride, p + y * stride + row);
    return out;
}

/* The channel must exist and (x, y) must lie inside it; nothing is checked here. */
inline uint32_t pixel_at(const ic_image_t *image, int32_t c, int32_t x, int32_t y) {
    int32_t stride = 0;
    const uint8_t *p = ic_image_read_pixels_c(image, c, &stride);
    if (ic_image_get_type_c(image, c) == IC_TYPE_U8) return p[y * stride + x];
    uint16_t v;
    /* Stride is in bytes, hence 2 * x. */
    std::memcpy(&v, p + y * stride + 2 * x, sizeof v);
    return v;
}

#endif
