// SPDX-License-Identifier: BSD-2-Clause
// The peak of a debug histogram as the estimator finds it with the settings'
// peak height.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "noise.h"
#include "qmath.h"
#include "vzstream.h"

namespace {

TEST(Debug, HistogramPeakUsesTheSettingsPeakHeight) {
    // Two peaks: a broad low one and a narrow tall one with a shoulder, so
    // that the peak's centre moves with the height taken as its top.
    std::vector<uint16_t> bins(64, 0);
    for (int i = 8; i < 24; i++) bins[static_cast<size_t>(i)] = 40;
    const uint16_t tall[] = {10, 60, 200, 400, 390, 250, 120, 30};
    for (int i = 0; i < 8; i++) bins[static_cast<size_t>(40 + i)] = tall[i];
    const int32_t n = static_cast<int32_t>(bins.size());
    // Heights exact in Q16, so the expected Q16 height is plain; the peak's
    // centre must move with the height, or the height was not passed on.
    std::vector<double> peaks;
    for (const double height : {0.125, 0.25, 0.5, 0.75, 1.0}) {
        SCOPED_TRACE(height);
        vzs_settings_t s;
        vzs_settings_init(&s);
        s.value[VZS_PEAK_HEIGHT] = height;
        const auto q16 = static_cast<int32_t>(std::ldexp(height, QM_Q16));
        const double expected =
            static_cast<double>(noise_hist_peak(bins.data(), n, q16)) / QM_ONE(8);
        EXPECT_DOUBLE_EQ(vzs_debug_histogram_peak(&s, bins.data(), n), expected);
        EXPECT_GT(expected, 0.0);
        peaks.push_back(expected);
    }
    EXPECT_NE(peaks.front(), peaks.back());
    vzs_settings_t s;
    vzs_settings_init(&s);
    EXPECT_EQ(vzs_debug_histogram_peak(nullptr, bins.data(), n), 0.0);
    EXPECT_EQ(vzs_debug_histogram_peak(&s, nullptr, n), 0.0);
    EXPECT_EQ(vzs_debug_histogram_peak(&s, bins.data(), 0), 0.0);
}

} // namespace
