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

} // namespace vz::align

#endif
