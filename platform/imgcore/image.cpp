// SPDX-License-Identifier: BSD-2-Clause
/*
 * Image lifetime, geometry and pixel access, with reference-counted
 * copy-on-write storage.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "image_internal.h"
#include "imgcore.h"

namespace vz_ic {

int32_t bytes_per_pixel(int32_t type) {
    switch (type) {
    case IC_TYPE_U8:
        return 1;
    case IC_TYPE_U16:
        return 2;
    default:
        return 0;
    }
}

const Channel *channel_of(const ic_image_t *image, int32_t channel) {
    if (!image || channel < 0 || channel >= image->channels) return nullptr;
    return &image->ch[channel];
}

} // namespace vz_ic

using vz_ic::Channel;
using vz_ic::Store;

namespace {

/* Largest block malloc may be asked for: a size that also fits ptrdiff_t. */
constexpr uint64_t kMaxBlock =
    uint64_t{PTRDIFF_MAX} < uint64_t{SIZE_MAX} ? uint64_t{PTRDIFF_MAX} : uint64_t{SIZE_MAX};

/* Bytes of one row of pixels, or -1 when that does not fit an int32_t. */
int32_t row_bytes(int32_t type, int32_t width) {
    const int64_t n = int64_t{width} * vz_ic::bytes_per_pixel(type);
    return n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

/* The row stride the library uses for rows of n bytes, or -1. */
int32_t padded_stride(int32_t n) {
    const int64_t s = (int64_t{n} + (IC_ROW_ALIGN - 1)) & ~int64_t{IC_ROW_ALIGN - 1};
    return s > INT32_MAX ? -1 : static_cast<int32_t>(s);
}

/* Large frames are read at scattered blocks: with 4 KiB pages nearly every
 * block costs a TLB miss. A large buffer therefore starts on a huge-page
 * boundary and, where that wastes at most an eighth of it, also ends on one;
 * where the kernel offers transparent huge pages on request, they are asked
 * for over every whole huge page of the buffer. */
constexpr uint64_t kHugePage = uint64_t{2} << 20;
constexpr uint64_t kMaxRoundingWaste = 8; /* 1/8 of the buffer */

/* Bytes to allocate for a block of n bytes. */
uint64_t allocation_size(uint64_t n) {
    if (n < kHugePage / 2) return n;
    const uint64_t rounded = (n + kHugePage - 1) & ~(kHugePage - 1);
    return rounded - n <= n / kMaxRoundingWaste && rounded <= kMaxBlock ? rounded : n;
}

/* n bytes for a store; from a huge-page boundary when n is a huge page or
 * more. Either way the block is given back with free(). */
void *allocate_pixels(uint64_t n) {
    if (n < kHugePage) return std::malloc(static_cast<size_t>(n));
    void *mem = nullptr;
    if (posix_memalign(&mem, static_cast<size_t>(kHugePage), static_cast<size_t>(n)) != 0)
        return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(mem, static_cast<size_t>(n & ~(kHugePage - 1)), MADV_HUGEPAGE);
#endif
    return mem;
}

/* A store of height rows of `stride` bytes, holding one reference. */
Store *store_alloc(int32_t stride, int32_t height) {
    const uint64_t bytes = uint64_t(uint32_t(stride)) * uint32_t(height);
    const uint64_t head = sizeof(Store) + (IC_ROW_ALIGN - 1);
    if (bytes > kMaxBlock - head) return nullptr;
    void *mem = allocate_pixels(allocation_size(head + bytes));
    if (!mem) return nullptr;
    Store *s = new (mem) Store;
    s->refs.store(1, std::memory_order_relaxed);
    uintptr_t p = reinterpret_cast<uintptr_t>(s + 1);
    p = (p + (IC_ROW_ALIGN - 1)) & ~uintptr_t{IC_ROW_ALIGN - 1};
    s->data = reinterpret_cast<uint8_t *>(p);
    s->pixels = s->data;
    s->release = nullptr;
    s->opaque = nullptr;
    return s;
}

/* A store wrapping a caller's buffer, holding one reference. */
Store *store_wrap(const uint8_t *pixels, ic_release_fn release, void *opaque) {
    void *mem = std::malloc(sizeof(Store));
    if (!mem) return nullptr;
    Store *s = new (mem) Store;
    s->refs.store(1, std::memory_order_relaxed);
    s->data = nullptr;
    s->pixels = pixels;
    s->release = release;
    s->opaque = opaque;
    return s;
}

void store_retain(Store *s) {
    /* A new reference is taken from an existing one: no ordering needed. */
    s->refs.fetch_add(1, std::memory_order_relaxed);
}

void store_release(Store *s) {
    if (!s) return;
    /* acq_rel: every use of the pixels by other holders happens before the
     * last holder frees them or hands the buffer back. */
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (!s->data && s->release) s->release(s->opaque);
    s->~Store();
    std::free(s);
}

ic_image_t *image_alloc() {
    void *mem = std::malloc(sizeof(ic_image_t));
    if (!mem) return nullptr;
    std::memset(mem, 0, sizeof(ic_image_t));
    return static_cast<ic_image_t *>(mem);
}

void image_free(ic_image_t *image) {
    for (int32_t c = 0; c < image->channels; c++) store_release(image->ch[c].store);
    std::free(image);
}

/* Number of channels for a creation mask, 0 for an invalid one. */
int32_t channels_of_mask(int32_t mask) {
    if (mask <= 0 || mask > 7) return 0;
    return mask >= 4 ? 3 : mask >= 2 ? 2 : 1;
}

} // namespace

