// SPDX-License-Identifier: BSD-2-Clause
// Parameters, derived constants, creation, deletion and the watch entries.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "estimator.h"
#include "params.h"
#include "pxops.h"
#include "support.h"

namespace {

using vz::test::Estimator;
using vz::test::LogCapture;

// Edits a copy, so the shared defaults stay as they are for the other tests. The plain function
// pointer accepts lambdas without captures only.
noise_param_t defaults_with(void (*edit)(noise_param_t &)) {
    noise_param_t p = vz::kDefaultParams;
    edit(p);
    return p;
}

TEST(Params, DefaultRecord) {
    const noise_param_t &p = vz::kDefaultParams;
    EXPECT_EQ(p.hist_bits, 7);
    EXPECT_EQ(p.hist_fill, 4);
    EXPECT_EQ(p.block_size, 4);
    EXPECT_EQ(p.sat_margin, 16);
    // Levels are Q24 fractions of full scale: 0.0001 * 2^24 rounds to 1678, and 0.05 * 2^24 rounds
    // to 838861.
    EXPECT_EQ(p.min_level, 1678);
    EXPECT_EQ(p.max_level, 838861);
    EXPECT_EQ(p.max_tries, 4 * QM_ONE(QM_Q24));
    // A Q24 fraction of the histogram's length, here 0.1, so the window in bins grows with
    // hist_bits.
    EXPECT_EQ(p.smooth_win, 1677722);
    EXPECT_EQ(p.peak_height, 4194304);
}

// width is the block width handed to derive_constants, given apart from param because the real
// width is aligned and may exceed block_size.
struct DerivationCase {
    const char *name;
    int32_t width;
    noise_param_t param;
    vz::derived_consts expect;
};
VZ_CASE_PRINTS(DerivationCase, name)

class Derivation : public ::testing::TestWithParam<DerivationCase> {};

TEST_P(Derivation, Constants) {
    const DerivationCase &c = GetParam();
    vz::derived_consts d;
    // Stops here on a refusal, since d has no initial values and the comparisons below would read
    // it.
    ASSERT_TRUE(vz::derive_constants(c.param, c.width, &d));
    const vz::derived_consts &e = c.expect;
    EXPECT_EQ(d.hist_bins, e.hist_bins);
    // The window is the fraction times the bins, rounded, then made odd: 0.1 * 128 = 12.8 gives
    // 13, while 0.1 * 256 = 25.6 gives 26 and then 27. Zero and negative fractions end at 1, the
    // window that copies.
    EXPECT_EQ(d.hist_win, e.hist_win);
    // The ring holds hist_fill samples per bin: 128 * 4 = 512.
    EXPECT_EQ(d.sample_len, e.sample_len);
    // Compared with the width passed in, so the fourth number in each expected row has no effect.
    EXPECT_EQ(d.block_width, c.width);
    // Bounds on a block's pixel sum, the margin times the area. For 4 x 4 pixels and margin 16
    // they are 16 * 16 = 256 and (255 - 16) * 16 = 3824; a width of 16 makes both four times as
    // large.
    EXPECT_EQ(d.sum_min, e.sum_min);
    EXPECT_EQ(d.sum_max, e.sum_max);
    // Grows with the square root of the area: four times the pixels takes it from 51 to 102.
    EXPECT_EQ(d.diff_max, e.diff_max);
    // Q31 reciprocal of the block area: 2^31 / 16 = 134217728, and 2^31 / 64 = 33554432.
    EXPECT_EQ(d.area_inv, e.area_inv);
    EXPECT_EQ(d.var_scale, e.var_scale);
    // Q31 reciprocal of -log2(min_level). For the smallest level that is 2^31 / 24, or 89478485.
    EXPECT_EQ(d.log_scale, e.log_scale);
    EXPECT_EQ(d.dither, e.dither);
}

const noise_param_t kDef = vz::kDefaultParams;
// A separate helper because the value varies: a lambda capturing v would not convert to the
// function pointer defaults_with takes.
noise_param_t with_smooth(int32_t v) {
    noise_param_t p = kDef;
    p.smooth_win = v;
    return p;
}

// Expected members: bins, win, len, width (unused), sum_min, sum_max,
// diff_max, area_inv, var_scale, log_scale, dither.
INSTANTIATE_TEST_SUITE_P(
    Table, Derivation,
    ::testing::Values(
        DerivationCase{"defaults_width4",
                       4,
                       kDef,
                       {128, 13, 512, 4, 256, 3824, 51, 134217728, 13433654, 161617160, 1537}},
        DerivationCase{"defaults_width16",
                       16,
                       kDef,
                       {128, 13, 512, 16, 1024, 15296, 102, 33554432, 3198489, 161617160, 384}},
        // 12 is even and becomes 13; 9.5 rounds up to 10 and becomes 11.
        DerivationCase{"even_window",
                       4,
                       with_smooth(1572864),
                       {128, 13, 512, 4, 256, 3824, 51, 134217728, 13433654, 161617160, 1537}},
        DerivationCase{"half_window",
                       4,
                       with_smooth(1245184),
                       {128, 11, 512, 4, 256, 3824, 51, 134217728, 13433654, 161617160, 1537}},
        DerivationCase{"zero_window",
                       4,
                       with_smooth(0),
                       {128, 1, 512, 4, 256, 3824, 51, 134217728, 13433654, 161617160, 1537}},
        DerivationCase{"negative_window",
                       4,
                       with_smooth(-1677722),
                       {128, 1, 512, 4, 256, 3824, 51, 134217728, 13433654, 161617160, 1537}},
        DerivationCase{"bins256",
                       4,
                       defaults_with([](noise_param_t &p) { p.hist_bits = 8; }),
                       {256, 27, 1024, 4, 256, 3824, 51, 134217728, 13433654, 161617160, 1537}},
        // The variance scale saturates; -log2 of 2^-24 is exactly 24.
        DerivationCase{"smallest_min_level",
                       4,
                       defaults_with([](noise_param_t &p) { p.min_level = 1; }),
                       {128, 13, 512, 4, 256, 3824, 51, 134217728, 2147483647, 89478485, 245760}}),
    vz::test::case_name);

TEST(Params, SaturationBoundsFollowMargin) {
    vz::derived_consts d;
    // At 200 the bounds cross, with sum_min 3200 above sum_max 880. The derivation still accepts
    // the margin, as the list of accepted limits below also expects.
    for (int32_t margin : {0, 16, 100, 200}) {
        noise_param_t p = kDef;
        p.sat_margin = margin;
        ASSERT_TRUE(vz::derive_constants(p, 4, &d));
        EXPECT_EQ(d.sum_min, margin * 16);
        EXPECT_EQ(d.sum_max, (QM_FULL_SCALE - margin) * 16);
    }
}

// edit spoils an otherwise default record, so the refusal can come only from the fields it sets.
struct InvalidCase {
    const char *name;
    void (*edit)(noise_param_t &);
};
VZ_CASE_PRINTS(InvalidCase, name)

class InvalidParams : public ::testing::TestWithParam<InvalidCase> {};

// Parameters the record cannot represent are refused with one record and
// nothing allocated.
TEST_P(InvalidParams, CreateRefuses) {
    const noise_param_t p = defaults_with(GetParam().edit);
    LogCapture log;
    EXPECT_EQ(noise_create(0, &p), nullptr);
    // Must stop the test on failure, because the lines below index the first record.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "Invalid parameters");
    EXPECT_EQ(log.records()[0].func, "noise_create");
    EXPECT_EQ(log.records()[0].severity, DIAG_ERROR);
    // The count spans the whole registry, so this also relies on earlier tests having deleted
    // their estimators.
    EXPECT_EQ(ic_watch_count(), 0);
}

// The area limit applies to the aligned width. 181 * 181 = 32761 would fit under 32767, but with
// the width rounded up to a multiple of 4 the block is 184 * 181 = 33304 pixels.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidParams,
    ::testing::Values(
        InvalidCase{"negative_hist_bits", [](noise_param_t &p) { p.hist_bits = -1; }},
        InvalidCase{"hist_bits_9", [](noise_param_t &p) { p.hist_bits = 9; }},
        InvalidCase{"hist_fill_0", [](noise_param_t &p) { p.hist_fill = 0; }},
        InvalidCase{"ring_65536",
                    [](noise_param_t &p) {
                        // 256 bins times 256 is a ring of 65536 samples. A new histogram counts
                        // the whole ring in bin 0, and a 16-bit count ends at 65535.
                        p.hist_bits = 8;
                        p.hist_fill = 256;
                    }},
        InvalidCase{"block_size_0", [](noise_param_t &p) { p.block_size = 0; }},
        InvalidCase{"block_size_negative", [](noise_param_t &p) { p.block_size = -4; }},
        InvalidCase{"block_area_over_32767", [](noise_param_t &p) { p.block_size = 181; }},
        InvalidCase{"block_size_huge", [](noise_param_t &p) { p.block_size = INT32_MAX; }},
        InvalidCase{"min_level_0", [](noise_param_t &p) { p.min_level = 0; }},
        InvalidCase{"min_level_negative", [](noise_param_t &p) { p.min_level = -1678; }},
        InvalidCase{"min_level_one", [](noise_param_t &p) { p.min_level = QM_ONE(QM_Q24); }},
        // From 0.5 up, 1 / -log2(min_level) no longer fits Q31.
        InvalidCase{"min_level_half", [](noise_param_t &p) { p.min_level = QM_HALF(QM_Q24); }}),
    vz::test::case_name);

