// SPDX-License-Identifier: BSD-2-Clause
// Pyramid construction: one pass per level, 2x2 means rounded half up.
#include "pyramid.h"

#include <new>

namespace vz::align {
namespace {

// Reads rows and columns up to 2 * height - 1 and 2 * width - 1 of src, so src must be at least
// twice the output size; dst is packed, without row padding.
void reduce(const Plane &src, uint8_t *dst, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *r0 = src.row(2 * y);
        const uint8_t *r1 = src.row(2 * y + 1);
        uint8_t *out = dst + static_cast<ptrdiff_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t sum = uint32_t{r0[2 * x]} + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1];
            // Four 255s give (1020 + 2) >> 2 = 255, so the cast loses nothing; 1, 2, 2, 2 give 9
            // >> 2 = 2.
            out[x] = static_cast<uint8_t>((sum + 2) >> 2);
        }
    }
}

} // namespace

int pyramid_levels(int32_t width, int32_t height) {
    int levels = 0;
    // Tests the level about to be added: 100 x 70 allows 50 x 35 but not 25 x 17, so it gets one
    // reduction.
    while (levels < kMaxLevels && (width >> (levels + 1)) >= kMinLevelSide &&
           (height >> (levels + 1)) >= kMinLevelSide)
        ++levels;
    return levels;
}

bool Pyramid::build(const Plane &base) {
    // Stays -1 until every level is built, so a failed allocation midway leaves no half-built
    // pyramid visible.
    levels_ = -1;
    const int levels = pyramid_levels(base.width, base.height);
    // Level 0 borrows the caller's pixels, which must outlive the use of this pyramid.
    plane_[0] = base;
    for (int k = 1; k <= levels; ++k) {
        const Plane &src = plane_[k - 1];
        const int32_t width = src.width / 2;
        const int32_t height = src.height / 2;
        std::vector<uint8_t> &buf = storage_[k - 1];
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
        // Buffers only grow, so one may be larger than its level; the plane holds the real size.
        if (buf.size() < bytes) {
            try {
                buf.resize(bytes);
            } catch (const std::bad_alloc &) {
                return false;
            }
        }
        reduce(src, buf.data(), width, height);
        plane_[k] = {buf.data(), width, width, height};
    }
    levels_ = levels;
    return true;
}

} // namespace vz::align