namespace vz_ic {

uint8_t *own_pixels(ic_image_t *image, int32_t c, bool keep) {
    Channel &ch = image->ch[c];
    Store *old = ch.store;
    /* acquire: reads by holders that let go of this store are done. */
    if (old->data && old->refs.load(std::memory_order_acquire) == 1) return old->data;

    const int32_t row = row_bytes(ch.type, image->width);
    const int32_t stride = padded_stride(row);
    Store *s = store_alloc(stride, image->height);
    if (!s) return nullptr;
    if (keep) {
        for (int32_t y = 0; y < image->height; y++) {
            uint8_t *dst = s->data + size_t(y) * size_t(stride);
            std::memcpy(dst, old->pixels + size_t(y) * size_t(ch.stride), size_t(row));
            std::memset(dst + row, 0, size_t(stride - row));
        }
    }
    ch.store = s;
    ch.stride = stride;
    store_release(old);
    return s->data;
}

} // namespace vz_ic

extern "C" {

ic_image_t *ic_image_create(int32_t xpos, int32_t ypos, int32_t channel_mask, int32_t type,
                            int32_t width, int32_t height, int32_t lod) {
    const int32_t channels = channels_of_mask(channel_mask);
    if (!channels || !vz_ic::bytes_per_pixel(type) || width < 0 || height < 0) return nullptr;
    const int32_t row = row_bytes(type, width);
    const int32_t stride = row < 0 ? -1 : padded_stride(row);
    if (stride < 0) return nullptr;

    ic_image_t *image = image_alloc();
    if (!image) return nullptr;
    image->xpos = xpos;
    image->ypos = ypos;
    image->lod = lod;
    image->width = width;
    image->height = height;
    for (int32_t c = 0; c < channels; c++) {
        Store *s = store_alloc(stride, height);
        if (!s) {
            image_free(image);
            return nullptr;
        }
        std::memset(s->data, 0, size_t(stride) * size_t(height));
        image->ch[c] = Channel{type, stride, s};
        image->channels = c + 1;
    }
    return image;
}

ic_image_t *ic_image_wrap_u8(const uint8_t *pixels, int32_t stride, int32_t width, int32_t height,
                             ic_release_fn release, void *opaque) {
    if (!pixels || width < 0 || height < 0 || stride < width) return nullptr;
    ic_image_t *image = image_alloc();
    if (!image) return nullptr;
    Store *s = store_wrap(pixels, release, opaque);
    if (!s) {
        std::free(image);
        return nullptr;
    }
    image->width = width;
    image->height = height;
    image->ch[0] = Channel{IC_TYPE_U8, stride, s};
    image->channels = 1;
    return image;
}

ic_image_t *ic_image_copy(const ic_image_t *image, int32_t lod, int32_t flags) {
    if (!image || flags != 0 || (lod != IC_LOD_SOURCE && lod != image->lod)) return nullptr;
    ic_image_t *copy = image_alloc();
    if (!copy) return nullptr;
    *copy = *image;
    for (int32_t c = 0; c < copy->channels; c++) store_retain(copy->ch[c].store);
    return copy;
}

void ic_image_delete(ic_image_t *image) {
    if (image) image_free(image);
}

int32_t ic_image_set_geometry(ic_image_t *image, int32_t xpos, int32_t ypos, int32_t lod) {
    if (!image) return IC_EINVAL;
    image->xpos = xpos;
    image->ypos = ypos;
    image->lod = lod;
    return IC_OK;
}

int32_t ic_image_get_type_c(const ic_image_t *image, int32_t channel) {
    const Channel *ch = vz_ic::channel_of(image, channel);
    return ch ? ch->type : IC_TYPE_NONE;
}

int32_t ic_image_get_channels(const ic_image_t *image) {
    return image ? image->channels : 0;
}
int32_t ic_image_get_lod(const ic_image_t *image) {
    return image ? image->lod : 0;
}
int32_t ic_image_get_xpos(const ic_image_t *image) {
    return image ? image->xpos : 0;
}
int32_t ic_image_get_ypos(const ic_image_t *image) {
    return image ? image->ypos : 0;
}
int32_t ic_image_get_width(const ic_image_t *image) {
    return image ? image->width : 0;
}
int32_t ic_image_get_height(const ic_image_t *image) {
    return image ? image->height : 0;
}

const uint8_t *ic_image_read_pixels_c(const ic_image_t *image, int32_t channel, int32_t *stride) {
    const Channel *ch = vz_ic::channel_of(image, channel);
    if (stride) *stride = ch ? ch->stride : 0;
    return ch ? ch->store->pixels : nullptr;
}

uint8_t *ic_image_write_pixels_c(ic_image_t *image, int32_t channel, int32_t *stride) {
    uint8_t *p = nullptr;
    if (vz_ic::channel_of(image, channel)) p = vz_ic::own_pixels(image, channel, true);
    if (stride) *stride = p ? image->ch[channel].stride : 0;
    return p;
}

} // extern "C"
