/* SPDX-License-Identifier: BSD-2-Clause */
// The aligned reference: the previous frame's plane moved by a whole-pixel
// shift, black where it does not reach.
#ifndef VZ_ALIGN_REFERENCE_H
#define VZ_ALIGN_REFERENCE_H

#include <cstdint>

#include "plane.h"

namespace vz::align {

// Writes prev shifted by (dx, dy) to dst (prev's size, rows dst_stride bytes
// apart): dst(x, y) = prev(x - dx, y - dy), 0 where that pixel is outside
// prev and on to the next multiple of VZ_ALIGN_FILL_GRID from each edge.
void shift_plane(const Plane &prev, uint8_t *dst, int32_t dst_stride, int32_t dx, int32_t dy);

} // namespace vz::align

#endif