// Each record sits at or just inside a limit whose other side is refused above, so the two tables
// together pin the boundaries.
TEST(Params, LimitsThatAreAccepted) {
    const std::vector<noise_param_t> ok = {
        defaults_with([](noise_param_t &p) { p.hist_bits = 0; }),
        defaults_with([](noise_param_t &p) {
            // 256 * 255 = 65280 samples, the longest ring with 256 bins whose length still fits a
            // 16-bit count.
            p.hist_bits = 8;
            p.hist_fill = 255;
        }),
        defaults_with([](noise_param_t &p) { p.block_size = 1; }),   // 4 x 1
        defaults_with([](noise_param_t &p) { p.block_size = 180; }), // 32400 pixels
        defaults_with([](noise_param_t &p) { p.min_level = QM_HALF(QM_Q24) - 1; }),
        defaults_with([](noise_param_t &p) {
            // Neither field has an upper limit: crossing saturation bounds and a window far longer
            // than the histogram are both accepted.
            p.sat_margin = 200;
            p.smooth_win = INT32_MAX;
        }),
    };
    LogCapture log;
    for (const noise_param_t &p : ok) {
        // The owner deletes the estimator at the end of each pass, so one is alive at a time.
        Estimator noise(noise_create(0, &p));
        EXPECT_NE(noise, nullptr) << "block_size " << p.block_size << " hist_bits " << p.hist_bits;
    }
    EXPECT_TRUE(log.records().empty());
}

