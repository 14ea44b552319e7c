// SPDX-License-Identifier: BSD-2-Clause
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
// by |a| <= 1/3 per tap for D in [1/2, 3/2), so four taps hold it but for a
// tail of 0.1% of its energy. The taps' sum is exactly one, so flat areas
// stay exact, and their energy is one within 10^-5, so the noise keeps its
// variance.
#include "warp.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "align.h"

namespace vz::align {
namespace {

// a, (1 - a^2)(-a)^(n-1) for D = 1/2 + p / 32: the first three taps, and the
// rest of the response summed into the fourth, so that the taps add up to
// one. Rounded to 2^-14, then the first and the third nudged by a few units
// (the second taking up the sum) until the energy is one within 10^-5.
constexpr int16_t kDelayTaps[kPhases][kTaps] = {
    {5505, 14578, -4913, 1214}, // energy 1.00000
    {4982, 14891, -4554, 1065}, // energy 1.00000
    {4567, 15126, -4234, 925},  // energy 1.00000
    {4230, 15308, -3947, 793},  // energy 1.00000
    {3816, 15505, -3608, 671},  // energy 1.00000
    {3388, 15687, -3250, 559},  // energy 1.00000
    {2995, 15837, -2906, 458},  // energy 1.00000
    {2634, 15960, -2577, 367},  // energy 1.00000
    {2302, 16060, -2265, 287},  // energy 1.00000
    {2004, 16139, -1976, 217},  // energy 1.00000
    {1710, 16206, -1689, 157},  // energy 1.00000
    {1441, 16258, -1423, 108},  // energy 1.00000
    {1133, 16306, -1123, 68},   // energy 1.00000
    {799, 16345, -798, 38},     // energy 1.00000
    {495, 16369, -496, 16},     // energy 1.00000
    {256, 16380, -256, 4},      // energy 1.00000
    {0, 16384, 0, 0},           // energy 1.00000
    {-256, 16380, 256, 4},      // energy 1.00000
    {-527, 16367, 528, 16},     // energy 1.00000
    {-735, 16351, 734, 34},     // energy 1.00000
    {-974, 16326, 972, 60},     // energy 1.00000
    {-1218, 16293, 1217, 92},   // energy 1.00000
    {-1386, 16267, 1372, 131},  // energy 1.00000
    {-1581, 16232, 1558, 175},  // energy 1.00000
    {-1798, 16187, 1770, 225},  // energy 1.00000
    {-2063, 16122, 2045, 280},  // energy 1.00000
    {-2220, 16082, 2182, 340},  // energy 1.00000
    {-2440, 16017, 2403, 404},  // energy 1.00000
    {-2585, 15974, 2522, 473},  // energy 1.00000
    {-2792, 15903, 2727, 546},  // energy 1.00000
    {-2949, 15848, 2862, 623},  // energy 1.00000
    {-3069, 15807, 2943, 703},  // energy 1.00000
};

// The phase at which the delay is one whole pixel: its taps are (0, 1, 0...).
constexpr int kWholePhase = kPhases / 2;
constexpr int kPhaseBits = 5; // log2(kPhases)
constexpr int32_t kGrid = VZ_ALIGN_FILL_GRID;
// The passes multiply 16-bit values by the 2^-14 taps keeping the high half
// of the product, which vector units do in one step: pixels enter scaled by
// 2^kInBits, a term of the horizontal pass keeps kMidBits - 1 fraction bits
// and their sum is doubled to kMidBits, a term of the vertical pass keeps
// kOutBits. The sums stay within 16 bits: the taps' absolute values add up
// to at most 1.6. Each term is rounded down, so the reference is darker by
// about 0.2 levels where it is interpolated; the mean change the estimator
// tolerates is far larger, and its variance does not change.
constexpr int kInBits = 7;
constexpr int kMidBits = 6;
constexpr int kOutBits = 4;
constexpr int kHighHalf = 16; // the bits a high-half product drops
static_assert(kInBits + kTapBits - kHighHalf == kMidBits - 1 &&
                  kMidBits + kTapBits - kHighHalf == kOutBits,
              "the fraction bits of each pass, as the passes' shifts assume");
constexpr int32_t kMaxTileRows = kGrid + kTaps - 1;
// An earlier frame serves a tile only when its content lies nearer to whole
// pixels by at least this many 1/kPhases pixel (x and y together): a later
// frame has seen less change.
constexpr int32_t kCloser = 2;

// One axis of a tile's move: out(x) = sum_k taps[k] prev(x - base - k). A
// whole-pixel move has taps (0, 1, 0, 0).
struct Move {
    int32_t base;
    const int16_t *taps;
    int phase;
    bool whole;
};

// The move for a displacement of d / 256 pixels, to the nearest 1/32.
Move move_for(int32_t d) {
    const int32_t q = (d + (1 << (kDisplacementBits - kPhaseBits - 1))) >>
                      (kDisplacementBits - kPhaseBits); // 1/32 pixel, arithmetic shift
    // D = q / 32 - base in [1/2, 3/2).
    const int32_t base = (q - kPhases / 2) >> kPhaseBits;
    const int phase = static_cast<int>(q - kPhases / 2 - base * kPhases);
    return {base, kDelayTaps[phase], phase, phase == kWholePhase};
}

// Whether the prev pixels that outputs begin .. end - 1 need lie inside
// 0 .. size - 1; a copy needs the second tap only.
bool inside(const Move &m, bool copy, int32_t begin, int32_t end, int32_t size) {
    const int32_t first = copy ? 1 : 0, last = copy ? 1 : kTaps - 1;
    return begin - m.base - last >= 0 && end - 1 - m.base - first <= size - 1;
}

void black(uint8_t *out, int32_t stride, int32_t w, int32_t h) {
    for (int32_t j = 0; j < h; ++j)
        std::memset(out + static_cast<ptrdiff_t>(j) * stride, 0, static_cast<size_t>(w));
}

// How far a move is from whole pixels, in 1/kPhases pixel.
int32_t fraction_distance(const Move &m) {
    return std::abs(m.phase - kWholePhase);
}

int16_t high(int16_t value, int16_t tap) {
    return static_cast<int16_t>((int32_t{value} * tap) >> 16);
}

// A w x h tile (at most the grid) of both passes; src is the prev pixel
// (x0 - mx.base - 3, y0 - my.base - 3), three before the first that the last
// taps need. This is the definition; the vector version below gives the same
// bytes.
void filter_tile(const uint8_t *src, ptrdiff_t src_stride, uint8_t *out, ptrdiff_t stride,
                 const int16_t *hx, const int16_t *hy, int32_t w, int32_t h) {
    int16_t mid[kMaxTileRows][kGrid];
    for (int32_t r = 0; r < h + kTaps - 1; ++r) {
        const uint8_t *s = src + r * src_stride;
        for (int32_t i = 0; i < w; ++i) {
            int16_t sum = 0;
            for (int k = 0; k < kTaps; ++k)
                sum = static_cast<int16_t>(
                    sum + high(static_cast<int16_t>(s[i + kTaps - 1 - k] << kInBits), hx[k]));
            mid[r][i] = static_cast<int16_t>(sum * 2);
        }
    }
    for (int32_t j = 0; j < h; ++j) {
        uint8_t *o = out + j * stride;
        for (int32_t i = 0; i < w; ++i) {
            int16_t sum = 0;
            for (int k = 0; k < kTaps; ++k)
                sum = static_cast<int16_t>(sum + high(mid[j + kTaps - 1 - k][i], hy[k]));
            o[i] =
                static_cast<uint8_t>(std::clamp((sum + (1 << (kOutBits - 1))) >> kOutBits, 0, 255));
        }
    }
}

#if defined(__SSE2__)
// A whole tile with SSE2: pmulhw is high(), packus the clamp.
void filter_tile_sse2(const uint8_t *src, ptrdiff_t src_stride, uint8_t *out, ptrdiff_t stride,
                      const int16_t *hx, const int16_t *hy) {
    static_assert(kGrid == 16 && kTaps == 4, "one 16-byte row, four taps");
    __m128i tx[kTaps], ty[kTaps];
    for (int k = 0; k < kTaps; ++k) {
        tx[k] = _mm_set1_epi16(hx[k]);
        ty[k] = _mm_set1_epi16(hy[k]);
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i mid[kMaxTileRows][2];
    for (int32_t r = 0; r < kMaxTileRows; ++r) {
        const uint8_t *s = src + r * src_stride;
        __m128i lo = zero, hi = zero;
        for (int k = 0; k < kTaps; ++k) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + (kTaps - 1 - k)));
            const __m128i vl = _mm_slli_epi16(_mm_unpacklo_epi8(v, zero), kInBits);
            const __m128i vh = _mm_slli_epi16(_mm_unpackhi_epi8(v, zero), kInBits);
            lo = _mm_add_epi16(lo, _mm_mulhi_epi16(vl, tx[k]));
            hi = _mm_add_epi16(hi, _mm_mulhi_epi16(vh, tx[k]));
        }
        mid[r][0] = _mm_add_epi16(lo, lo);
        mid[r][1] = _mm_add_epi16(hi, hi);
    }
    const __m128i round = _mm_set1_epi16(1 << (kOutBits - 1));
    for (int32_t j = 0; j < kGrid; ++j) {
        __m128i lo = round, hi = round;
        for (int k = 0; k < kTaps; ++k) {
            lo = _mm_add_epi16(lo, _mm_mulhi_epi16(mid[j + kTaps - 1 - k][0], ty[k]));
            hi = _mm_add_epi16(hi, _mm_mulhi_epi16(mid[j + kTaps - 1 - k][1], ty[k]));
        }
        const __m128i bytes =
            _mm_packus_epi16(_mm_srai_epi16(lo, kOutBits), _mm_srai_epi16(hi, kOutBits));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j * stride), bytes);
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define VZ_WARP_AVX2 1
// A whole tile with AVX2: one register per row of sixteen.
__attribute__((target("avx2"))) void filter_tile_avx2(const uint8_t *src, ptrdiff_t src_stride,
                                                      uint8_t *out, ptrdiff_t stride,
                                                      const int16_t *hx, const int16_t *hy) {
    static_assert(kGrid == 16 && kTaps == 4, "one 16-byte row, four taps");
    __m256i tx[kTaps], ty[kTaps];
    for (int k = 0; k < kTaps; ++k) {
        tx[k] = _mm256_set1_epi16(hx[k]);
        ty[k] = _mm256_set1_epi16(hy[k]);
    }
    __m256i mid[kMaxTileRows];
    for (int32_t r = 0; r < kMaxTileRows; ++r) {
        const uint8_t *s = src + r * src_stride;
        __m256i sum = _mm256_setzero_si256();
        for (int k = 0; k < kTaps; ++k) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + (kTaps - 1 - k)));
            const __m256i w = _mm256_slli_epi16(_mm256_cvtepu8_epi16(v), kInBits);
            sum = _mm256_add_epi16(sum, _mm256_mulhi_epi16(w, tx[k]));
        }
        mid[r] = _mm256_add_epi16(sum, sum);
    }
    const __m256i round = _mm256_set1_epi16(1 << (kOutBits - 1));
    for (int32_t j = 0; j < kGrid; ++j) {
        __m256i sum = round;
        for (int k = 0; k < kTaps; ++k)
            sum = _mm256_add_epi16(sum, _mm256_mulhi_epi16(mid[j + kTaps - 1 - k], ty[k]));
        const __m256i shifted = _mm256_srai_epi16(sum, kOutBits);
        // packus works within 128-bit lanes: pack the two halves together.
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(shifted), _mm256_extracti128_si256(shifted, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j * stride), bytes);
    }
}

bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

// Writes the w x h tile at (x0, y0) moved by (mx, my) to out, rows stride
// apart.
void move_tile(const Plane &prev, uint8_t *out, int32_t stride, int32_t x0, int32_t y0, int32_t w,
               int32_t h, const Move &mx, const Move &my, Kernel kernel) {
    if (mx.whole && my.whole) {
        const uint8_t *src = prev.row(y0 - my.base - 1) + (x0 - mx.base - 1);
        for (int32_t j = 0; j < h; ++j, src += prev.stride, out += stride) {
            // A whole row of the grid as one fixed-size copy.
            if (w == kGrid)
                std::memcpy(out, src, kGrid);
            else
                std::memcpy(out, src, static_cast<size_t>(w));
        }
        return;
    }
    const uint8_t *src = prev.row(y0 - my.base - (kTaps - 1)) + (x0 - mx.base - (kTaps - 1));
    if (w == kGrid && h == kGrid && kernel == Kernel::best) {
#if defined(VZ_WARP_AVX2)
        if (has_avx2()) {
            filter_tile_avx2(src, prev.stride, out, stride, mx.taps, my.taps);
            return;
        }
#endif
#if defined(__SSE2__)
        filter_tile_sse2(src, prev.stride, out, stride, mx.taps, my.taps);
        return;
#endif
    }
    filter_tile(src, prev.stride, out, stride, mx.taps, my.taps, w, h);
}

} // namespace

