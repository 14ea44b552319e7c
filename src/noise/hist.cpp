// SPDX-License-Identifier: BSD-2-Clause
// Histogram routines: box smoothing and peak search.
#include <cstring>

#include "fixed.h"
#include "noise.h"
#include "report.h"

namespace {

constexpr int kReciprocalBits = 31;   // the window reciprocal is Q31
constexpr int kPeakBits = 8;          // peak positions are Q8 bins
constexpr int kHeightBits = vz::kQ16; // the relative height is Q16

} // namespace

// One pass: the window sum S is carried from bin to bin and divided by the
// full window length through its Q31 reciprocal, so bins outside the
// histogram count as empty.
extern "C" NOISE_API void noise_hist_smooth(uint16_t *dst, const uint16_t *src, int32_t bins,
                                            int32_t win) {
    if (!dst || !src) {
        NOISE_REPORT(vz::kFnHistSmooth, vz::kMsgInvalidParameters);
        return;
    }
    if (bins < 1) return;
    if (win <= 0) {
        std::memset(dst, 0, sizeof *dst * static_cast<size_t>(bins));
        return;
    }
    const int32_t below = win / 2;         // window bins below the centre
    const int32_t above = win - below - 1; // and above it
    const int64_t reciprocal = (int64_t{1} << kReciprocalBits) + below;
    const uint32_t k = static_cast<uint32_t>(reciprocal / win);

    // The window of bin -1 covers bins 0 .. above - 1.
    int64_t sum = 0;
    for (int32_t i = 0; i < above && i < bins; ++i) sum += src[i];
    for (int32_t j = 0; j < bins; ++j) {
        const int64_t enter = int64_t{j} + above;
        const int64_t leave = int64_t{j} - below - 1;
        if (enter < bins) sum += src[enter];
        if (leave >= 0) sum -= src[leave];
        dst[j] = static_cast<uint16_t>(vz::round_shift(sum * k, kReciprocalBits));
    }
}

// The maximum's run of bins at or above the threshold, and its centroid.
extern "C" NOISE_API int32_t noise_hist_peak(const uint16_t *src, int32_t bins, int32_t height) {
    if (!src) {
        NOISE_REPORT(vz::kFnHistPeak, vz::kMsgInvalidParameters);
        return 0;
    }
    if (bins < 1) return 0;
    int32_t peak = 0;
    int32_t max = src[0];
    for (int32_t i = 1; i < bins; ++i) {
        if (src[i] > max) {
            max = src[i];
            peak = i;
        }
    }
    if (max == 0) return 0;

    const int64_t threshold = max - vz::round_shift(vz::mul64(max, height), kHeightBits);
    if (threshold > max) return 0;
    int32_t left = peak;
    while (left > 0 && src[left - 1] >= threshold) --left;
    int32_t right = peak;
    while (right < bins - 1 && src[right + 1] >= threshold) ++right;

    // Wide moments: large histograms give the true centroid.
    int64_t weight = 0;
    int64_t moment = 0;
    for (int32_t i = left; i <= right; ++i) {
        weight += src[i];
        moment += int64_t{i} * src[i];
    }
    if (weight == 0) return 0;
    return vz::wrap32(vz::sym_round_div(moment * (1 << kPeakBits), weight));
}
