/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * libimgcore: images and the debug watch.
 *
 * An image has one to three channels of the same width and height, each with
 * its own pixel type and row stride, plus a level of detail (lod) and an x and
 * y position. Images are opaque handles; null means none. Every operation
 * accepts a null image: getters report IC_TYPE_NONE and zeros, pixel access
 * gives null, operations return IC_EINVAL and do nothing.
 *
 * Pixel storage is reference counted and copy-on-write: ic_image_copy shares
 * the source's pixels, and the first write to either image (write access,
 * single-pixel writes, pixel and logic operations) gives the written image its
 * own pixels first. A copy therefore never changes when its source is written,
 * nor the other way round.
 *
 * Memory: storage comes from malloc. Running out of memory never aborts: the
 * call fails with null or IC_ENOMEM and leaves its arguments as they were.
 *
 * Threads: one image is used by one thread at a time, but images that share
 * pixels may live in different threads (the reference count is atomic). The
 * watch registry may be used from many threads at once. ic_watch_debug is a
 * plain byte: set it before the threads that read it start.
 */
#ifndef VUZUDOVU_IMGCORE_H
#define VUZUDOVU_IMGCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ic_image ic_image_t;

#define IC_OK 0
#define IC_EINVAL (-1)
#define IC_ENOMEM (-2)

/* Pixel types. */
#define IC_TYPE_NONE 0 /* no such channel, or a null image */
#define IC_TYPE_U8 5   /* 8-bit unsigned */
#define IC_TYPE_U16 6  /* 16-bit unsigned, native byte order */

#define IC_MAX_CHANNELS 3

/* Rows of pixels the library allocates start at multiples of this many bytes
 * (strides are padded to it); strides of wrapped buffers are the caller's. */
#define IC_ROW_ALIGN 16

/* Level-of-detail argument of ic_image_copy meaning "the source's own". */
#define IC_LOD_SOURCE 0x100

/* Creates a width x height image at position (xpos, ypos) with level of
 * detail lod. channel_mask bit c (c = 0..2) asks for channel c; the image has
 * the channels up to its highest set bit (7 and 1 give three and one). Every
 * channel has pixel type `type` (IC_TYPE_U8 or IC_TYPE_U16) and is cleared to
 * 0. Width and height may be 0 (an empty image); xpos, ypos and lod may be any
 * value. Returns null for an invalid argument (no channel or a bit above 2 in
 * channel_mask, another type, a negative size, a row that does not fit an
 * int32_t) or when memory runs out. */
ic_image_t *ic_image_create(int32_t xpos, int32_t ypos, int32_t channel_mask, int32_t type,
                            int32_t width, int32_t height, int32_t lod);

/* Releases the caller's hold on one channel's pixels. */
typedef void (*ic_release_fn)(void *opaque);

/* Wraps a caller's 8-bit buffer as a one-channel IC_TYPE_U8 image at position
 * (0, 0), lod 0, without copying. `release(opaque)` is called (if not null)
 * exactly once, when no image refers to the buffer any more: the image and
 * every copy sharing the buffer have been deleted or have been given pixels of
 * their own. The image only reads the buffer, which is never written: the
 * first write to the image or to one of its copies gives that image pixels of
 * its own. The caller must not change the buffer while any image refers to
 * it; the call to release may come from any thread that deletes or writes the
 * last such image. Returns null when pixels is null, the sizes are negative,
 * stride < width or memory runs out; release is then not called and the
 * buffer stays the caller's. */
ic_image_t *ic_image_wrap_u8(const uint8_t *pixels, int32_t stride, int32_t width, int32_t height,
                             ic_release_fn release, void *opaque);

/* A new image with the source's channels, types, pixels, position and size.
 * lod: IC_LOD_SOURCE or the source's own level of detail (the copy keeps it);
 * any other value gives null. flags: 0 (others give null). Pixels, also those
 * of a wrapped buffer, are shared until written. Null for a null source or
 * when memory runs out. */
ic_image_t *ic_image_copy(const ic_image_t *image, int32_t lod, int32_t flags);

void ic_image_delete(ic_image_t *image); /* accepts null */

/* Sets the position and level of detail (for example of a wrapped image).
 * IC_OK, or IC_EINVAL for a null image. */
int32_t ic_image_set_geometry(ic_image_t *image, int32_t xpos, int32_t ypos, int32_t lod);

/* Type of channel `channel`; IC_TYPE_NONE when there is no such channel. The
 * other getters give 0 for a null image. */
int32_t ic_image_get_type_c(const ic_image_t *image, int32_t channel);
int32_t ic_image_get_channels(const ic_image_t *image);
int32_t ic_image_get_lod(const ic_image_t *image);
int32_t ic_image_get_xpos(const ic_image_t *image);
int32_t ic_image_get_ypos(const ic_image_t *image);
int32_t ic_image_get_width(const ic_image_t *image);
int32_t ic_image_get_height(const ic_image_t *image);

/* Pointer to channel `channel`'s first pixel; the row stride in bytes is
 * stored through stride (when not null; 0 on failure). Pixel (x, y) of an
 * 8-bit channel is at pointer + y * stride + x. Null for a null image or a
 * missing channel; an empty channel gives a pointer that must not be
 * dereferenced. Pixel (x, y) of a 16-bit channel is the uint16_t at pointer +
 * y * stride + 2 * x. Read access never copies; write access gives the image
 * pixels of its own first if they are shared or wrapped (null if that copy
 * fails), so its stride may then differ from the one read before. The pointer
 * stays valid until the image is deleted or written through another call. */