TEST(Create, ChannelIsChecked) {
    LogCapture log;
    for (int32_t channel : {3, -1, INT32_MIN, 1000}) {
        // Cleared in each pass so that the count of one belongs to this channel alone.
        log.clear();
        EXPECT_EQ(noise_create(channel, nullptr), nullptr);
        ASSERT_EQ(log.records().size(), 1u) << channel;
        EXPECT_EQ(log.records()[0].message, "Invalid channel");
        EXPECT_EQ(log.records()[0].func, "noise_create");
        EXPECT_EQ(log.records()[0].file, "lifecycle.cpp");
    }
    log.clear();
    // A null record selects the default parameters, so only the channel decides here.
    for (int32_t channel : {0, 1, 2}) {
        Estimator noise(noise_create(channel, nullptr));
        ASSERT_NE(noise, nullptr);
        EXPECT_EQ(noise->channel, channel);
    }
    EXPECT_TRUE(log.records().empty());
}

TEST(Create, NewEstimatorState) {
    Estimator noise(noise_create(1, nullptr));
    ASSERT_NE(noise, nullptr);
    // A byte comparison also covers fields added to the record later.
    EXPECT_EQ(std::memcmp(&noise->param, &vz::kDefaultParams, sizeof(noise_param_t)), 0);
    // The width is the aligned block size, which need not equal param.block_size on a platform
    // with wider alignment.
    EXPECT_EQ(noise->block.width, pxo_align(4));
    EXPECT_EQ(noise->image, nullptr);
    EXPECT_EQ(noise->debug.update, nullptr);
    EXPECT_EQ(noise->block.list, nullptr);
    EXPECT_EQ(noise->block.count, 0);
    EXPECT_EQ(noise->level, 0);
    EXPECT_EQ(noise->level_ulp, 0);
    EXPECT_EQ(noise->seed, 0u);
    EXPECT_EQ(noise->sample.pos, 0);
    ASSERT_EQ(noise->sample.len, 512);
    for (int32_t i = 0; i < noise->sample.len; ++i) ASSERT_EQ(noise->sample.buf[i], 0);
    // The histogram always describes the ring: 512 zero samples are 512 counts in bin 0. Clearing
    // both would break that balance once old samples are taken out again.
    EXPECT_EQ(noise->hist.sample[0], 512);
    for (int32_t b = 1; b < noise->hist.bins; ++b) ASSERT_EQ(noise->hist.sample[b], 0);
    EXPECT_EQ(noise_get_level(noise.get()), 0);
    // Null is a valid argument for both the getter and the delete below.
    EXPECT_EQ(noise_get_level(nullptr), 0);
    noise_delete(nullptr);
}

TEST(Create, CallerRecordIsCopied) {
    noise_param_t p = vz::kDefaultParams;
    p.sat_margin = 30;
    Estimator noise(noise_create(0, &p));
    ASSERT_NE(noise, nullptr);
    p.sat_margin = 99; // the caller may reuse its record
    EXPECT_EQ(noise->param.sat_margin, 30);
    // The derived bound comes from the caller's margin too, not from the default of 16; the 16
    // here is the block area.
    EXPECT_EQ(noise->block.sum_min, 30 * 16);
}

