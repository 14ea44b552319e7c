// SPDX-License-Identifier: BSD-2-Clause
// The level update: from histogram to level, correction, filter.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "estimator.h"
#include "support.h"

namespace {

using vz::test::Estimator;

// Fills the whole ring with bin b, as if every sample had fallen there.
void fill_ring(noise_t *noise, int32_t bin) {
    // The histogram must agree with the ring: all bins are cleared first, then the one bin gets
    // the full count. That count is stored in 16 bits and the bin in 8, so the ring length must
    // fit in 65535 and the bin in 255.
    for (int32_t b = 0; b < noise->hist.bins; ++b) noise->hist.sample[b] = 0;
    for (int32_t i = 0; i < noise->sample.len; ++i)
        noise->sample.buf[i] = static_cast<uint8_t>(bin);
    noise->hist.sample[bin] = static_cast<uint16_t>(noise->sample.len);
}

// The row's bin is the one that holds all samples; level is the Q24 result and level_ulp the same
// level in Q16 pixel codes.
struct FirstUpdateCase {
    int32_t bin;
    int32_t level;
    int32_t level_ulp; // 0: not checked
};
VZ_CASE_PRINTS(FirstUpdateCase, bin)

class FirstUpdate : public ::testing::TestWithParam<FirstUpdateCase> {};

// A new estimator's first update sets the level outright from the ring.
TEST_P(FirstUpdate, FromFullRing) {
    const FirstUpdateCase &c = GetParam();
    Estimator noise(noise_create(0, nullptr));
    ASSERT_NE(noise, nullptr);
    // Bin 0 leaves the estimator as created, which tests the state before any sampling.
    if (c.bin) fill_ring(noise.get(), c.bin);
    auto frame = vz::test::make_flat(8, 8, 100);
    EXPECT_EQ(vz::update_level(noise.get(), frame.get(), 1), c.level);
    EXPECT_EQ(noise->level, c.level);
    // The expected values are those of level_in_pixels: 123515 * 255 / 256 is 123032.5 and gives
    // 123033.
    if (c.level_ulp) {
        EXPECT_EQ(noise->level_ulp, c.level_ulp);
    }
    // The frame becomes the next reference, as an image of its own.
    ASSERT_NE(noise->image, nullptr);
    EXPECT_NE(noise->image, frame.get());
    EXPECT_EQ(ic_image_get_width(noise->image), 8);
}

// Bins 60 and 40 lie where the low-level correction acts: their raw levels 125822 and 29838 become
// 123515 and 20970. Bins are logarithmic, so from 80 to 100 the level grows by the same factor of
// about 4.22 as the raw level does from 40 to 60.
INSTANTIATE_TEST_SUITE_P(
    Table, FirstUpdate,
    ::testing::Values(FirstUpdateCase{60, 123515, 123033}, FirstUpdateCase{40, 20970, 20888},
                      FirstUpdateCase{20, 7076, 0}, FirstUpdateCase{80, 530576, 0},
                      FirstUpdateCase{100, 2237368, 0}, FirstUpdateCase{127, 12581191, 0},
                      // Nothing sampled yet: every entry in bin 0.
                      FirstUpdateCase{0, 2082, 0}));

// The peak position is given in 1/256 of a bin, hence the factor 256. Position 0 yields the
// configured minimum level.
TEST(Update, RawLevelOfPeak) {
    Estimator noise(noise_create(0, nullptr));
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(vz::peak_level(noise.get(), 0), noise->param.min_level);
    EXPECT_EQ(vz::peak_level(noise.get(), 60 * 256), 125822);
    EXPECT_EQ(vz::peak_level(noise.get(), 40 * 256), 29838);
}

// Values up to 13159 and from 131586 on come back unchanged, including zero and negative ones;
// those checked in between are lowered, such as 29838 to 20970.
TEST(Update, LowLevelCorrection) {
    const int32_t cases[][2] = {
        {13158, 13158},         {13159, 13159},   {20560, 16736},   {29838, 20970},
        {125822, 123515},       {131586, 131586}, {131587, 131587}, {0, 0},
        {INT32_MAX, INT32_MAX}, {-5, -5},
    };
    for (const auto &c : cases) EXPECT_EQ(vz::correct_low_level(c[0]), c[1]) << c[0];
}

TEST(Update, CorrectionNeverDecreases) {
    // The sweep starts below 13159 and ends above 131586, so it crosses both ends of the corrected
    // range, where a jump downwards would be most likely to show.
    int32_t previous = vz::correct_low_level(12000);
    for (int32_t raw = 12001; raw <= 133000; ++raw) {
        const int32_t corrected = vz::correct_low_level(raw);
        ASSERT_GE(corrected, previous) << raw;
        previous = corrected;
    }
}

// The weight is 1/n in Q24, rounded to nearest: 16777216 / 10 is 1677721.6 and gives 1677722. At n
// = 1 << 25 the quotient is exactly one half and rounds up to 1; one further it becomes 0.
TEST(Update, FilterWeights) {
    const int32_t cases[][2] = {
        {1, QM_ONE(QM_Q24)}, {2, QM_HALF(QM_Q24)}, {3, 5592405},       {5, 3355443},
        {10, 1677722},       {1 << 25, 1},         {(1 << 25) + 1, 0}, {INT32_MAX, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(vz::filter_weight(c[0]), c[1]) << c[0];
}

TEST(Update, RecursiveFilter) {
    struct Case {
        int32_t level, target, c, expect;
    };
    // The result is level + (target - level) / c, so 100000 towards 200000 with c = 4 gives
    // 125000. The row with 100500 and c = 1000 ends at 100000 although its step is nominally one
    // half: 1/1000 in Q24 rounds down to 16777, which puts the step just under 0.5.
    const Case cases[] = {
        {100000, 200000, 4, 125000},    {200000, 100000, 3, 166667},    {100000, 100001, 2, 100001},
        {100001, 100000, 2, 100001}, // halves round up
        {100000, 100500, 1000, 100000}, {100000, 100501, 1000, 100001}, {0, 123515, 1, 123515},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vz::filter_level(c.level, c.target, c.c), c.expect) << c.level << " " << c.target;
}

// Turns a Q24 fraction of full scale into Q16 codes of the 0..255 range, which amounts to level *
// 255 / 256, rounded. The smallest level, 1, thus stays 1 instead of vanishing.
TEST(Update, LevelInPixels) {
    EXPECT_EQ(vz::level_in_pixels(QM_ONE(QM_Q24)), QM_FULL_SCALE * QM_ONE(QM_Q16));
    EXPECT_EQ(vz::level_in_pixels(1), 1);
    EXPECT_EQ(vz::level_in_pixels(123515), 123033);
}

} // namespace