const uint8_t *ic_image_read_pixels_c(const ic_image_t *image, int32_t channel, int32_t *stride);
uint8_t *ic_image_write_pixels_c(ic_image_t *image, int32_t channel, int32_t *stride);

/* Writes one pixel given as a Q16 fraction of full scale (65536 = 1.0):
 * an 8-bit pixel becomes round(value * 255 / 65536), a 16-bit one
 * round(value * 65535 / 65536), clamped to the type's range (rounding half
 * up; 0 and below give 0, 65536 and above the maximum). Coordinates outside
 * the image are ignored (IC_EINVAL). IC_OK, IC_EINVAL for a null image or a
 * missing channel, IC_ENOMEM when shared pixels could not be copied. */
int32_t ic_image_set_pixel_c(ic_image_t *image, int32_t channel, int32_t x, int32_t y,
                             int32_t value);

/* Whole-channel logic operations. */
#define IC_LOGIC_CLEAR 0x10 /* every pixel becomes 0 */
#define IC_LOGIC_SET 0x11   /* every pixel becomes the type's maximum */
#define IC_LOGIC_NOT 0x12   /* every pixel is inverted */
/* IC_OK, IC_EINVAL for a null image, a missing channel or another op,
 * IC_ENOMEM when shared pixels could not be copied. */
int32_t ic_logic_single(ic_image_t *image, int32_t channel, int32_t op);

/* Whole-channel pixel operations with one Q16 operand (65536 = 1.0 of the
 * type's full scale). For ADD and FADE the operand is first turned into
 * levels as in ic_image_set_pixel_c: round(|operand| * max / 65536) with max
 * 255 or 65535 (for 8 bits an operand of 257 is one level, 65536 is 255); a
 * negative operand works the other way round. For MUL the operand is a
 * factor (65536 = 1.0): round(pixel * operand / 65536), 0 for operands of 0
 * and below. Results saturate to the type's range. IC_OK, IC_EINVAL for a
 * null image or operand, a missing channel or another op, IC_ENOMEM when
 * shared pixels could not be copied. */
#define IC_PIXOP_ADD 0x25  /* pixel + operand, saturating */
#define IC_PIXOP_FADE 0x26 /* pixel - operand, saturating at 0: marks fade */
#define IC_PIXOP_MUL 0x27  /* pixel * operand, rounded, saturating */
int32_t ic_pixop_single(ic_image_t *image, int32_t channel, int32_t op, const int32_t *operand);

/* ---- Debug watch ----
 * A registry of variables of running code, keyed by address. Entries hold
 * what the registration passed; the value lives at the address. For buffers
 * (IC_WATCH_BUFFER) and images (IC_WATCH_IMAGE) the address is that of the
 * variable holding the pointer or handle, so the watch always sees its
 * current value. */
#define IC_WATCH_Q16 0x10
#define IC_WATCH_Q24 0x18
#define IC_WATCH_INT 0x21
#define IC_WATCH_BUFFER 0x22
#define IC_WATCH_IMAGE 0x24

/* Nonzero while the debug watch is on. Default 0. */
extern volatile uint8_t ic_watch_debug;

/* Adds an entry at the end of the registration order; a second registration
 * of the same address replaces the first in place (keeping its position).
 * Strings are copied (cut to fit the entry); a null file is stored as "".
 * reserved is ignored. Returns IC_OK, IC_EINVAL for a null address or name,
 * IC_ENOMEM (the registry is then unchanged). The registry's memory is
 * released whenever its last entry is removed. */
int32_t ic_watch_register(void *address, int32_t type, int32_t size, int32_t count,
                          int32_t reserved, int32_t flag, int32_t line, const char *file,
                          const char *name);

/* Removes the entry of address; IC_EINVAL (and nothing else) when there is
 * none. */
int32_t ic_watch_unregister(void *address);

typedef struct ic_watch_entry {
    void *address;
    int32_t type;
    int32_t size;  /* element size in bytes */
    int32_t count; /* elements; 0 for a single value */
    int32_t flag;
    int32_t line;
    char file[256]; /* copied, cut to fit */
    char name[128];
} ic_watch_entry_t;

/* Number of entries. */
int32_t ic_watch_count(void);

/* Calls fn for every entry in registration order, under the registry's lock
 * (fn must not call back into the watch). Stops early when fn returns
 * nonzero. Returns the number of entries visited (the one that stopped the
 * walk included; 0 for a null fn). */
typedef int (*ic_watch_visit_fn)(const ic_watch_entry_t *entry, void *user);
int32_t ic_watch_foreach(ic_watch_visit_fn fn, void *user);

/* Finds the entry called name whose address is the lowest one at or above
 * base (null base: the first registered of that name). Passing an object's
 * own address finds that object's member. Copies it to *out (when out is not
 * null) and returns IC_OK, or IC_EINVAL when there is none or name is null. */
int32_t ic_watch_find(const char *name, const void *base, ic_watch_entry_t *out);

/* The entry registered for address, as ic_watch_find. */
int32_t ic_watch_lookup(const void *address, ic_watch_entry_t *out);

#ifdef __cplusplus
}
#endif

#endif