TEST(Reporting, ThresholdAndBacktraceFlag) {
    LogCapture log;
    // The same refused call runs on both sides of the threshold: at -3 the record is dropped, at
    // -2 it appears. The null result does not depend on the threshold.
    diag_level = -3;
    EXPECT_EQ(noise_create(5, nullptr), nullptr);
    EXPECT_TRUE(log.records().empty());
    diag_level = -2;
    EXPECT_EQ(noise_create(5, nullptr), nullptr);
    EXPECT_EQ(log.records().size(), 1u);
}

struct WatchExpect {
    const char *name;
    int32_t type;
    int32_t size;
    int32_t count; // -1: hist.bins, -2: sample.len
};

// The table is in registration order and is compared by index, so a new watch entry needs its row
// at the matching place and a new total.
TEST(Watch, SeventeenEntriesWhileAlive) {
    const WatchExpect expect[] = {
        {"noise->param.hist_bits", 0x21, 4, 0},
        {"noise->param.hist_fill", 0x21, 4, 0},
        {"noise->param.block_size", 0x21, 4, 0},
        {"noise->param.sat_margin", 0x21, 4, 0},
        {"noise->param.min_level", 0x18, 4, 0},
        {"noise->param.max_level", 0x18, 4, 0},
        {"noise->param.max_tries", 0x18, 4, 0},
        {"noise->param.smooth_win", 0x18, 4, 0},
        {"noise->param.peak_height", 0x18, 4, 0},
        {"noise->image", 0x24, sizeof(void *), 0},
        {"noise->level", 0x18, 4, 0},
        {"noise->level_ulp", 0x10, 4, 0},
        {"noise->hist.sample", 0x22, 2, -1},
        {"noise->hist.smooth", 0x22, 2, -1},
        {"noise->block.width", 0x21, 4, 0},
        {"noise->sample.buf", 0x22, 1, -2},
        {"noise->debug.update", 0x24, sizeof(void *), 0},
    };
    noise_param_t p = vz::kDefaultParams;
    // 64 bins and a ring of 3 * 64 = 192 differ from the default 128 and 512 and from each other,
    // so an entry with a fixed or swapped count fails.
    p.hist_bits = 6;
    p.hist_fill = 3;
    // The walk below visits the whole registry, so an entry left by another estimator would shift
    // the indices.
    ASSERT_EQ(ic_watch_count(), 0);
    Estimator noise(noise_create(0, &p));
    ASSERT_NE(noise, nullptr);

    std::vector<ic_watch_entry_t> entries;
    // The callback is a plain function pointer, so the vector travels through user. Returning 0
    // lets the walk go on.
    ic_watch_foreach(
        [](const ic_watch_entry_t *e, void *user) {
            static_cast<std::vector<ic_watch_entry_t> *>(user)->push_back(*e);
            return 0;
        },
        &entries);
    // Must stop on failure: with more entries than rows the loop would read past expect.
    ASSERT_EQ(entries.size(), 17u);
    for (size_t i = 0; i < entries.size(); ++i) {
        const WatchExpect &w = expect[i];
        // Turns the markers into the lengths this estimator has; other counts are taken as
        // written, 0 for the entries that are not arrays.
        const int32_t count = w.count == -1 ? 64 : w.count == -2 ? 192 : w.count;
        EXPECT_STREQ(entries[i].name, w.name);
        EXPECT_EQ(entries[i].type, w.type) << w.name;
        EXPECT_EQ(entries[i].size, w.size) << w.name;
        EXPECT_EQ(entries[i].count, count) << w.name;
        EXPECT_EQ(entries[i].flag, 1) << w.name;
        EXPECT_NE(std::string(entries[i].file).find("lifecycle.cpp"), std::string::npos);
    }
    // Entries point at the members themselves.
    ic_watch_entry_t e;
    // Looked up by name and owner together, since several estimators register the same names.
    ASSERT_EQ(ic_watch_find("noise->level", noise.get(), &e), IC_OK);
    EXPECT_EQ(e.address, &noise->level);
    ASSERT_EQ(ic_watch_find("noise->hist.sample", noise.get(), &e), IC_OK);
    // For an array the entry holds the address of the member pointer, not of the buffer, so one
    // dereference leads to the buffer itself.
    EXPECT_EQ(*static_cast<uint16_t **>(e.address), noise->hist.sample);

    // Deletion takes the entries out of the registry. e.address points into the freed estimator
    // from here on and must not be used.
    noise.reset();
    EXPECT_EQ(ic_watch_count(), 0);
}

} // namespace