const int16_t *delay_taps(int phase) {
    return kDelayTaps[phase];
}

void warp_plane(const Plane &prev, uint8_t *dst, int32_t dst_stride, const Affine &field,
                Kernel kernel) {
    const Source source = {prev, field};
    warp_sources(&source, 1, dst, dst_stride, kernel);
}

void warp_plane_quarters(const Plane &prev, uint8_t *dst, int32_t dst_stride, const Affine &field) {
    constexpr int32_t kQuarter = kGrid / 2;
    const int32_t width = prev.width, height = prev.height;
    for (int32_t y0 = 0; y0 < height; y0 += kGrid)
        for (int32_t x0 = 0; x0 < width; x0 += kGrid) {
            Move mx[2][2], my[2][2];
            int32_t qw[2][2], qh[2][2]; // the quarters' sizes, 0 beyond the plane
            bool all_inside = true;
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t i = 0; i < 2; ++i) {
                    const int32_t qx = x0 + i * kQuarter, qy = y0 + j * kQuarter;
                    const int32_t w = qw[j][i] = std::clamp(width - qx, 0, kQuarter);
                    const int32_t h = qh[j][i] = std::clamp(height - qy, 0, kQuarter);
                    if (w == 0 || h == 0) continue;
                    // The displacement at the centre of a whole quarter.
                    int32_t dx, dy;
                    displacement_at(field, 2 * qx + kQuarter - width, 2 * qy + kQuarter - height,
                                    &dx, &dy);
                    mx[j][i] = move_for(dx);
                    my[j][i] = move_for(dy);
                    const bool copy = mx[j][i].whole && my[j][i].whole;
                    all_inside = all_inside && inside(mx[j][i], copy, qx, qx + w, width) &&
                                 inside(my[j][i], copy, qy, qy + h, height);
                }
            uint8_t *out = dst + static_cast<ptrdiff_t>(y0) * dst_stride + x0;
            if (!all_inside) {
                black(out, dst_stride, std::min(kGrid, width - x0), std::min(kGrid, height - y0));
                continue;
            }
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t i = 0; i < 2; ++i) {
                    const int32_t qx = x0 + i * kQuarter, qy = y0 + j * kQuarter;
                    const int32_t w = qw[j][i], h = qh[j][i];
                    if (w == 0 || h == 0) continue;
                    move_tile(prev, dst + static_cast<ptrdiff_t>(qy) * dst_stride + qx, dst_stride,
                              qx, qy, w, h, mx[j][i], my[j][i], Kernel::portable);
                }
        }
}

