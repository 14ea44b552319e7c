// SPDX-License-Identifier: BSD-2-Clause
// Coarse-to-fine translation search.
//
// The cost of a candidate shift d on a level is the mean absolute difference
// between prev(x) and cur(x + d) over a fixed region of prev, leaving out
// pairs of which either pixel is near black or white. The coarsest level is
// searched exhaustively; each finer level doubles the shift and tries the
// nine candidates around it, on a subset of rows where the level is large.
#include "search.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "align.h"

namespace vz::align {
namespace {

constexpr int kCostFractionBits = 16; // normalised costs are Q16 levels
constexpr int kConfidenceBits = 16;   // confidence is Q16
constexpr uint64_t kNoCost = std::numeric_limits<uint64_t>::max();
constexpr uint8_t kValidLow = VZ_ALIGN_SAT_MARGIN;            // first valid value
constexpr uint8_t kValidSpan = 255 - 2 * VZ_ALIGN_SAT_MARGIN; // valid: low .. low + span
// Pixels per inner run: the 16-bit count of valid pairs of a run fits.
constexpr int32_t kRunLength = 256;
// Refinement looks at about this many rows of a level.
constexpr int32_t kRefineRows = 64;
// The coarse window reaches this many coarse pixels past the range: a best
// shift on its edge has no confidence, the one inside it is still trusted.
constexpr int32_t kCoarseMargin = 2;
// The coarse window never exceeds this share of the coarsest level's sides,
// so that at least half of either side overlaps.
constexpr int32_t kMaxRangeShare = 4;
// No confidence when fewer than 1 / kMinValidShare of the region's pairs
// count at the best shift.
constexpr uint64_t kMinValidShare = 8;
// The runner-up must be at least this many coarse pixels from the best in x
// or y: its immediate neighbours share its minimum.
constexpr int32_t kRunnerUpDistance = 2;
// A finer level needs at least this many pixels of region either way.
constexpr int32_t kMinRefineSide = 8;

struct Rect {
    int32_t x0, y0, x1, y1; // [x0, x1) x [y0, y1)
    int32_t width() const { return x1 - x0; }
    int32_t height() const { return y1 - y0; }
};

// Cost of one row of n pairs. With both pixels moved down by the margin
// (modulo 256), a pair is valid when the larger of them is at most the
// span. Invalid pairs become (0, 0), so the sum is a plain sum of absolute
// differences, which vectorises well.
void row_cost(const uint8_t *p, const uint8_t *c, int32_t n, Cost *acc) {
    for (int32_t start = 0; start < n; start += kRunLength) {
        const int32_t len = std::min(kRunLength, n - start);
        const uint8_t *pa = p + start;
        const uint8_t *pb = c + start;
        uint32_t sum = 0;
        uint16_t count = 0;
        for (int32_t i = 0; i < len; ++i) {
            const uint8_t a = static_cast<uint8_t>(pa[i] - kValidLow);
            const uint8_t b = static_cast<uint8_t>(pb[i] - kValidLow);
            const uint8_t mask = std::max(a, b) <= kValidSpan ? 0xFF : 0x00;
            const int32_t x = a & mask;
            const int32_t y = b & mask;
            sum += static_cast<uint32_t>(std::abs(x - y));
            count = static_cast<uint16_t>(count + (mask & 1));
        }
        acc->sum += sum;
        acc->count += count;
    }
}

// Cost of prev over r (every row_step-th row) against cur shifted by (dx, dy);
// r shifted by (dx, dy) must lie inside cur.
Cost region_cost(const Plane &prev, const Plane &cur, const Rect &r, int32_t dx, int32_t dy,
                 int32_t row_step) {
    Cost cost;
    for (int32_t y = r.y0; y < r.y1; y += row_step)
        row_cost(prev.row(y) + r.x0, cur.row(y + dy) + r.x0 + dx, r.width(), &cost);
    return cost;
}

uint64_t normalised(const Cost &c) {
    return c.count ? (c.sum << kCostFractionBits) / c.count : kNoCost;
}

int32_t magnitude(int32_t dx, int32_t dy) {
    return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
}

// Exhaustive search over [-range, range]^2 on the coarsest level.
struct Coarse {
    int32_t dx = 0, dy = 0;
    int32_t confidence = 0;
};

Coarse search_coarse(const Plane &prev, const Plane &cur, int32_t range,
                     std::vector<uint64_t> &surface) {
    const Rect r = {range, range, prev.width - range, prev.height - range};
    const int32_t side = 2 * range + 1;
    uint64_t best = kNoCost;
    uint64_t best_count = 0;
    Coarse out;
    for (int32_t dy = -range; dy <= range; ++dy)
        for (int32_t dx = -range; dx <= range; ++dx) {
            const Cost cost = region_cost(prev, cur, r, dx, dy, 1);
            const uint64_t q = normalised(cost);
            surface[static_cast<size_t>((dy + range) * side + dx + range)] = q;
            if (q < best ||
                (q == best && q != kNoCost && magnitude(dx, dy) < magnitude(out.dx, out.dy))) {
                best = q;
                best_count = cost.count;
                out.dx = dx;
                out.dy = dy;
            }
        }
    if (best == kNoCost) return {};
    // On the window's edge the true minimum may lie outside it, and the
    // finer levels would stop at the limit a pixel or more short of it.
    if (out.dx == -range || out.dx == range || out.dy == -range || out.dy == range) return out;

    uint64_t runner_up = kNoCost;
    for (int32_t dy = -range; dy <= range; ++dy)
        for (int32_t dx = -range; dx <= range; ++dx) {
            const int32_t ax = dx > out.dx ? dx - out.dx : out.dx - dx;
            const int32_t ay = dy > out.dy ? dy - out.dy : out.dy - dy;
            if (std::max(ax, ay) < kRunnerUpDistance) continue;
            runner_up =
                std::min(runner_up, surface[static_cast<size_t>((dy + range) * side + dx + range)]);
        }
    const uint64_t pairs = static_cast<uint64_t>(r.width()) * static_cast<uint64_t>(r.height());
    if (runner_up == kNoCost || runner_up == 0 || best_count * kMinValidShare < pairs) return out;
    // best <= runner_up < 2^24 (Q16 of at most 255), so the product fits.
    out.confidence = static_cast<int32_t>(((runner_up - best) << kConfidenceBits) / runner_up);
    return out;
}

// The nine refinement candidates, nearest first, so that ties keep the
// smaller change.
struct Step {
    int32_t x, y;
};
constexpr Step kRefineSteps[] = {{0, 0},   {-1, 0}, {1, 0},  {0, -1}, {0, 1},
                                 {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

// The best of the nine candidates around (*dx, *dy) on one level; false when
// the level leaves too little region for them.
bool refine(const Plane &prev, const Plane &cur, int32_t *dx, int32_t *dy) {
    const int32_t cx = *dx, cy = *dy;
    // prev pixels x with x + cx + j inside cur for j = -1 .. 1.
    const Rect r = {std::max(0, 1 - cx), std::max(0, 1 - cy),
                    std::min(prev.width, cur.width - 1 - cx),
                    std::min(prev.height, cur.height - 1 - cy)};
    if (r.width() < kMinRefineSide || r.height() < kMinRefineSide) return false;
    const int32_t row_step = std::max(1, r.height() / kRefineRows);
    uint64_t best = kNoCost;
    for (const Step &s : kRefineSteps) {
        const uint64_t q = normalised(region_cost(prev, cur, r, cx + s.x, cy + s.y, row_step));
        if (q < best) {
            best = q;
            *dx = cx + s.x;
            *dy = cy + s.y;
        }
    }
    return true;
}

} // namespace

bool estimate_shift(const Pyramid &prev, const Pyramid &cur, int32_t range,
                    std::vector<uint64_t> &surface, Shift *out) {
    *out = {};
    const int top = prev.levels();
    const Plane &coarse_prev = prev.level(top);
    const Plane &coarse_cur = cur.level(top);
    const int32_t reach = (range + (int32_t{1} << top) - 1) >> top; // ceil(range / 2^top)
    const int32_t coarse_range = std::min(
        reach + kCoarseMargin, std::min(coarse_prev.width, coarse_prev.height) / kMaxRangeShare);
    if (coarse_range < 1) return true;

    const int32_t side = 2 * coarse_range + 1;
    const size_t cells = static_cast<size_t>(side) * static_cast<size_t>(side);
    if (surface.size() < cells) {
        try {
            surface.resize(cells);
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    const Coarse c = search_coarse(coarse_prev, coarse_cur, coarse_range, surface);
    int32_t dx = c.dx, dy = c.dy;
    int32_t confidence = c.confidence;
    for (int k = top - 1; k >= 0; --k) {
        dx *= 2;
        dy *= 2;
        if (!refine(prev.level(k), cur.level(k), &dx, &dy)) {
            // Too little overlap left to check the finer levels.
            dx *= int32_t{1} << k;
            dy *= int32_t{1} << k;
            confidence = 0;
            break;
        }
    }
    *out = {dx, dy, confidence};
    return true;
}

} // namespace vz::align
