// The translation estimate on windows of a textured world moved by known
// amounts, with and without noise, and on pairs it must not trust.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frames.h"

namespace {

using vz::test::Aligner;
using vz::test::Image;
using vz::test::World;

struct ShiftCase {
    int32_t width, height;
    int32_t dx, dy;
    double sigma;
};

std::string case_name(const ::testing::TestParamInfo<ShiftCase> &info) {
    const ShiftCase &c = info.param;
    auto num = [](int32_t v) { return (v < 0 ? "m" : "") + std::to_string(v < 0 ? -v : v); };
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_dx" + num(c.dx) + "_dy" + num(c.dy) +
           "_sigma" + std::to_string(static_cast<int>(c.sigma));
}

class KnownShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(KnownShift, IsFoundWithConfidence) {
    const ShiftCase &c = GetParam();
    const World world(3);
    const int32_t ox = 1000, oy = 700;
    const Image prev = vz::test::window(world, ox, oy, c.width, c.height, c.sigma, 1);
    const Image cur = vz::test::window(world, ox - c.dx, oy - c.dy, c.width, c.height, c.sigma, 2);
    Aligner align(vz_align_create());
    vz_shift_t s = {99, 99, -1};
    ASSERT_EQ(vz_align_estimate(align.get(), prev.get(), cur.get(), 0, &s), VZ_ALIGN_OK);
    EXPECT_EQ(s.dx, c.dx);
    EXPECT_EQ(s.dy, c.dy);
    EXPECT_GE(s.confidence, VZ_ALIGN_CONFIDENT);
    EXPECT_LE(s.confidence, VZ_ALIGN_CONFIDENCE_ONE);
    std::printf("confidence %d\n", s.confidence);
}

constexpr int32_t kLimit = VZ_ALIGN_RANGE;

INSTANTIATE_TEST_SUITE_P(
    Shifts, KnownShift,
    ::testing::Values(
        // Zero, one pixel each way, mixed signs, near and at the search limit.
        ShiftCase{320, 240, 0, 0, 2.0}, ShiftCase{320, 240, 1, 0, 2.0}, ShiftCase{320, 240, -1, 0, 2.0},
        ShiftCase{320, 240, 0, 1, 2.0}, ShiftCase{320, 240, 0, -1, 2.0}, ShiftCase{320, 240, 5, -3, 0.0},
        ShiftCase{320, 240, -7, 11, 4.0}, ShiftCase{320, 240, 17, -23, 2.0},
        ShiftCase{320, 240, -(kLimit - 1), kLimit - 2, 2.0}, ShiftCase{320, 240, kLimit, -kLimit, 2.0},
        ShiftCase{320, 240, -kLimit, kLimit, 8.0},
        // Odd sizes drop the last column or row of a level.
        ShiftCase{333, 197, -13, 6, 2.0}, ShiftCase{97, 61, 3, -2, 2.0},
        // Heavy noise.
        ShiftCase{320, 240, 9, 4, 16.0},
        // Full HD uses the deepest pyramid.
        ShiftCase{1920, 1080, -kLimit, 21, 3.0}, ShiftCase{1920, 1080, 1, 0, 1.0}),
    case_name);

} // namespace
