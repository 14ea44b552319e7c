/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Inner layout of an image, shared by the files of libimgcore.
 *
 * Each channel refers to a Store: one reference-counted block of pixels.
 * Stores that the library allocates hold their pixels right behind the
 * header (data != null); a store wrapping a caller's buffer has data == null
 * and is read only. A channel may be written only through a store it holds
 * alone (refs == 1) with data != null; own_pixels() arranges that.
 */
#ifndef VUZUDOVU_IMGCORE_IMAGE_INTERNAL_H
#define VUZUDOVU_IMGCORE_IMAGE_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "imgcore.h"

/* Helpers shared between the files of the library, not exported. */
#define VZ_IC_HIDDEN __attribute__((visibility("hidden")))

namespace vz_ic {

struct Store {
    std::atomic<int32_t> refs;
    uint8_t *data;         /* writable pixels, null for a wrapped buffer */
    const uint8_t *pixels; /* first row, equal to data when that is set */
    ic_release_fn release; /* wrapped buffers only */
    void *opaque;
};

struct Channel {
    int32_t type;
    int32_t stride; /* bytes from one row to the next */
    Store *store;
};

/* Bytes per pixel of a type, 0 for an unknown one. */
VZ_IC_HIDDEN int32_t bytes_per_pixel(int32_t type);

/* The channel, or null when the image is null or has no such channel. */
VZ_IC_HIDDEN const Channel *channel_of(const ic_image_t *image, int32_t channel);

/* Gives channel c of image pixels of its own unless it already has them and
 * returns the first row, writable (the stride is in the channel). keep: the
 * pixels keep their values; otherwise a new store's contents are undefined.
 * Null when the copy cannot be allocated; the image is then unchanged. */
VZ_IC_HIDDEN uint8_t *own_pixels(ic_image_t *image, int32_t c, bool keep);

} // namespace vz_ic

struct ic_image {
    int32_t xpos;
    int32_t ypos;
    int32_t lod;
    int32_t width;
    int32_t height;
    int32_t channels;
    vz_ic::Channel ch[IC_MAX_CHANNELS];
};

#endif
