// SPDX-License-Identifier: BSD-2-Clause
// Histogram smoothing and peak search.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "noise.h"
#include "support.h"

namespace {

using Hist = std::vector<uint16_t>;

// The definition, straight: the window sum over [j - win/2, j + win - win/2 - 1]
// with bins outside counting 0, divided by win through the Q31 reciprocal.
Hist smooth_reference(const Hist &src, int32_t win) {
    // Signed 64-bit bounds let j - below go negative and let j + above exceed INT32_MAX without
    // overflow.
    const int64_t bins = static_cast<int64_t>(src.size());
    Hist out(src.size(), 0);
    if (win <= 0) return out;
    const int64_t below = win / 2, above = win - below - 1;
    // Adding win / 2 before dividing rounds the Q31 reciprocal to nearest: win 10 gives 214748365
    // where the quotient is 214748364.8.
    const uint64_t k =
        ((uint64_t{1} << 31) + static_cast<uint64_t>(below)) / static_cast<uint64_t>(win);
    // The cost is bins times win, so this suits the short windows of the random test; the
    // INT32_MAX case is checked against a written result instead.
    for (int64_t j = 0; j < bins; ++j) {
        uint64_t sum = 0;
        for (int64_t i = j - below; i <= j + above; ++i)
            if (i >= 0 && i < bins) sum += src[static_cast<size_t>(i)];
        // The shift by 30 keeps one fraction bit, and the + 1 then rounds half up. With win 6 and
        // sum 3 the product is 1073741823, one short of 2^30, so the bin is 0 where exact division
        // would give 0.5 and round to 1. With win 10 and sum 5 it is 1073741825, and the bin is 1.
        out[static_cast<size_t>(j)] = static_cast<uint16_t>((((sum * k) >> 30) + 1) >> 1);
    }
    return out;
}

// The 0xBEEF fill makes a bin that the routine leaves unwritten show up as a mismatch, also in the
// cases that expect zeros.
Hist smooth(const Hist &src, int32_t win) {
    Hist dst(src.size(), 0xBEEF);
    noise_hist_smooth(dst.data(), src.data(), static_cast<int32_t>(src.size()), win);
    return dst;
}

// expect must have as many bins as src, because the vectors are compared whole, length included.
struct SmoothCase {
    const char *name;
    Hist src;
    int32_t win;
    Hist expect;
};
VZ_CASE_PRINTS(SmoothCase, name)

class Smooth : public ::testing::TestWithParam<SmoothCase> {};

TEST_P(Smooth, Table) {
    EXPECT_EQ(smooth(GetParam().src, GetParam().win), GetParam().expect);
}

// In the flat case the window at bin 0 holds three sevens, and 21 / 5 = 4.2 gives 4; at bin 1 it
// holds four, and 28 / 5 = 5.6 gives 6. In the huge window the reciprocal is 1, so a sum of 120000
// vanishes in the shift.
INSTANTIATE_TEST_SUITE_P(
    Table, Smooth,
    ::testing::Values(
        SmoothCase{"win1_copies", {1, 7, 65535, 0, 3}, 1, {1, 7, 65535, 0, 3}},
        SmoothCase{"win0_clears", {1, 7, 65535, 0, 3}, 0, {0, 0, 0, 0, 0}},
        SmoothCase{"negative_win_clears", {1, 7, 65535, 0, 3}, -3, {0, 0, 0, 0, 0}},
        SmoothCase{"zeros", {0, 0, 0, 0, 0, 0}, 3, {0, 0, 0, 0, 0, 0}},
        // The ends are divided by the full window.
        SmoothCase{"flat_ends_pulled_down", {7, 7, 7, 7, 7, 7, 7}, 5, {4, 6, 7, 7, 7, 6, 4}},
        // Even windows reach one bin further down than up.
        SmoothCase{"even_window_2", {0, 0, 0, 100, 0, 0, 0, 0}, 2, {0, 0, 0, 50, 50, 0, 0, 0}},
        SmoothCase{"even_window_4", {0, 0, 0, 100, 0, 0, 0, 0}, 4, {0, 0, 25, 25, 25, 25, 0, 0}},
        // Rounding through the reciprocal, not an exact division.
        SmoothCase{"win6_sum3", {3, 0, 0, 0, 0, 0, 0}, 6, {0, 0, 0, 0, 0, 0, 0}},
        SmoothCase{
            "win10_sum5", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
        SmoothCase{"largest_counts", {65535, 65535, 65535, 65535}, 3, {43690, 65535, 65535, 43690}},
        // A window as long as the histogram: bin h holds the rounded mean.
        SmoothCase{"window_equals_bins", {1, 2, 3, 4, 5}, 5, {1, 2, 3, 3, 2}},
        // Longer windows extend the definition: bins outside count 0.
        SmoothCase{"window_longer_than_bins", {10, 20, 30}, 7, {9, 9, 9}},
        SmoothCase{"huge_window", {60000, 60000}, INT32_MAX, {0, 0}}),
    vz::test::case_name);

TEST(Smooth, MatchesDefinitionOnRandomHistograms) {
    uint32_t state = 12345;
    // Unsigned arithmetic wraps modulo 2^32, and the fixed seed repeats the same histograms in
    // each run.
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        const size_t bins = 1 + next() % 300;
        Hist src(bins);
        for (uint16_t &v : src) v = static_cast<uint16_t>(next() >> (next() % 2 ? 16 : 26));
        // The modulus keeps win at or below 2 * bins + 1, at most 601, which bounds the
        // reference's work while letting windows outgrow the histogram.
        const int32_t win = static_cast<int32_t>(next() % (2 * bins + 2));
        ASSERT_EQ(smooth(src, win), smooth_reference(src, win))
            << "bins " << bins << " win " << win;
    }
}

TEST(Smooth, StaysInsideItsArrays) {
    // Guards on both sides of dst catch writes past bins elements; a bin
    // count below 1 writes nothing at all.
    Hist src = {5, 6, 7};
    // Two guards, three bins, two guards: only elements 2 to 4 may change.
    Hist dst(7, 0xAAAA);
    // A window of 9 reaches four bins each way, so it overruns both ends of src from each of the
    // three bins.
    noise_hist_smooth(dst.data() + 2, src.data(), 3, 9);
    EXPECT_EQ(dst[0], 0xAAAA);
    EXPECT_EQ(dst[1], 0xAAAA);
    EXPECT_EQ(dst[5], 0xAAAA);
    EXPECT_EQ(dst[6], 0xAAAA);
    // Here dst starts at element 0, so the first bin a faulty loop would write is the one checked.
    for (int32_t bins : {0, -1, INT32_MIN}) {
        noise_hist_smooth(dst.data(), src.data(), bins, 3);
        EXPECT_EQ(dst[0], 0xAAAA);
    }
}

struct PeakCase {
    const char *name;
    Hist src;
    // Q16 depth of the cut below the maximum: 16384 is a quarter, so a maximum of 8 puts the
    // threshold at 6.
    int32_t height;
    // Centroid of the run around the maximum in 1/256 bin, so 512 is bin 2 and 384 lies midway
    // between bins 1 and 2.
    int32_t expect;
};
VZ_CASE_PRINTS(PeakCase, name)

class Peak : public ::testing::TestWithParam<PeakCase> {};

TEST_P(Peak, Table) {
    const PeakCase &c = GetParam();
    EXPECT_EQ(noise_hist_peak(c.src.data(), static_cast<int32_t>(c.src.size()), c.height),
              c.expect);
}

// A height of one lowers the threshold to 0, so even the empty bin 5 of whole_histogram joins the
// run: 40 * 256 / 14 = 731.43 gives 731. A height of minus one doubles the threshold, no bin
// reaches it, and the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Peak,
    ::testing::Values(PeakCase{"single_bin", {0, 0, 7, 0}, 16384, 512},
                      PeakCase{"first_maximum_wins", {0, 7, 0, 7, 0}, 16384, 256},
                      PeakCase{"two_bins", {0, 7, 7, 0}, 0, 384},
                      PeakCase{"plateau", {1, 7, 7, 7, 1}, 0, 512},
                      PeakCase{"whole_histogram", {1, 2, 5, 2, 1, 0, 3}, QM_ONE(QM_Q16), 731},
                      PeakCase{"height_above_one", {1, 2, 5, 2, 1, 0, 3}, 100000, 731},
                      PeakCase{"bin_zero", {9, 0, 0, 0}, 16384, 0},
                      PeakCase{"empty", {0, 0, 0, 0}, 16384, 0},
                      // Bins 2 and 3 (threshold 6): (2*8 + 3*7) * 256 / 15 = 631.47 -> 631.
                      PeakCase{"gap_ends_run", {6, 0, 8, 7, 0, 8}, 16384, 631},
                      PeakCase{"threshold_equal_belongs", {0, 3, 4, 3, 0}, 16384, 512},
                      PeakCase{"slightly_negative_height", {0, 5, 5, 0}, -100, 384},
                      PeakCase{"negative_height", {0, 5, 5, 0}, -QM_ONE(QM_Q16), 0},
                      PeakCase{"most_negative_height", {0, 65535, 0}, INT32_MIN, 0},
                      PeakCase{"no_bins", {}, 16384, 0}),
    vz::test::case_name);

