// SPDX-License-Identifier: BSD-2-Clause
// Shifted copies of a plane with a grid-aligned black border.
#include "reference.h"

#include <algorithm>
#include <cstring>

#include "align.h"

namespace vz::align {
namespace {

constexpr int64_t kGrid = VZ_ALIGN_FILL_GRID;

int64_t round_up(int64_t v) {
    return (v + kGrid - 1) / kGrid * kGrid;
} // v >= 0
int64_t round_down(int64_t v) {
    return v / kGrid * kGrid;
} // v >= 0

// The destination span [*begin, *end) along a side of length n that a shift
// d leaves covered, shrunk to the grid where it meets uncovered pixels.
void covered_span(int32_t n, int32_t d, int32_t *begin, int32_t *end) {
    int64_t b = 0, e = n;
    if (d > 0) b = std::min<int64_t>(round_up(d), n);
    if (d < 0) e = int64_t{n} + d > 0 ? round_down(int64_t{n} + d) : 0;
    if (e < b) e = b;
    *begin = static_cast<int32_t>(b);
    *end = static_cast<int32_t>(e);
}

} // namespace

void shift_plane(const Plane &prev, uint8_t *dst, int32_t dst_stride, int32_t dx, int32_t dy) {
    const int32_t width = prev.width;
    const int32_t height = prev.height;
    int32_t x0, x1, y0, y1;
    covered_span(width, dx, &x0, &x1);
    covered_span(height, dy, &y0, &y1);
    const size_t row_bytes = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
        if (y < y0 || y >= y1 || x0 >= x1) {
            std::memset(out, 0, row_bytes);
            continue;
        }
        // Inside the covered span the source pixel x - dx lies within prev.
        std::memset(out, 0, static_cast<size_t>(x0));
        std::memcpy(out + x0, prev.row(y - dy) + (x0 - dx), static_cast<size_t>(x1 - x0));
        std::memset(out + x1, 0, static_cast<size_t>(width - x1));
    }
}

} // namespace vz::align
