/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * vz_align: global translation between consecutive frames, and the motion-
 * aligned reference that lets the noise estimator compare a panning scene
 * with itself instead of with texture that moved under its blocks.
 *
 * Shifts are whole pixels. A shift (dx, dy) says that content at (x, y) of
 * the previous frame is at (x + dx, y + dy) of the current one: a scene that
 * pans left by one pixel per frame has dx = -1. A confident shift is refined
 * into a sub-pixel field (translation, zoom, small rotation; vz_field_t),
 * and the reference for a field moves the previous frames tile by tile with
 * an all-pass delay that keeps the noise's variance (see README.md).
 *
 * The search runs coarse to fine over a pyramid of 2x2 box reductions: an
 * exhaustive search on the coarsest level, then +-1 pixel at every finer
 * level. It covers at least +-VZ_ALIGN_RANGE pixels in x and y at full
 * resolution (on frames whose smaller side is below about 4 x that, about a
 * quarter of that side, so that half of each side still overlaps). Pixel pairs of which either side lies within
 * VZ_ALIGN_SAT_MARGIN levels of black or white are left out of the cost; on
 * a level reduced 2^k times a pixel is the mean of a 2^k x 2^k block, so the
 * coarse search leaves out whole blocks near black or white (letterbox bars,
 * burnt-in captions, clipped highlights). Arithmetic is integer only: the
 * same frames give the same result on every platform.
 *
 * Per stream, one vz_align_t per estimator, called for every frame the
 * estimator is given, in the same order:
 *
 *     const ic_image_t *ref = vz_align_next(align, frame, channel, NULL);
 *     level = noise_estimate(noise, frame, ref, count);
 *
 * Where texture is weak for the noise, the finest levels cannot tell the
 * true shift from its neighbours and the result may be a pixel off; the
 * misalignment left is then below the noise and does not bias the estimate.
 *
 * Threads: a vz_align_t is used by one thread at a time; different objects
 * may run in different threads.
 */
#ifndef VZ_ALIGN_H
#define VZ_ALIGN_H

#include <stdint.h>

#include "imgcore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VZ_ALIGN_OK 0
#define VZ_ALIGN_EINVAL                                                                            \
    (-1) /* null argument, missing or non-8-bit channel,
                                frames of different sizes */
#define VZ_ALIGN_ENOMEM (-2)

/* The search covers at least this many pixels either way in x and y. */
#define VZ_ALIGN_RANGE 32

/* Pixels within this many levels of 0 or 255 take no part in the cost (the
 * estimator's default saturation margin). */
#define VZ_ALIGN_SAT_MARGIN 16

/* Confidence is a Q16 fraction: 65536 is certain, 0 is no information.
 * vz_align_next passes a reference only from this confidence on. */
#define VZ_ALIGN_CONFIDENCE_ONE 65536
#define VZ_ALIGN_CONFIDENT 16384 /* 0.25 */

/* The black border of an aligned reference reaches from the frame's edges to
 * a multiple of this many pixels, so that every estimator block whose width
 * and height divide it (the default 4 x 4 among them) that touches uncovered
 * pixels is all black and fails the saturation test. */
#define VZ_ALIGN_FILL_GRID 16

typedef struct vz_shift {
    int32_t dx, dy;     /* previous -> current, whole pixels */
    int32_t confidence; /* Q16, 0 .. VZ_ALIGN_CONFIDENCE_ONE */
} vz_shift_t;

/* The reference of a sub-pixel field draws on this many frames before the
 * current one (copies of them, kept while every frame since had a field). */
#define VZ_ALIGN_HISTORY 3

/* Fraction bits of the sub-pixel field's displacements and slopes. */
#define VZ_ALIGN_FIELD_BITS 8
#define VZ_ALIGN_SLOPE_BITS 20

/* The sub-pixel field that refines a shift. Content at pixel (x, y) of the
 * previous frame is at (x, y) + d of the current one, with
 *     d = (fx + xx u + xy v, fy + yx u + yy v),
 * (u, v) = (x - (width - 1) / 2, y - (height - 1) / 2) the pixel's place
 * relative to the frame's centre, fx, fy in 1/2^VZ_ALIGN_FIELD_BITS pixel and
 * the slopes in 1/2^VZ_ALIGN_SLOPE_BITS pixel per pixel: a zoom in by z per
 * frame has xx = yy = z 2^20; a small rotation by r radians, clockwise on
 * screen, xy = -r 2^20 and yx = r 2^20. */
typedef struct vz_field {
    int32_t fx, fy;
    int32_t xx, xy, yx, yy;
} vz_field_t;

typedef struct vz_align vz_align_t;

/* A new object with no previous frame; null when memory runs out. */
vz_align_t *vz_align_create(void);

/* Releases the object, its buffers and its hold on the last frame; null is
 * accepted. */
void vz_align_delete(vz_align_t *align);

