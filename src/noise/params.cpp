// SPDX-License-Identifier: BSD-2-Clause
// Parameter defaults, limits and the derivation of the estimator's constants.
#include "params.h"

#include <cstdint>

#include "fixed.h"
#include "qmath.h"

namespace vz {

const noise_param_t kDefaultParams = {
    /* hist_bits   */ 7,
    /* hist_fill   */ 4,
    /* block_size  */ 4,
    /* sat_margin  */ 16,
    /* min_level   */ 0x68E,     // 0.0001
    /* max_level   */ 0xCCCCD,   // 0.05
    /* max_tries   */ 0x4000000, // 4.0
    /* smooth_win  */ 0x19999A,  // 0.1
    /* peak_height */ 0x400000,  // 0.25
};

namespace {

constexpr int32_t kMaxHistBits = 8;        // ring entries are bytes
constexpr int64_t kMaxRingLength = 0xFFFF; // hist.sample[0] is 16 bits
constexpr int64_t kMinBlockArea = 2;       // the variance divides by N - 1
constexpr int64_t kMaxBlockArea = 0x7FFF;  // N * 65536 must fit 32 bits

// Rounds every intermediate to single precision, also on x87 units.
float f32(float v) {
    volatile float stored = v;
    return stored;
}

// Single-precision value to int32: truncation, saturating, NaN gives 0.
int32_t saturate_to_int32(float v) {
    if (v != v) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Smoothing window in bins: bins * smooth_win rounded, at least 1, odd.
int32_t smoothing_window(int32_t bins, int32_t smooth_win) {
    int32_t w = round_shift32(mul64(bins, smooth_win), kQ24);
    if (w <= 0) w = 1;
    if (w % 2 == 0) ++w;
    return w;
}

// sqrt(N) * 255 * max_level, rounded: the bound on |sum of half-differences|.
int32_t difference_bound(int32_t area, int32_t max_level) {
    const int32_t sqrt_area = qm_sqrt(area * kQ16One, kQ16);                      // Q16
    const int32_t max_pixels = round_shift32(mul64(max_level, kFullScale), kQ16); // Q8
    return round_shift32(mul64(sqrt_area, max_pixels), kQ24);
}

// (1 - 1/N) * var_scale / 8192: the variance term of a sum of squared
// deviations of (1 - 1/N) / 2, the amplitude of the dither.
int32_t dither_amplitude(int32_t area, int32_t var_scale) {
    const int64_t inv_area = round_div_pow2(kQ24, area); // Q24 1/N
    return round_shift32(mul64(kQ24One - inv_area, var_scale), 37);
}

} // namespace

int32_t derive_var_scale(int32_t min_level, int32_t area) {
    const float x = f32(f32(static_cast<float>(min_level)) * qm_to_float_tab[kQ24]);
    const float full_scale = static_cast<float>(kFullScale);
    const float y = f32(f32(x * full_scale) * full_scale);
    float z = f32(x * y);
    z = f32(z * f32(static_cast<float>(area - 1)));
    const float q = f32(2.0f / z);
    float r = f32(q * static_cast<float>(kQ16One));
    r = q > 0.0f ? f32(r + 0.5f) : f32(r - 0.5f);
    return saturate_to_int32(r);
}

bool derive_constants(const noise_param_t &p, int32_t width, derived_consts *out) {
    if (p.hist_bits < 0 || p.hist_bits > kMaxHistBits) return false;
    if (p.hist_fill < 1 || (int64_t{1} << p.hist_bits) * p.hist_fill > kMaxRingLength) return false;
    if (p.block_size < 1) return false;
    const int64_t area = int64_t{width} * p.block_size;
    if (width < 1 || area < kMinBlockArea || area > kMaxBlockArea) return false;
    if (p.min_level <= 0 || p.min_level >= kQ24One) return false;

    // 2^55 / -log2(min_level): 1 / -log2(min_level) in Q31; it must fit.
    const int32_t log_min = qm_log2(p.min_level, kQ24);
    if (log_min >= 0) return false;
    const int64_t log_scale = round_div_pow2(55, -int64_t{log_min});
    if (log_scale > INT32_MAX) return false;

    const int32_t n = static_cast<int32_t>(area);
    out->hist_bins = 1 << p.hist_bits;
    out->sample_len = out->hist_bins * p.hist_fill;
    out->block_width = width;
    out->hist_win = smoothing_window(out->hist_bins, p.smooth_win);
    out->sum_min = wrap32(mul64(p.sat_margin, n));
    out->sum_max = wrap32(mul64(sub32(kFullScale, p.sat_margin), n));
    out->diff_max = difference_bound(n, p.max_level);
    out->area_inv = wrap32(round_div_pow2(31, n));
    out->var_scale = derive_var_scale(p.min_level, n);
    out->log_scale = static_cast<int32_t>(log_scale);
    out->dither = dither_amplitude(n, out->var_scale);
    return true;
}

} // namespace vz
