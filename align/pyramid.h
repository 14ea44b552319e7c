/* SPDX-License-Identifier: BSD-2-Clause */
// The reduced pyramid of one plane: level 0 is the plane itself, level k + 1
// halves level k with rounded 2x2 means (odd last columns and rows dropped).
#ifndef VZ_ALIGN_PYRAMID_H
#define VZ_ALIGN_PYRAMID_H

#include <cstdint>
#include <vector>

#include "plane.h"

namespace vz::align {

// At most this many reductions (a coarsest pixel is then a 16 x 16 block).
constexpr int kMaxLevels = 4;
// A level is used only when both its sides have at least this many pixels.
constexpr int32_t kMinLevelSide = 32;

class Pyramid {
public:
    // Builds the levels of base, reusing the buffers of earlier builds.
    // False when memory runs out (the pyramid is then empty).
    bool build(const Plane &base);

    // Reductions available on top of level 0.
    int levels() const { return levels_; }
    const Plane &level(int k) const { return plane_[k]; }
    void clear() { levels_ = -1; }
    bool empty() const { return levels_ < 0; }

private:
    int levels_ = -1;
    Plane plane_[kMaxLevels + 1];
    std::vector<uint8_t> storage_[kMaxLevels];
};

// The number of reductions for a width x height plane.
int pyramid_levels(int32_t width, int32_t height);

} // namespace vz::align

#endif
