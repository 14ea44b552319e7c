// SPDX-License-Identifier: BSD-2-Clause
// The translation estimate: windows of a textured world moved by known
// amounts, pairs it must not trust, regions near black or white, channels,
// argument checks, and the pyramid it keeps from one call to the next.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frames.h"

namespace {

using vz::test::Aligner;
using vz::test::Image;
using vz::test::World;

constexpr int32_t kLimit = VZ_ALIGN_RANGE;
constexpr int32_t kOriginX = 1000, kOriginY = 700; // where prev looks at the world

std::string signed_name(int32_t v) {
    return (v < 0 ? "m" : "") + std::to_string(v < 0 ? -v : v);
}

vz_shift_t estimate(const ic_image_t *prev, const ic_image_t *cur, int32_t channel = 0) {
    Aligner align(vz_align_create());
    vz_shift_t s = {-99, -99, -1};
    EXPECT_EQ(vz_align_estimate(align.get(), prev, cur, channel, &s), VZ_ALIGN_OK);
    return s;
}

// ---- Known shifts ----

struct ShiftCase {
    int32_t width, height;
    int32_t dx, dy;
    double sigma;
};

// GoogleTest prints an unknown parameter byte by byte, padding included;
// cases print their fields instead.
void PrintTo(const ShiftCase &c, std::ostream *os) {
    *os << c.width << "x" << c.height << " shift " << c.dx << ", " << c.dy << " sigma " << c.sigma;
}

std::string shift_name(const ::testing::TestParamInfo<ShiftCase> &info) {
    const ShiftCase &c = info.param;
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_dx" + signed_name(c.dx) +
           "_dy" + signed_name(c.dy) + "_sigma" + std::to_string(static_cast<int>(c.sigma));
}

class KnownShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(KnownShift, IsFoundWithConfidence) {
    const ShiftCase &c = GetParam();
    const World world(3);
    // cur(x, y) = prev(x - dx, y - dy): the content moved by (dx, dy).
    const Image prev = vz::test::window(world, kOriginX, kOriginY, c.width, c.height, c.sigma, 1);
    const Image cur =
        vz::test::window(world, kOriginX - c.dx, kOriginY - c.dy, c.width, c.height, c.sigma, 2);
    const vz_shift_t s = estimate(prev.get(), cur.get());
    EXPECT_EQ(s.dx, c.dx);
    EXPECT_EQ(s.dy, c.dy);
    EXPECT_GE(s.confidence, VZ_ALIGN_CONFIDENT);
    EXPECT_LE(s.confidence, VZ_ALIGN_CONFIDENCE_ONE);
}

INSTANTIATE_TEST_SUITE_P(Shifts, KnownShift,
                         ::testing::Values(
                             // Zero, one pixel each way, mixed signs, near and at the search limit.
                             ShiftCase{320, 240, 0, 0, 2.0}, ShiftCase{320, 240, 1, 0, 2.0},
                             ShiftCase{320, 240, -1, 0, 2.0}, ShiftCase{320, 240, 0, 1, 2.0},
                             ShiftCase{320, 240, 0, -1, 2.0}, ShiftCase{320, 240, 5, -3, 0.0},
                             ShiftCase{320, 240, -7, 11, 4.0}, ShiftCase{320, 240, 17, -23, 2.0},
                             ShiftCase{320, 240, -(kLimit - 1), kLimit - 2, 2.0},
                             ShiftCase{320, 240, kLimit, -kLimit, 2.0},
                             ShiftCase{320, 240, -kLimit, kLimit, 8.0},
                             // Odd sizes drop the last column or row of a level; tiny frames
                             // have no reduced level at all.
                             ShiftCase{333, 197, -13, 6, 2.0}, ShiftCase{97, 61, 3, -2, 2.0},
                             ShiftCase{48, 40, -2, 1, 1.0},
                             // Heavy noise.
                             ShiftCase{320, 240, 9, 4, 16.0},
                             // Full HD uses the deepest pyramid.
                             ShiftCase{1920, 1080, -kLimit, 21, 3.0}),
                         shift_name);

// ---- Beyond the search range ----

class BeyondTheRange : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(BeyondTheRange, IsNotTrusted) {
    // Past the range the coarse minimum lies on the window's edge and the
    // finer levels can only approach the shift: no confidence at all.
    const ShiftCase &c = GetParam();
    const World world(3);
    const Image prev = vz::test::window(world, kOriginX, kOriginY, c.width, c.height, c.sigma, 1);
    const Image cur =
        vz::test::window(world, kOriginX - c.dx, kOriginY - c.dy, c.width, c.height, c.sigma, 2);
    const vz_shift_t s = estimate(prev.get(), cur.get());
    EXPECT_EQ(s.confidence, 0) << "found " << s.dx << ", " << s.dy;

