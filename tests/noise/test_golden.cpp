// SPDX-License-Identifier: BSD-2-Clause
// Whole-pipeline bit-exactness: level sequences of three textured clips,
// computed independently, for the default and a custom parameter record.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pxops.h"
#include "support.h"

namespace {

using vz::test::Estimator;

// Runs a noise estimator over stored clips and compares the level returned for each frame with a
// list read from a CSV file. A case's clip, record and count choose both the estimator's inputs
// and the file holding the expected levels. One test covers the grid of cases; the other repeats a
// single case under each pixel implementation in turn.
struct GoldenCase {
    const char *clip;
    const char *record;
    int32_t count;
};
VZ_CASE_PRINTS(GoldenCase, clip)

const noise_param_t kCustom = {8, 2, 5, 30, 3000, 1677722, 41943040, 3355443, 6710886};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

// Seeding on each call gives repeated runs in one process the same shuffle. One estimator sees all
// frames in order, since its state carries over from frame to frame.
std::vector<int32_t> run_clip(const GoldenCase &c, const vz::test::Clip &clip) {
    // The grid's shuffle draws from random() in its initial state.
    srandom(1);
    // Only the exact string "custom" selects kCustom; any other record name passes null.
    Estimator noise(noise_create(0, std::string(c.record) == "custom" ? &kCustom : nullptr));
    std::vector<int32_t> levels;
    if (!noise) return levels;
    for (const auto &pixels : clip.frames) {
        auto frame = vz::test::make_image(clip.width, clip.height, pixels);
        levels.push_back(noise_estimate(noise.get(), frame.get(), nullptr, c.count));
    }
    return levels;
}

TEST_P(Golden, LevelSequence) {
    const GoldenCase &c = GetParam();
    const std::string base = std::string("golden/") + c.clip;
    const vz::test::Clip clip = vz::test::read_y4m(vz::test::data_path(base + ".y4m"));
    // For example, golden/textured-97x61-s6.custom.count8.csv.
    const std::vector<int32_t> expect = vz::test::read_levels(
        vz::test::data_path(base + "." + c.record + ".count" + std::to_string(c.count) + ".csv"));
    // Without this, an empty clip and an empty list would compare equal and the test would pass
    // having checked nothing.
    ASSERT_FALSE(clip.frames.empty());
    ASSERT_EQ(expect.size(), clip.frames.size());

    EXPECT_EQ(run_clip(c, clip), expect);
}

// Every version of the pixel primitives gives the same levels.
TEST(Golden, EveryPixelVersion) {
    const GoldenCase c = {"textured-97x61-s6", "custom", 8};
    const std::string base = std::string("golden/") + c.clip;
    const vz::test::Clip clip = vz::test::read_y4m(vz::test::data_path(base + ".y4m"));
    const std::vector<int32_t> expect =
        vz::test::read_levels(vz::test::data_path(base + ".custom.count8.csv"));
    // Copied before the loop switches implementations, so that the last line can select it again.
    const std::string in_use = pxo_get_impl();
    // Indices run from 0 until the name comes back null.
    for (int32_t i = 0; pxo_impl_name(i); ++i) {
        ASSERT_EQ(pxo_set_impl(pxo_impl_name(i)), PXO_OK);
        EXPECT_EQ(run_clip(c, clip), expect) << pxo_impl_name(i);
    }
    pxo_set_impl(in_use.c_str());
}

// 3 clips x 2 records x 2 counts = 12 cases, each needing its own CSV file.
std::vector<GoldenCase> all_cases() {
    std::vector<GoldenCase> cases;
    for (const char *clip : {"textured-64x48-s2", "textured-160x120-s0.7", "textured-97x61-s6"})
        for (const char *record : {"default", "custom"})
            for (int32_t count : {1, 8}) cases.push_back({clip, record, count});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Clips, Golden, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase> &tp) {
                             std::string name = std::string(tp.param.clip) + "_" + tp.param.record +
                                                "_count" + std::to_string(tp.param.count);
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so "textured-160x120-s0.7" becomes
                             // "textured_160x120_s0_7".
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
