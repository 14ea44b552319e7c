// Tile-wise fractional moves of a plane.
//
// Interpolating a frame low-passes the noise it carries: a kernel h leaves a
// variance of sigma^2 sum h^2, below sigma^2 for any interpolator with
// non-negative taps, and the estimator would compare the current frame's
// full noise with the reference's reduced one. An all-pass filter moves the
// picture without changing the noise's spectrum, so the noise stays white
// with its variance. The delay here is the first-order Thiran all-pass
//     H(z) = (a + z^-1) / (1 + a z^-1),  a = (1 - D) / (1 + D),
// whose phase delay is D at low frequencies, which is where most of a
// picture's energy lies. Its impulse response a, (1 - a^2)(-a)^(n-1) decays
// by |a| <= 1/3 per tap for D in [1/2, 3/2); six taps keep all but 0.5% of
// its energy. The taps are rounded to 2^-14 with their sum exactly one, so
// flat areas stay exact, and their energy is one within 0.5%.
#include "warp.h"

#include <algorithm>
#include <cstring>

#include "align.h"

namespace vz::align {
namespace {

// a, (1 - a^2)(-a)^(n-1) for D = 1/2 + p / 32, rounded; the second tap takes
// up the rounding of the sum.
constexpr int16_t kDelayTaps[kPhases][kTaps] = {
    {5461, 14519, -4855, 1618, -539, 180},
    {5016, 14819, -4546, 1391, -426, 130},
    {4588, 15078, -4228, 1184, -331, 93},
    {4176, 15307, -3905, 995, -254, 65},
    {3781, 15504, -3580, 826, -191, 44},
    {3400, 15674, -3254, 675, -140, 29},
    {3034, 15818, -2930, 543, -100, 19},
    {2681, 15944, -2609, 427, -70, 11},
    {2341, 16048, -2293, 328, -47, 7},
    {2012, 16137, -1982, 243, -30, 4},
    {1695, 16209, -1677, 173, -18, 2},
    {1388, 16267, -1379, 117, -10, 1},
    {1092, 16312, -1087, 72, -5, 0},
    {806, 16344, -804, 40, -2, 0},
    {529, 16367, -528, 17, -1, 0},
    {260, 16380, -260, 4, 0, 0},
    {0, 16384, 0, 0, 0, 0},
    {-252, 16380, 252, 4, 0, 0},
    {-496, 16369, 496, 15, 0, 0},
    {-734, 16352, 732, 33, 1, 0},
    {-964, 16329, 960, 56, 3, 0},
    {-1187, 16298, 1181, 86, 6, 0},
    {-1404, 16264, 1394, 119, 10, 1},
    {-1615, 16223, 1600, 158, 16, 2},
    {-1820, 16182, 1798, 200, 22, 2},
    {-2020, 16136, 1989, 245, 30, 4},
    {-2214, 16085, 2174, 294, 40, 5},
    {-2403, 16033, 2351, 345, 51, 7},
    {-2587, 15978, 2522, 398, 63, 10},
    {-2766, 15919, 2687, 454, 77, 13},
    {-2941, 15860, 2846, 511, 92, 16},
    {-3111, 15798, 2999, 569, 108, 21},
};

// The phase at which the delay is one whole pixel: its taps are (0, 1, 0...).
constexpr int kWholePhase = kPhases / 2;
constexpr int kPhaseBits = 5; // log2(kPhases)
constexpr int32_t kGrid = VZ_ALIGN_FILL_GRID;
// Fraction bits kept between the horizontal and the vertical pass.
constexpr int kMidBits = 4;
constexpr int kRowShift = kTapBits - kMidBits;
constexpr int kColumnShift = kTapBits + kMidBits;
constexpr int32_t kMaxTileRows = kGrid + kTaps - 1;

// One axis of a tile's move: out(x) = sum_k taps[k] prev(x - base - k), over
// the taps first .. last (only the second for a whole-pixel move).
struct Move {
    int32_t base;
    const int16_t *taps;
    int first, last;
};

// The move for a displacement of d / 256 pixels, to the nearest 1/32.
Move move_for(int32_t d) {
    const int32_t q = (d + (1 << (kDisplacementBits - kPhaseBits - 1))) >>
                      (kDisplacementBits - kPhaseBits); // 1/32 pixel, arithmetic shift
    // D = q / 32 - base in [1/2, 3/2).
    const int32_t base = (q - kPhases / 2) >> kPhaseBits;
    const int phase = static_cast<int>(q - kPhases / 2 - base * kPhases);
    Move m{base, kDelayTaps[phase], 0, kTaps - 1};
    if (phase == kWholePhase) m.first = m.last = 1;
    return m;
}

// Whether prev pixels begin - base - last .. end - 1 - base - first lie
// inside 0 .. size - 1.
bool inside(const Move &m, int32_t begin, int32_t end, int32_t size) {
    return begin - m.base - m.last >= 0 && end - 1 - m.base - m.first <= size - 1;
}

void black(uint8_t *dst, int32_t stride, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    for (int32_t j = 0; j < h; ++j)
        std::memset(dst + static_cast<ptrdiff_t>(y0 + j) * stride + x0, 0, static_cast<size_t>(w));
}

void move_tile(const Plane &prev, uint8_t *dst, int32_t stride, int32_t x0, int32_t y0, int32_t w,
               int32_t h, const Move &mx, const Move &my) {
    if (mx.first == mx.last && my.first == my.last) {
        for (int32_t j = 0; j < h; ++j)
            std::memcpy(dst + static_cast<ptrdiff_t>(y0 + j) * stride + x0,
                        prev.row(y0 + j - my.base - 1) + (x0 - mx.base - 1),
                        static_cast<size_t>(w));
        return;
    }
    // Horizontal pass over the rows the vertical taps need: row r of mid is
    // prev row y0 - my.base - my.last + r.
    int16_t mid[kMaxTileRows][kGrid];
    const int32_t rows = h + my.last - my.first;
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t *src = prev.row(y0 - my.base - my.last + r) + (x0 - mx.base);
        int32_t acc[kGrid] = {};
        for (int k = mx.first; k <= mx.last; ++k) {
            const int32_t t = mx.taps[k];
            const uint8_t *s = src - k;
            for (int32_t i = 0; i < w; ++i) acc[i] += t * s[i];
        }
        for (int32_t i = 0; i < w; ++i)
            mid[r][i] = static_cast<int16_t>((acc[i] + (1 << (kRowShift - 1))) >> kRowShift);
    }
    // Vertical pass: output row j takes mid rows j + my.last - k.
    for (int32_t j = 0; j < h; ++j) {
        int32_t acc[kGrid] = {};
        for (int k = my.first; k <= my.last; ++k) {
            const int32_t t = my.taps[k];
            const int16_t *m = mid[j + my.last - k];
            for (int32_t i = 0; i < w; ++i) acc[i] += t * m[i];
        }
        uint8_t *out = dst + static_cast<ptrdiff_t>(y0 + j) * stride + x0;
        for (int32_t i = 0; i < w; ++i)
            out[i] = static_cast<uint8_t>(
                std::clamp((acc[i] + (1 << (kColumnShift - 1))) >> kColumnShift, 0, 255));
    }
}

} // namespace

const int16_t *delay_taps(int phase) {
    return kDelayTaps[phase];
}

void warp_plane(const Plane &prev, uint8_t *dst, int32_t dst_stride, const Affine &field) {
    const int32_t width = prev.width, height = prev.height;
    for (int32_t y0 = 0; y0 < height; y0 += kGrid) {
        const int32_t h = std::min(kGrid, height - y0);
        for (int32_t x0 = 0; x0 < width; x0 += kGrid) {
            const int32_t w = std::min(kGrid, width - x0);
            // The displacement at the centre of a whole tile.
            int32_t dx, dy;
            displacement_at(field, 2 * x0 + kGrid - width, 2 * y0 + kGrid - height, &dx, &dy);
            const Move mx = move_for(dx), my = move_for(dy);
            if (!inside(mx, x0, x0 + w, width) || !inside(my, y0, y0 + h, height)) {
                black(dst, dst_stride, x0, y0, w, h);
                continue;
            }
            move_tile(prev, dst, dst_stride, x0, y0, w, h, mx, my);
        }
    }
}

} // namespace vz::align