void warp_sources(const Source *sources, int count, uint8_t *dst, int32_t dst_stride,
                  Kernel kernel) {
    const int32_t width = sources[0].plane.width, height = sources[0].plane.height;
    for (int32_t y0 = 0; y0 < height; y0 += kGrid) {
        const int32_t h = std::min(kGrid, height - y0);
        for (int32_t x0 = 0; x0 < width; x0 += kGrid) {
            const int32_t w = std::min(kGrid, width - x0);
            uint8_t *out = dst + static_cast<ptrdiff_t>(y0) * dst_stride + x0;
            int best = -1;
            int32_t best_distance = 0;
            Move bx{}, by{};
            for (int i = 0; i < count; ++i) {
                // The displacement at the centre of a whole tile.
                int32_t dx, dy;
                displacement_at(sources[i].field, 2 * x0 + kGrid - width, 2 * y0 + kGrid - height,
                                &dx, &dy);
                const Move mx = move_for(dx), my = move_for(dy);
                const bool copy = mx.whole && my.whole;
                if (!inside(mx, copy, x0, x0 + w, width) || !inside(my, copy, y0, y0 + h, height))
                    continue;
                const int32_t distance = fraction_distance(mx) + fraction_distance(my);
                if (best < 0 || distance + kCloser <= best_distance) {
                    best = i;
                    best_distance = distance;
                    bx = mx;
                    by = my;
                }
            }
            if (best < 0)
                black(out, dst_stride, w, h);
            else
                move_tile(sources[best].plane, out, dst_stride, x0, y0, w, h, bx, by, kernel);
        }
    }
}

} // namespace vz::align
