/*
 * The element's parameter checks and conversion to the library's record.
 */
#include "noiseparams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

TEST(NoiseEstimateParams, DefaultsAreTheLibrarysDefaults) {
    ne_params_t p;
    ne_params_init(&p);
    noise_param_t np;
    // A null return means the record was accepted, and any other return is the reason for refusal.
    // ASSERT ends the test on a refusal, so the checks below read np only after a successful
    // conversion.
    ASSERT_EQ(ne_params_to_noise(&p, &np), nullptr);
    /* The raw defaults the library documents for a null record. */
    EXPECT_EQ(np.hist_bits, 7);
    EXPECT_EQ(np.hist_fill, 4);
    EXPECT_EQ(np.block_size, 4);
    EXPECT_EQ(np.sat_margin, 16);
    // Levels and fractions are held as Q24 integers, rounded to nearest: 0.0001 * 2^24 is 1677.72
    // and gives 1678, and 0.05 gives 838860.8, hence 838861.
    EXPECT_EQ(np.min_level, 1678);
    EXPECT_EQ(np.max_level, 838861);
    EXPECT_EQ(np.max_tries, 67108864);
    EXPECT_EQ(np.smooth_win, 1677722);
    EXPECT_EQ(np.peak_height, 4194304);
}

TEST(NoiseEstimateParams, FractionsBecomeRoundedQ24) {
    struct Case {
        double value;
        int32_t q24;
    };
    // 127 * 2^24 is 2130706432, which still fits in int32_t; 128 would give 2^31, one more than
    // the type can hold.
    const Case cases[] = {
        {0.0, 0},
        {1.0, 16777216},
        {0.5 / 16777216.0, 1}, /* a half rounds up */
        {0.49 / 16777216.0, 0},
        {127.0, 2130706432},
        {1.0 / 32768.0, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ne_q24_from_double(c.value), c.q24);
    }
}

// One edit to a default record and the verdict expected for it. The edit is a std::function
// because the NaN case captures a local, which a plain function pointer could not hold.
struct LimitCase {
    const char *name;
    std::function<void(ne_params_t &)> set;
    bool accepted;
};