TEST(Peak, RoundsHalfUp) {
    // (1*1 + 2*2) * 256 / 3 = 426.67 rounds to 427; 5 * 256 / 2 = 640 is exact.
    const Hist a = {0, 1, 2, 0};
    EXPECT_EQ(noise_hist_peak(a.data(), 4, QM_ONE(QM_Q16)), 427);
    const Hist b = {0, 0, 1, 1};
    EXPECT_EQ(noise_hist_peak(b.data(), 4, QM_ONE(QM_Q16)), 640);
}

TEST(Peak, LargeHistogramsGiveTheTrueCentroid) {
    // 512 bins all at 65535: the first moment exceeds 2^31.
    const Hist full(512, 65535);
    // The centroid of bins 0 to 511 is 255.5, which is 511 * 128 in 1/256 bin.
    EXPECT_EQ(noise_hist_peak(full.data(), 512, QM_ONE(QM_Q16)), 511 * 128);
    Hist ramp(4096, 0);
    // The plateau covers bins 3000 to 3099 and centres on 3049.5. Its first moment is about
    // 1.8e10, too large for 32 bits as well.
    for (size_t i = 3000; i < 3100; ++i) ramp[i] = 60000;
    EXPECT_EQ(noise_hist_peak(ramp.data(), 4096, 16384), 3049 * 256 + 128);
}

} // namespace
