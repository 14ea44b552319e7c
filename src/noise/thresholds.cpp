// SPDX-License-Identifier: BSD-2-Clause
// Noise thresholds for logarithmically coded pixels.
//
// The code spans eight octaves over 255 steps, code 255 at full scale; its
// slope (code steps per linear level) at code c is 255 / (8 ln 2) *
// 2^(-8c/255). Pixel value 0 stands for code `offset` and 255 for code 255.
#include "fixed.h"
#include "noise.h"
#include "imgcore.h"
#include "pxops.h"
#include "report.h"

namespace {

// Slope of the code at codes 0, 16, ... 256, Q24.
constexpr int32_t kSlope[17] = {
    771515377, 544802844, 384710623, 271662050, 191833204, 135462279, 95656203, 67547286, 47698263,
    33681956,  23784388,  16795268,  11859916,  8374837,   5913861,   4176052,  2948904,
};
constexpr int kSlopeStepBits = 4;                            // table entries 16 codes apart
constexpr int32_t kCodeRange = vz::kFullScale * vz::kQ16One; // 255.0, Q16
constexpr int32_t kLevels = 256;

// The threshold of pixel value i, in pixel levels.
uint8_t threshold(int32_t i, int32_t offset, int32_t amplitude, int32_t stretch, int32_t step) {
    const int32_t code_q16 = vz::add32(offset, vz::wrap32(vz::mul64(i, step)));
    const int32_t code = vz::round_shift32(code_q16, vz::kQ16);
    const int32_t k = code >> kSlopeStepBits;
    const int32_t f = code - (k << kSlopeStepBits);
    const int32_t rise = vz::sub32(kSlope[k + 1], kSlope[k]);
    const int32_t slope =
        vz::add32(kSlope[k], vz::round_shift32(vz::mul64(rise, f << (vz::kQ24 - kSlopeStepBits)),
                                               vz::kQ24)); // Q24
    const int32_t slope_q16 = vz::round_shift32(slope, vz::kQ24 - vz::kQ16);
    const int32_t codes = vz::round_shift32(vz::mul64(slope_q16, amplitude), vz::kQ16);
    const int32_t levels = vz::round_shift32(vz::mul64(codes, stretch), vz::kQ16);
    const int32_t y = vz::round_shift32(vz::wrap32(vz::mul64(vz::kFullScale, levels)), vz::kQ16);
    return static_cast<uint8_t>(y < 0 ? 0 : y > UINT8_MAX ? UINT8_MAX : y);
}

} // namespace

extern "C" NOISE_API void noise_compute_log_thresholds(ic_image_t *image, int32_t level,
                                                       int32_t factor, int32_t offset,
                                                       uint8_t *lut) {
    if (!image) return;
    if (!lut) {
        NOISE_REPORT(vz::kFnLogThresholds, vz::kMsgInvalidParameters);
        return;
    }
    // Outside this range the stretch divides by zero and codes leave the table.
    if (offset < 0 || offset >= kCodeRange) return;

    const int32_t amplitude = vz::round_shift32(vz::mul64(level, factor), vz::kQ24); // Q16
    const int32_t width = kCodeRange - offset;                                       // Q16 codes
    const int32_t stretch =
        vz::wrap32(vz::round_div(int64_t{vz::kFullScale} << 32, width)); // Q16 255/(255-offset)
    const int32_t step =
        vz::wrap32(vz::round_div(int64_t{width} << vz::kQ16, kCodeRange)); // Q16 width/255
    for (int32_t i = 0; i < kLevels; ++i) lut[i] = threshold(i, offset, amplitude, stretch, step);

    int32_t stride = 0;
    uint8_t *pixels = ic_image_write_pixels_c(image, 0, &stride);
    const int32_t w = ic_image_get_width(image);
    const int32_t h = ic_image_get_height(image);
    pxo_lut_u8(pixels, stride, w, h, lut);
}
