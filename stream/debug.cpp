// SPDX-License-Identifier: BSD-2-Clause
// Debug output: what the debug watch shows of an estimator. Nothing else in
// the stream layer or its front-ends reads the watch, so a stream measures
// the same with the watch's entries missing (the estimator does not depend
// on its registrations succeeding either).
#include <cmath>
#include <cstring>

#include "fixed_point.h"
#include "vzstream.h"

namespace {

// Fraction bits of the peak position noise_hist_peak returns.
constexpr int kPeakFraction = 8;

// The address the watch registered for member `name` of estimator noise.
const void *watched(const noise_t *noise, const char *name, int32_t *count) {
    ic_watch_entry_t entry;
    if (!noise || ic_watch_find(name, noise, &entry) != IC_OK) return nullptr;
    if (count) *count = entry.count;
    return entry.address;
}

} // namespace

extern "C" {

int32_t vzs_debug_histogram(const noise_t *noise, uint16_t *bins, int32_t capacity) {
    int32_t count = 0;
    const void *slot = watched(noise, "noise->hist.smooth", &count);
    if (!slot || count <= 0 || count > capacity || !bins) return 0;
    const uint16_t *smooth;
    std::memcpy(&smooth, slot, sizeof smooth);
    if (!smooth) return 0;
    std::memcpy(bins, smooth, sizeof *bins * static_cast<size_t>(count));
    return count;
}

double vzs_debug_histogram_peak(const vzs_settings_t *s, const uint16_t *bins, int32_t n) {
    if (!s || !bins || n <= 0) return 0.0;
    // The estimator's own reduction of its Q24 peak height to Q16.
    const auto height = static_cast<int32_t>(vz::fixed::round_shift(
        vz::fixed::q24_of(s->value[VZS_PEAK_HEIGHT]), vz::fixed::kQ24 - vz::fixed::kQ16));
    return std::ldexp(static_cast<double>(noise_hist_peak(bins, n, height)), -kPeakFraction);
}

const ic_image_t *vzs_debug_image(const noise_t *noise) {
    const void *slot = watched(noise, "noise->debug.update", nullptr);
    if (!slot) return nullptr;
    const ic_image_t *image;
    std::memcpy(&image, slot, sizeof image);
    return image;
}

} // extern "C"