// Cases mostly come in pairs, the last value accepted and the first refused, so moving a limit by
// one step in either direction fails a case.
TEST(NoiseEstimateParams, LimitsOfTheEstimatorAreChecked) {
    // Every ordered comparison with NaN is false, so a range check written only as "below the
    // minimum or above the maximum" would let it through. The NaN case guards against that.
    const double nan = std::nan("");
    const LimitCase cases[] = {
        {"hist-bits 0", [](ne_params_t &p) { p.hist_bits = 0; }, true},
        {"hist-bits 8", [](ne_params_t &p) { p.hist_bits = 8; }, true},
        {"hist-bits 9", [](ne_params_t &p) { p.hist_bits = 9; }, false},
        {"hist-bits -1", [](ne_params_t &p) { p.hist_bits = -1; }, false},
        {"ring of 65280",
         [](ne_params_t &p) {
             // The ring size is the bin count times hist_fill: 2^8 * 255 = 65280 passes, while 256
             // * 256 = 65536 is refused.
             p.hist_bits = 8;
             p.hist_fill = 255;
         },
         true},
        {"ring of 65536",
         [](ne_params_t &p) {
             p.hist_bits = 8;
             p.hist_fill = 256;
         },
         false},
        {"ring of 65535",
         [](ne_params_t &p) {
             // With hist_bits 0 there is a single bin, so the ring is 1 * 65535, which puts the
             // largest accepted size at 65535.
             p.hist_bits = 0;
             p.hist_fill = 65535;
         },
         true},
        {"hist-fill 0", [](ne_params_t &p) { p.hist_fill = 0; }, false},
        {"block-size 1", [](ne_params_t &p) { p.block_size = 1; }, true},
        {"block-size 180", [](ne_params_t &p) { p.block_size = 180; }, true},
        {"block-size 181", [](ne_params_t &p) { p.block_size = 181; }, false},
        {"block-size 0", [](ne_params_t &p) { p.block_size = 0; }, false},
        {"sat-margin 0", [](ne_params_t &p) { p.sat_margin = 0; }, true},
        {"sat-margin 127", [](ne_params_t &p) { p.sat_margin = 127; }, true},
        {"sat-margin 128", [](ne_params_t &p) { p.sat_margin = 128; }, false},
        {"min-level 2^-15", [](ne_params_t &p) { p.min_level = NE_MIN_LEVEL_MIN; }, true},
        {"min-level below 2^-15", [](ne_params_t &p) { p.min_level = 1.0 / 65536.0; }, false},
        {"min-level just below 1", [](ne_params_t &p) { p.min_level = NE_MIN_LEVEL_MAX; }, true},
        {"min-level 1", [](ne_params_t &p) { p.min_level = 1.0; }, false},
        {"min-level NaN", [nan](ne_params_t &p) { p.min_level = nan; }, false},
        {"max-level 1", [](ne_params_t &p) { p.max_level = 1.0; }, true},
        {"max-level -0.1", [](ne_params_t &p) { p.max_level = -0.1; }, false},
        {"max-tries 127", [](ne_params_t &p) { p.max_tries = 127.0; }, true},
        {"max-tries 128", [](ne_params_t &p) { p.max_tries = 128.0; }, false},
        {"peak-height 1.5", [](ne_params_t &p) { p.peak_height = 1.5; }, false},
        /* 128 bins: 0.99 gives 126.72, rounded 127, which fits; 1.0 gives
         * 128, made odd 129, which does not. */
        {"smooth-win 0.99", [](ne_params_t &p) { p.smooth_win = 0.99; }, true},
        {"smooth-win 1", [](ne_params_t &p) { p.smooth_win = 1.0; }, false},
        {"smooth-win 1, one bin",
         [](ne_params_t &p) {
             // One bin makes the full window 1, which is already odd and fits, so the 1.0 refused
             // for 128 bins is accepted here.
             p.hist_bits = 0;
             p.smooth_win = 1.0;
         },
         true},
        {"smooth-win 0", [](ne_params_t &p) { p.smooth_win = 0.0; }, true},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh defaults, so an edit cannot leak into the next case and a
        // refusal comes from that edit alone.
        ne_params_t p;
        ne_params_init(&p);
        c.set(p);
        noise_param_t np;
        const char *why = ne_params_to_noise(&p, &np);
        EXPECT_EQ(why == nullptr, c.accepted) << (why ? why : "accepted");
    }
}

TEST(NoiseEstimateParams, BlockWidthIsTheHeightRoundedUpToFour) {
    // Pairs with widths by index, so both arrays must stay the same length. 180 is the largest
    // block size accepted above, and it is already a multiple of four.
    const int32_t heights[] = {1, 3, 4, 5, 8, 180};
    const int32_t widths[] = {4, 4, 4, 8, 8, 180};
    for (size_t i = 0; i < std::size(heights); i++)
        EXPECT_EQ(ne_block_width(heights[i]), widths[i]) << heights[i];
}

TEST(NoiseEstimateParams, SigmaIsTheLevelInPixelUnitsAtQ16) {
    EXPECT_EQ(ne_sigma_from_level(0), 0.0);
    EXPECT_EQ(ne_sigma_from_level(16777216), 255.0);
    // Level 197379 is 196607.99 steps of 1/65536, which rounds to 196608 and so to a sigma of
    // exactly 3.0; level 1 is 0.996 of a step and rounds up to one.
    const int32_t levels[] = {1, 255, 197379, 1000000, 16777215};
    for (int32_t level : levels) {
        SCOPED_TRACE(level);
        const double sigma = ne_sigma_from_level(level);
        /* A whole number of Q16 steps, within half a step of the exact
         * value level * 255 / 2^24. */
        const double steps = sigma * 65536.0;
        // Scaling by a power of two is exact in a double, so this equality tests the rounding
        // itself and needs no tolerance.
        EXPECT_EQ(steps, std::floor(steps));
        EXPECT_NEAR(sigma, level * 255.0 / 16777216.0, 0.5 / 65536.0);
    }
}

} // namespace
