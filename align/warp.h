/* SPDX-License-Identifier: BSD-2-Clause */
// The noise-preserving reference for a sub-pixel field: the previous frame
// moved tile by tile by an all-pass fractional delay, whose taps have unit
// energy, so that the noise it carries keeps its variance.
#ifndef VZ_ALIGN_WARP_H
#define VZ_ALIGN_WARP_H

#include <cstdint>

#include "motion.h"
#include "plane.h"

namespace vz::align {

// Phases of a pixel the delay distinguishes, and its taps.
constexpr int kPhases = 32;
constexpr int kTaps = 4;
constexpr int kTapBits = 14;

// Taps of the delay by 1/2 + phase / kPhases pixel: out(x) = sum_k
// taps[k] in(x - k) / 2^kTapBits.
const int16_t *delay_taps(int phase);

// Writes the reference for field to dst (prev's size, rows dst_stride bytes
// apart): every VZ_ALIGN_FILL_GRID tile holds prev moved by the field's
// displacement at the tile's centre, to 1/kPhases pixel, and is black when
// the pixels it needs are not all inside prev. A tile whose displacement is
// whole pixels is a plain copy.
// Kernel::best takes the vector kernels where the processor has them, which
// give the portable kernel's bytes.
enum class Kernel { best, portable };
void warp_plane(const Plane &prev, uint8_t *dst, int32_t dst_stride, const Affine &field,
                Kernel kernel = Kernel::best);

// As warp_plane, but every quarter of a tile (8 x 8 pixels) is moved by the
// field's displacement at its own centre: across a zoom of a few percent
// (two pictures far apart) the displacement changes by a third of a pixel
// and more over a tile. A tile any quarter of which needs pixels from
// outside prev is black as a whole, so the border stays on the grid. The
// quarters take the portable kernel.
void warp_plane_quarters(const Plane &prev, uint8_t *dst, int32_t dst_stride, const Affine &field);

// An earlier frame and the field from it to the current one.
struct Source {
    Plane plane;
    Affine field;
};

// The reference from several earlier frames, the most recent first, all of
// the current frame's size: every tile comes from the frame in which its
// content lies nearest to whole pixels (the delay's error grows with the
// fraction it has to bridge, and a whole-pixel tile is a plain copy), a later
// frame unless an earlier one is nearer by 1/16 pixel. The choice depends on
// the fields only, never on the pixels, so that it cannot favour noise that
// happens to resemble the current frame's.
void warp_sources(const Source *sources, int count, uint8_t *dst, int32_t dst_stride,
                  Kernel kernel = Kernel::best);

} // namespace vz::align

#endif
