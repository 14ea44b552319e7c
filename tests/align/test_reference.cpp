// SPDX-License-Identifier: BSD-2-Clause
// The aligned reference: shifted pixels, the black border on the fill grid,
// the current frame's geometry, and argument checks.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "frames.h"

namespace {

using vz::test::Image;
using vz::test::pixel;

constexpr int32_t kGrid = VZ_ALIGN_FILL_GRID;

struct RefCase {
    int32_t width, height;
    int32_t dx, dy;
    int32_t channel;
};

// GoogleTest prints an unknown parameter byte by byte, padding included;
// cases print their fields instead.
void PrintTo(const RefCase &c, std::ostream *os) {
    *os << c.width << "x" << c.height << " shift " << c.dx << ", " << c.dy << " channel "
        << c.channel;
}

std::string ref_name(const ::testing::TestParamInfo<RefCase> &info) {
    const RefCase &c = info.param;
    auto num = [](int64_t v) { return (v < 0 ? "m" : "") + std::to_string(v < 0 ? -v : v); };
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_dx" + num(c.dx) + "_dy" +
           num(c.dy) + "_c" + std::to_string(c.channel);
}

// Content with no black pixel, different in every channel, so that a 0 in
// the reference is always fill.
Image textured(int32_t width, int32_t height, int32_t channels) {
    return vz::test::make_image(
        width, height,
        [](int32_t c, int32_t x, int32_t y) {
            return 30 +
                   static_cast<int32_t>(
                       vz::synth::hash32(static_cast<uint32_t>((c * 4096 + y) * 4096 + x)) % 190u);
        },
        channels);
}

bool source_inside(const RefCase &c, int32_t x, int32_t y) {
    const int64_t sx = int64_t{x} - c.dx, sy = int64_t{y} - c.dy;
    return sx >= 0 && sx < c.width && sy >= 0 && sy < c.height;
}

class Reference : public ::testing::TestWithParam<RefCase> {};

TEST_P(Reference, IsThePreviousFrameShiftedWithAGridBorder) {
    const RefCase &c = GetParam();
    const Image prev = textured(c.width, c.height, c.channel + 1);
    Image cur = textured(c.width, c.height, c.channel + 1);
    ic_image_set_geometry(cur.get(), 7, -3, 2);
    const Image ref(vz_align_reference(prev.get(), cur.get(), c.channel, c.dx, c.dy));
    ASSERT_NE(ref, nullptr);

    // Geometry and channels: cur's, with the channels below black.
    EXPECT_EQ(ic_image_get_xpos(ref.get()), 7);
    EXPECT_EQ(ic_image_get_ypos(ref.get()), -3);
    EXPECT_EQ(ic_image_get_lod(ref.get()), 2);
    EXPECT_EQ(ic_image_get_width(ref.get()), c.width);
    EXPECT_EQ(ic_image_get_height(ref.get()), c.height);
    EXPECT_EQ(ic_image_get_channels(ref.get()), c.channel + 1);
    EXPECT_EQ(ic_image_get_type_c(ref.get(), c.channel), IC_TYPE_U8);

    int64_t wrong = 0, uncovered_not_black = 0, lower_not_black = 0, content = 0;
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) {
            const int32_t v = pixel(ref.get(), c.channel, x, y);
            for (int32_t lower = 0; lower < c.channel; ++lower)
                lower_not_black += pixel(ref.get(), lower, x, y) != 0;
            content += v != 0;
            if (!source_inside(c, x, y))
                uncovered_not_black += v != 0;
            else if (v != 0)
                wrong += v != pixel(prev.get(), c.channel, x - c.dx, y - c.dy);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(uncovered_not_black, 0);
    EXPECT_EQ(lower_not_black, 0);
    // The border reaches at most to the next grid line past what is needed:
    // the covered area loses less than a grid step each way.
    const auto kept = [](int64_t side, int64_t shift) {
        return std::max<int64_t>(0, side - (shift < 0 ? -shift : shift) - (kGrid - 1));
    };
    EXPECT_GE(content, kept(c.width, c.dx) * kept(c.height, c.dy));
}

TEST_P(Reference, BlocksTouchingTheBorderAreAllBlack) {
    // Estimator blocks lie on a grid from (0, 0); any whose width and height
    // divide the fill grid must be all black once it touches an uncovered
    // pixel, so that the saturation test skips it.
    const RefCase &c = GetParam();
    const Image prev = textured(c.width, c.height, c.channel + 1);
    const Image cur = textured(c.width, c.height, c.channel + 1);
    const Image ref(vz_align_reference(prev.get(), cur.get(), c.channel, c.dx, c.dy));
    ASSERT_NE(ref, nullptr);
    const int32_t blocks[][2] = {{4, 4}, {8, 2}, {2, 8}, {16, 16}, {16, 1}};
    for (const auto &b : blocks) {
        int64_t mixed = 0;
        for (int32_t by = 0; by + b[1] <= c.height; by += b[1])
            for (int32_t bx = 0; bx + b[0] <= c.width; bx += b[0]) {
                bool touches = false, any_content = false;
                for (int32_t y = by; y < by + b[1]; ++y)
                    for (int32_t x = bx; x < bx + b[0]; ++x) {
                        touches |= !source_inside(c, x, y);
                        any_content |= pixel(ref.get(), c.channel, x, y) != 0;
                    }
                mixed += touches && any_content;
            }
        EXPECT_EQ(mixed, 0) << b[0] << "x" << b[1] << " blocks";
    }
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(Shifts, Reference,
                         ::testing::Values(RefCase{37, 29, 0, 0, 0}, RefCase{37, 29, 1, 0, 0},
                                           RefCase{37, 29, -1, 0, 0}, RefCase{37, 29, 0, 1, 0},
                                           RefCase{37, 29, 0, -1, 0}, RefCase{64, 48, 5, -7, 0},
                                           RefCase{64, 48, -17, 18, 1}, RefCase{64, 48, 16, -16, 2},
                                           RefCase{100, 70, -3, 2, 2},
                                           // Shifted as far as the frame and beyond: all black.
                                           RefCase{37, 29, 36, 0, 0}, RefCase{37, 29, 37, 0, 0},
                                           RefCase{37, 29, -42, 3, 0}, RefCase{37, 29, 0, 29, 0},
                                           RefCase{37, 29, kMax, kMin, 0},
                                           RefCase{37, 29, kMin, kMax, 1}),
                         ref_name);

TEST(ReferenceArguments, AreChecked) {
    const Image a = textured(40, 30, 1);
    const Image narrow = textured(39, 30, 1);
    const Image wide(ic_image_create(0, 0, 1, IC_TYPE_U16, 40, 30, 0));
    EXPECT_EQ(vz_align_reference(nullptr, a.get(), 0, 1, 0), nullptr);
    EXPECT_EQ(vz_align_reference(a.get(), nullptr, 0, 1, 0), nullptr);
    EXPECT_EQ(vz_align_reference(a.get(), narrow.get(), 0, 1, 0), nullptr);
    EXPECT_EQ(vz_align_reference(wide.get(), wide.get(), 0, 1, 0), nullptr);
    EXPECT_EQ(vz_align_reference(a.get(), a.get(), 1, 1, 0), nullptr);
    EXPECT_EQ(vz_align_reference(a.get(), a.get(), -1, 1, 0), nullptr);
    EXPECT_EQ(vz_align_reference(a.get(), a.get(), IC_MAX_CHANNELS, 1, 0), nullptr);
}

} // namespace