    // The same picture moved as far within the range is found and trusted:
    // what is missing above is the range, not texture.
    const int32_t ix = std::clamp(c.dx, -(kLimit - 1), kLimit - 1);
    const int32_t iy = std::clamp(c.dy, -(kLimit - 1), kLimit - 1);
    const Image near =
        vz::test::window(world, kOriginX - ix, kOriginY - iy, c.width, c.height, c.sigma, 2);
    const vz_shift_t t = estimate(prev.get(), near.get());
    EXPECT_EQ(t.dx, ix);
    EXPECT_EQ(t.dy, iy);
    EXPECT_GE(t.confidence, VZ_ALIGN_CONFIDENT);
}

INSTANTIATE_TEST_SUITE_P(
    Shifts, BeyondTheRange,
    ::testing::Values(ShiftCase{320, 240, 40, 13, 2.0}, ShiftCase{320, 240, -40, 0, 2.0},
                      ShiftCase{320, 240, -3, 44, 2.0}, ShiftCase{640, 480, 48, 16, 2.0},
                      ShiftCase{640, 480, -48, 0, 2.0}, ShiftCase{320, 240, 90, -70, 2.0}),
    shift_name);

// ---- Pairs without a trustworthy shift ----

struct UntrustedCase {
    const char *name;
    Image (*prev)();
    Image (*cur)();
};
void PrintTo(const UntrustedCase &c, std::ostream *os) {
    *os << c.name;
}

constexpr int32_t kW = 320, kH = 240;
constexpr int32_t kStripePeriod = 8;

Image world_a() {
    return vz::test::window(World(11), 0, 0, kW, kH, 2.0, 1);
}
Image world_b() {
    return vz::test::window(World(12), 0, 0, kW, kH, 2.0, 2);
}
Image flat_grey() {
    return vz::test::make_image(kW, kH, [](int32_t, int32_t, int32_t) { return 128; });
}
Image noisy_grey(uint64_t seed) {
    vz::synth::Gaussian noise(seed);
    return vz::test::make_image(kW, kH, [&](int32_t, int32_t, int32_t) {
        return std::clamp(std::nearbyint(128.0 + 6.0 * noise.next()), 0.0, 255.0);
    });
}
Image noisy_grey_a() {
    return noisy_grey(3);
}
Image noisy_grey_b() {
    return noisy_grey(4);
}
// Vertical stripes repeat every kStripePeriod pixels: shifts by whole
// periods cannot be told apart.
Image stripes(int32_t offset) {
    return vz::test::make_image(kW, kH, [=](int32_t, int32_t x, int32_t) {
        return ((x + offset) % kStripePeriod) < kStripePeriod / 2 ? 80 : 170;
    });
}
Image stripes_a() {
    return stripes(0);
}
Image stripes_b() {
    return stripes(3);
}
// All black but for a textured patch of a few percent of the frame.
Image mostly_black(int32_t shift) {
    const World world(5);
    return vz::test::make_image(kW, kH, [&](int32_t, int32_t x, int32_t y) {
        return x >= 140 && x < 180 && y >= 100 && y < 140 ? world.value(x - shift, y) : 0;
    });
}
Image mostly_black_a() {
    return mostly_black(0);
}
Image mostly_black_b() {
    return mostly_black(4);
}

class Untrusted : public ::testing::TestWithParam<UntrustedCase> {};

TEST_P(Untrusted, HasLowConfidence) {
    const Image prev = GetParam().prev();
    const Image cur = GetParam().cur();
    const vz_shift_t s = estimate(prev.get(), cur.get());
    EXPECT_LT(s.confidence, VZ_ALIGN_CONFIDENT) << "shift " << s.dx << ", " << s.dy;
    EXPECT_GE(s.confidence, 0);
    // No stream call passes a reference for such a pair.
    Aligner align(vz_align_create());
    EXPECT_EQ(vz_align_next(align.get(), prev.get(), 0, nullptr), nullptr);
    EXPECT_EQ(vz_align_next(align.get(), cur.get(), 0, nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, Untrusted,
    ::testing::Values(UntrustedCase{"NoCommonContent", world_a, world_b},
                      UntrustedCase{"FlatGrey", flat_grey, flat_grey},
                      UntrustedCase{"NoiseOnly", noisy_grey_a, noisy_grey_b},
                      UntrustedCase{"RepeatingStripes", stripes_a, stripes_b},
                      UntrustedCase{"MostlyBlack", mostly_black_a, mostly_black_b}),
    [](const ::testing::TestParamInfo<UntrustedCase> &p) { return p.param.name; });

// ---- Regions near black or white take no part ----

struct StaticRegionCase {
    const char *name;
    int32_t base, span; // the static region's texture: base .. base + span
};
void PrintTo(const StaticRegionCase &c, std::ostream *os) {
    *os << c.name;
}

class StaticSaturatedRegion : public ::testing::TestWithParam<StaticRegionCase> {};

TEST_P(StaticSaturatedRegion, DoesNotHoldTheShiftAtZero) {
    // Textured but static content near black or white over 60% of the
    // frame; the rest pans by (dx, dy). Compared, the static part would
    // pull the estimate to zero.
    const StaticRegionCase &c = GetParam();
    const int32_t dx = -6, dy = 3;
    const int32_t static_width = kW * 3 / 5;
    const World moving(21);
    const auto frame = [&](int32_t ox, int32_t oy, uint64_t seed) {
        vz::synth::Gaussian noise(seed);
        return vz::test::make_image(kW, kH, [&](int32_t, int32_t x, int32_t y) {
            const double n = noise.next();
            if (x < static_width)
                return static_cast<int32_t>(c.base +
                                            vz::synth::hash32(static_cast<uint32_t>(y * kW + x)) %
                                                static_cast<uint32_t>(c.span + 1));
            return static_cast<int32_t>(
                std::clamp(std::nearbyint(moving.value(ox + x, oy + y) + 2.0 * n), 0.0, 255.0));
        });
    };
    const Image prev = frame(0, 0, 1);
    const Image cur = frame(-dx, -dy, 2);
    const vz_shift_t s = estimate(prev.get(), cur.get());
    EXPECT_EQ(s.dx, dx);
    EXPECT_EQ(s.dy, dy);
    EXPECT_GE(s.confidence, VZ_ALIGN_CONFIDENT);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, StaticSaturatedRegion,
    ::testing::Values(StaticRegionCase{"NearBlack", 0, VZ_ALIGN_SAT_MARGIN - 2},
                      StaticRegionCase{"NearWhite", 255 - VZ_ALIGN_SAT_MARGIN + 2,
                                       VZ_ALIGN_SAT_MARGIN - 2}),
    [](const ::testing::TestParamInfo<StaticRegionCase> &p) { return p.param.name; });

// ---- Channels ----

TEST(Channels, EachIsMeasuredOnItsOwn) {
    // Channel 0 stands still, channel 1 moves by (4, -2), channel 2 by (-9, 0).
    const World world(8);
    const int32_t moves[3][2] = {{0, 0}, {4, -2}, {-9, 0}};
    const auto frame = [&](int32_t t) {
        return vz::test::make_image(
            kW, kH,
            [&](int32_t c, int32_t x, int32_t y) {
                return world.value(x - t * moves[c][0] + 500 * c, y - t * moves[c][1]);
            },
            3);
    };
    const Image prev = frame(0);
    const Image cur = frame(1);
    for (int32_t c = 0; c < 3; ++c) {
        const vz_shift_t s = estimate(prev.get(), cur.get(), c);
        EXPECT_EQ(s.dx, moves[c][0]) << "channel " << c;
        EXPECT_EQ(s.dy, moves[c][1]) << "channel " << c;
    }
}

// ---- Arguments ----

TEST(Arguments, AreChecked) {
    const Image a = world_a();
    const Image small = vz::test::window(World(11), 0, 0, kW - 1, kH, 2.0, 1);
    const Image wide(ic_image_create(0, 0, 1, IC_TYPE_U16, kW, kH, 0));
    Aligner align(vz_align_create());
    struct Bad {
        const char *what;
        vz_align_t *align;
        const ic_image_t *prev, *cur;
        int32_t channel;
    };
    const Bad cases[] = {
        {"null object", nullptr, a.get(), a.get(), 0},
        {"null prev", align.get(), nullptr, a.get(), 0},
        {"null cur", align.get(), a.get(), nullptr, 0},
        {"sizes differ", align.get(), a.get(), small.get(), 0},
        {"16-bit", align.get(), wide.get(), wide.get(), 0},
        {"missing channel", align.get(), a.get(), a.get(), 1},
        {"negative channel", align.get(), a.get(), a.get(), -1},
    };
    for (const Bad &b : cases) {
        vz_shift_t s = {5, 5, 5};
        EXPECT_EQ(vz_align_estimate(b.align, b.prev, b.cur, b.channel, &s), VZ_ALIGN_EINVAL)
            << b.what;
        EXPECT_EQ(s.dx, 0) << b.what;
        EXPECT_EQ(s.dy, 0) << b.what;
        EXPECT_EQ(s.confidence, 0) << b.what;
    }
    // out may be null.
    EXPECT_EQ(vz_align_estimate(align.get(), a.get(), a.get(), 0, nullptr), VZ_ALIGN_OK);
    vz_align_delete(nullptr);
    vz_align_reset(nullptr);
}

// ---- The pyramid kept between calls ----

TEST(KeptPyramid, GivesWhatAFreshObjectGives) {
    // A chain of frames, each moved from the last: the kept object reuses
    // the previous cur's pyramid, a fresh one builds both.
    const World world(4);
    const int32_t moves[][2] = {{3, -1}, {-2, 5}, {0, 0}, {12, 7}};
    std::vector<Image> frames;
    int32_t ox = 0, oy = 0;
    frames.push_back(vz::test::window(world, ox, oy, kW, kH, 3.0, 100));
    for (const auto &m : moves) {
        ox -= m[0];
        oy -= m[1];
        frames.push_back(vz::test::window(world, ox, oy, kW, kH, 3.0, 101 + frames.size()));
    }
    Aligner kept(vz_align_create());
    for (size_t i = 1; i < frames.size(); ++i) {
        vz_shift_t a, b;
        ASSERT_EQ(vz_align_estimate(kept.get(), frames[i - 1].get(), frames[i].get(), 0, &a),
                  VZ_ALIGN_OK);
        b = estimate(frames[i - 1].get(), frames[i].get());
        EXPECT_EQ(a.dx, moves[i - 1][0]);
        EXPECT_EQ(a.dy, moves[i - 1][1]);
        EXPECT_EQ(a.dx, b.dx);
        EXPECT_EQ(a.dy, b.dy);
        EXPECT_EQ(a.confidence, b.confidence);
    }
}

TEST(KeptPyramid, FollowsAFrameWrittenAfterTheCall) {
    // The caller rewrites its image between calls; the object's shared copy
    // keeps the old pixels, the caller's image gets new ones, and the next
    // estimate must see the new content, not the old pyramid.
    const World world(6);
    Image first = vz::test::window(world, 0, 0, kW, kH, 2.0, 1);
    Image second = vz::test::window(world, -5, 0, kW, kH, 2.0, 2);
    Aligner align(vz_align_create());
    vz_shift_t s;
    ASSERT_EQ(vz_align_estimate(align.get(), first.get(), second.get(), 0, &s), VZ_ALIGN_OK);
    EXPECT_EQ(s.dx, 5);

    const Image moved = vz::test::window(world, 0, -7, kW, kH, 2.0, 3);
    int32_t dst_stride = 0, src_stride = 0;
    uint8_t *dst = ic_image_write_pixels_c(second.get(), 0, &dst_stride);
    const uint8_t *src = ic_image_read_pixels_c(moved.get(), 0, &src_stride);
    for (int32_t y = 0; y < kH; ++y)
        std::copy(src + static_cast<ptrdiff_t>(y) * src_stride,
                  src + static_cast<ptrdiff_t>(y) * src_stride + kW,
                  dst + static_cast<ptrdiff_t>(y) * dst_stride);

    const Image third = vz::test::window(world, 0, -7 - 4, kW, kH, 2.0, 4);
    ASSERT_EQ(vz_align_estimate(align.get(), second.get(), third.get(), 0, &s), VZ_ALIGN_OK);
    EXPECT_EQ(s.dx, 0);
    EXPECT_EQ(s.dy, 4);
}

} // namespace
