// Whole-pipeline bit-exactness: level sequences of three textured clips,
// computed independently, for the default and a custom parameter record.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using vz::test::Estimator;

struct GoldenCase {
    const char *clip;
    const char *record;
    int32_t count;
};
VZ_CASE_PRINTS(GoldenCase, clip)

const noise_param_t kCustom = {8, 2, 5, 30, 3000, 1677722, 41943040, 3355443, 6710886};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, LevelSequence) {
    const GoldenCase &c = GetParam();
    const std::string base = std::string("golden/") + c.clip;
    const vz::test::Clip clip = vz::test::read_y4m(vz::test::data_path(base + ".y4m"));
    const std::vector<int32_t> expect = vz::test::read_levels(
        vz::test::data_path(base + "." + c.record + ".count" + std::to_string(c.count) + ".csv"));
    ASSERT_FALSE(clip.frames.empty());
    ASSERT_EQ(expect.size(), clip.frames.size());

    // The grid's shuffle draws from random() in its initial state.
    srandom(1);
    Estimator noise(noise_create(0, std::string(c.record) == "custom" ? &kCustom : nullptr));
    ASSERT_NE(noise, nullptr);
    std::vector<int32_t> levels;
    for (const auto &pixels : clip.frames) {
        auto frame = vz::test::make_image(clip.width, clip.height, pixels);
        levels.push_back(noise_estimate(noise.get(), frame.get(), nullptr, c.count));
    }
    EXPECT_EQ(levels, expect);
    EXPECT_EQ(noise_get_level(noise.get()), expect.back());
}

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
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