/* Forgets the previous frame (after a seek or a change of stream): the next
 * vz_align_next starts afresh. Null is accepted. */
void vz_align_reset(vz_align_t *align);

/* Estimates the translation from prev to cur in channel `channel` (both
 * 8-bit, of the same width and height; positions and levels of detail are
 * not compared) and stores it in *out. The confidence compares the best
 * cost of the coarse search with the best one at least two coarse pixels
 * away from it: it is low for frames without common content, without
 * texture, with repeating texture, or mostly near black or white, and 0
 * when the best coarse shift lies on the edge of the coarse window (a shift
 * beyond the range, which the search could only approach).
 *
 * The object keeps a shared copy of cur (ic_image_copy, no pixels copied) and
 * its pyramid: when the next call's prev is that same frame, its pyramid is
 * not built again. While the copy is held, a wrapped buffer of cur must not
 * change (as for the estimator, which keeps the previous frame as well).
 *
 * VZ_ALIGN_OK, or an error with *out (when out is not null) zero. */
int32_t vz_align_estimate(vz_align_t *align, const ic_image_t *prev, const ic_image_t *cur,
                          int32_t channel, vz_shift_t *out);

/* A new image with cur's position, level of detail and size whose channel
 * `channel` holds prev shifted by (dx, dy) and black where prev does not
 * reach, widened to the VZ_ALIGN_FILL_GRID (channels below it, which the
 * image must have as well, are black). Null for a null image, a missing or
 * non-8-bit channel, prev and cur of different sizes, or lack of memory.
 * Release with ic_image_delete. */
ic_image_t *vz_align_reference(const ic_image_t *prev, const ic_image_t *cur, int32_t channel,
                               int32_t dx, int32_t dy);

/* The per-frame call of a stream: estimates the translation from the frame
 * given to the previous call to cur and returns the aligned reference to
 * pass as noise_estimate's ref, or null when the estimator should compare
 * with its stored frame as usual: on the first frame, after a change of
 * channel, size, position or level of detail (a frame the estimator would
 * not compare with its stored one gets no reference that lets it pass), for
 * a zero shift without a sub-pixel field, below VZ_ALIGN_CONFIDENT and on
 * failure. With a field, the reference is the previous frame (or, tile by
 * tile, one of the VZ_ALIGN_HISTORY frames before the current one) moved by
 * it; otherwise the previous frame shifted by (dx, dy).
 *
 * The caller need not keep the previous frame: the object holds a shared
 * copy of it (see vz_align_estimate for wrapped buffers). The returned image
 * belongs to the object and stays valid until the next call, vz_align_reset
 * or vz_align_delete; ic_image_copy it to keep it longer. *out (when not
 * null) receives the estimate, zero on the first frame and on failure. */
const ic_image_t *vz_align_next(vz_align_t *align, const ic_image_t *cur, int32_t channel,
                                vz_shift_t *out);

/* The reference for a pair of pictures far apart, such as two keyframes a
 * group of pictures apart, across which a zoom or a turn may move the
 * frame's edges by several pixels: the translation and field from prev to
 * cur as vz_align_estimate finds them; where it finds no field (and its
 * tiles did not agree with the plain shift), that of a wider search (each tile looks for its best whole pixel around the
 * field's prediction, and every level is matched again around the field
 * fitted so far) when it moves some of the frame by a pixel or more off
 * the shift; and prev moved by the field (or by the shift alone, as
 * vz_align_next would).
 * Null, as from vz_align_next, for a zero shift without a field, below
 * VZ_ALIGN_CONFIDENT and on failure; prev and cur of different sizes or a
 * missing or non-8-bit channel are failures. The reference has cur's
 * position and level of detail.
 *
 * The pair stands apart from the stream: the object forgets its previous
 * frame before and after, and holds neither picture when the call returns.
 * The returned image belongs to the object and stays valid until the next
 * call, vz_align_reset or vz_align_delete; ic_image_copy it to keep it
 * longer. *out (when not null) receives the shift, zero on failure, and
 * vz_align_field the field. As the reference takes it, the field gives the
 * displacement of the content where cur shows it, (u, v) being cur's
 * pixel: across a zoom of 4.6% that is 4.4% of the distance from the
 * centre (across one frame the two places differ by a second-order term
 * only). */
const ic_image_t *vz_align_pair(vz_align_t *align, const ic_image_t *prev, const ic_image_t *cur,
                                int32_t channel, vz_shift_t *out);

/* The field found by the last vz_align_estimate, vz_align_next or
 * vz_align_pair: 1 with
 * *out set when there is one, 0 with *out zero when there is none (no
 * confident shift, too few tiles that could be matched or that agree, the
 * first frame, a reset, a failure). */
int32_t vz_align_field(const vz_align_t *align, vz_field_t *out);

#ifdef __cplusplus
}
#endif

#endif
