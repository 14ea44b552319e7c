/* SPDX-License-Identifier: BSD-2-Clause */
// The global motion between two frames beyond one whole-pixel shift: an
// affine field of sub-pixel displacements, which covers sub-pixel pans,
// hand-held shake, zoom and rotation.
#ifndef VZ_ALIGN_MOTION_H
#define VZ_ALIGN_MOTION_H

#include <cstdint>
#include <vector>

#include "align.h"
#include "pyramid.h"
#include "search.h"

namespace vz::align {

// Fraction bits of a displacement and of the field's slopes.
constexpr int kDisplacementBits = VZ_ALIGN_FIELD_BITS;
constexpr int kSlopeBits = VZ_ALIGN_SLOPE_BITS;

// The field of vz_field_t (see align.h): content at full-resolution pixel
// (x, y) of the previous frame is at (x, y) + d(x, y) of the current one,
// with (u, v) the pixel's position relative to the frame's centre,
//     d(x, y) = (tx + xx u + xy v, ty + yx u + yy v).
struct Affine {
    int32_t tx = 0, ty = 0;
    int32_t xx = 0, xy = 0, yx = 0, yy = 0;
};

// The displacement in 1/256 pixel at (u2, v2) half pixels from the frame's
// centre: pixel (x, y) of a width x height frame is at
// (2 x - (width - 1), 2 y - (height - 1)).
void displacement_at(const Affine &a, int32_t u2, int32_t v2, int32_t *dx, int32_t *dy);

// The field from the source of earlier to the destination of later: content
// at u moves to u + d_e(u), then to u + d_e(u) + d_l(u + d_e(u)).
Affine compose(const Affine &later, const Affine &earlier);

// One tile's match: its centre relative to the frame's centre in half
// pixels, and its displacement in 1/256 pixel, at full resolution.
struct TileMatch {
    int32_t u2, v2;
    int32_t dx, dy;
};

// Refines the whole-pixel shift into an affine field, coarse to fine over
// the pyramids: on each level, every tile is matched by one Gauss-Newton
// step from where the field so far puts it, and the field is fitted again to
// the tiles that agree with it. False when too few tiles could be matched
// or agree (*out is then the plain shift); the shift's confidence is not
// changed.
// tiles is scratch space, kept by the caller so that steady use allocates
// nothing; false as well when it cannot grow (memory). *still (when not
// null) is set when the finest level's tiles agreed but the field did not
// explain them better than the plain shift: the frames moved by the shift
// alone, to within a fraction of a pixel everywhere.
bool estimate_affine(const Pyramid &prev, const Pyramid &cur, const Shift &shift,
                     std::vector<TileMatch> &tiles, Affine *out, bool *still = nullptr);

// The field between two pictures far apart (across a group of pictures a
// zoom or a turn moves the frame's edges by several pixels, more than one
// step from the whole-pixel shift can reach): as estimate_affine, but on
// every level each tile first searches the whole pixels around the field's
// prediction for its best match, the field is fitted with outliers trimmed
// in narrowing rounds, and the level is matched again around the new field
// until it settles.
bool estimate_affine_far(const Pyramid &prev, const Pyramid &cur, const Shift &shift,
                         std::vector<TileMatch> &tiles, Affine *out);

} // namespace vz::align

#endif
