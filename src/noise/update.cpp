// SPDX-License-Identifier: BSD-2-Clause
// Level update: from the sample histogram to the filtered noise level.
#include "estimator.h"
#include "fixed.h"
#include "qmath.h"

namespace vz {
namespace {

// Low-level correction: factors for raw levels from 0.2 to 2.0 pixel levels
// in 16 equal steps (Q24), interpolated linearly. Both ends are 1.0.
constexpr int32_t kCorrection[17] = {
    0x01000000, 0x00D061A6, 0x00B4BDBA, 0x00B17D6C, 0x00BA93F4, 0x00CCE8FC,
    0x00DA57A8, 0x00E432CA, 0x00EB923A, 0x00F00BCC, 0x00F29FBE, 0x00F5028A,
    0x00F60D46, 0x00F7505E, 0x00F88852, 0x00F9F948, 0x01000000,
};
constexpr int32_t kCorrectionLow = 0x3367;     // 0.2 pixel levels, Q24
constexpr int32_t kCorrectionSlope = 0x8DAAAC; // 255 / 1.8, Q16
constexpr int kCorrectionStepBits = kQ24 - 4;  // 16 steps over Q24 [0, 1)
constexpr int32_t kCorrectionStepMask = (1 << kCorrectionStepBits) - 1;

constexpr int kPeakBits = 8;                  // the peak position is Q8 bins
constexpr int kPeakHeightShift = kQ24 - kQ16; // peak_height Q24 -> Q16

} // namespace

int32_t correct_low_level(int32_t level) {
    const int32_t t = round_shift32(mul64(sub32(level, kCorrectionLow), kCorrectionSlope), kQ16);
    if (static_cast<uint32_t>(t) >= static_cast<uint32_t>(kQ24One)) return level;
    const int32_t i = t >> kCorrectionStepBits;
    const int32_t r = t & kCorrectionStepMask;
    const int32_t step = sub32(kCorrection[i + 1], kCorrection[i]);
    const int32_t factor =
        add32(kCorrection[i], round_shift32(mul64(step, r), kCorrectionStepBits));
    return round_shift32(mul64(level, factor), kQ24);
}

int32_t peak_level(const noise_t *noise, int32_t peak) {
    // Back through the logarithmic mapping of the sampling.
    const int32_t fraction = scale_pow2(peak, kPeakBits - noise->param.hist_bits);
    const int32_t log_ratio =
        wrap32(sym_round_div(mul64(fraction, int64_t{1} << 31), noise->block.log_scale));
    const int32_t ratio = qm_exp2(log_ratio, kQ16);
    return round_shift32(mul64(ratio, noise->param.min_level), kQ16);
}

int32_t filter_weight(int32_t c) {
    return wrap32(round_div_pow2(kQ24, c));
}

int32_t filter_level(int32_t level, int32_t target, int32_t c) {
    return add32(level, round_shift32(mul64(sub32(target, level), filter_weight(c)), kQ24));
}

int32_t level_in_pixels(int32_t level) {
    return round_shift32(mul64(level, kFullScale), kQ24 - kQ16);
}

int32_t update_level(noise_t *noise, const ic_image_t *frame, int32_t c) {
    ic_image_delete(noise->image);
    noise->image = ic_image_copy(frame, IC_LOD_SOURCE, 0);

    noise_hist_smooth(noise->hist.smooth, noise->hist.sample, noise->hist.bins, noise->hist.win);
    const int32_t height = round_shift32(noise->param.peak_height, kPeakHeightShift);
    const int32_t peak = noise_hist_peak(noise->hist.smooth, noise->hist.bins, height);
    const int32_t target = correct_low_level(peak_level(noise, peak));

    const int32_t level = filter_level(noise->level, target, c);
    noise->level_ulp = level_in_pixels(level);
    noise->level = level;
    return level;
}

} // namespace vz
