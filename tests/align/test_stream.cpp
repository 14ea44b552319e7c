// SPDX-License-Identifier: BSD-2-Clause
// The stream call vz_align_next: when it hands out a reference, what the
// reference holds, and how the stream restarts.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frames.h"

namespace {

using vz::test::Aligner;
using vz::test::Image;
using vz::test::World;

constexpr int32_t kW = 320, kH = 240;
constexpr double kSigma = 2.0;

// Frame i of a clip: a window onto world `scene` at (ox, oy).
struct Shot {
    uint32_t scene;
    int32_t ox, oy;
};

Image render(const Shot &s, uint64_t noise_seed, int32_t width = kW, int32_t height = kH) {
    return vz::test::window(World(s.scene), s.ox, s.oy, width, height, kSigma, noise_seed);
}

// Every pixel of channel c of a and b agree; both have the same size.
bool same_pixels(const ic_image_t *a, const ic_image_t *b, int32_t c) {
    const int32_t w = ic_image_get_width(a), h = ic_image_get_height(a);
    if (w != ic_image_get_width(b) || h != ic_image_get_height(b)) return false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (vz::test::pixel(a, c, x, y) != vz::test::pixel(b, c, x, y)) return false;
    return true;
}

struct Step {
    const char *what;
    Shot shot;
    bool expect_ref;
    int32_t dx, dy; // expected when expect_ref
};

TEST(Stream, PassesAReferenceExactlyForConfidentNonZeroShifts) {
    // The content moves by -(change of origin); a cut to another scene has
    // no common content.
    const Step steps[] = {
        {"first frame", {1, 0, 0}, false, 0, 0},
        {"pan", {1, -3, 2}, true, 3, -2},
        {"still", {1, -3, 2}, false, 0, 0},
        {"one pixel", {1, -2, 2}, true, -1, 0},
        {"down", {1, -2, -3}, true, 0, 5},
        {"cut", {2, 400, 300}, false, 0, 0},
        {"pan after the cut", {2, 398, 298}, true, 2, 2},
    };
    Aligner align(vz_align_create());
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step &s = steps[i];
        // The caller does not keep its frames: each is released right away.
        vz_shift_t out = {-7, -7, -7};
        Image frame = render(s.shot, 10 + i);
        const ic_image_t *ref = vz_align_next(align.get(), frame.get(), 0, &out);
        frame.reset();
        EXPECT_EQ(ref != nullptr, s.expect_ref) << s.what;
        if (i == 0) {
            EXPECT_EQ(out.dx, 0);
            EXPECT_EQ(out.dy, 0);
            EXPECT_EQ(out.confidence, 0);
        }
        if (!s.expect_ref) continue;
        EXPECT_EQ(out.dx, s.dx) << s.what;
        EXPECT_EQ(out.dy, s.dy) << s.what;
        EXPECT_GE(out.confidence, VZ_ALIGN_CONFIDENT) << s.what;
        if (!ref) continue;
        // The same as building it by hand from the two frames.
        const Image prev = render(steps[i - 1].shot, 10 + i - 1);
        const Image cur = render(s.shot, 10 + i);
        const Image expected(vz_align_reference(prev.get(), cur.get(), 0, out.dx, out.dy));
        EXPECT_TRUE(same_pixels(ref, expected.get(), 0)) << s.what;
    }
}

TEST(Stream, RestartsOnANewSizeChannelOrReset) {
    Aligner align(vz_align_create());
    const Shot a = {3, 0, 0}, b = {3, -4, 0}, c = {3, -8, 0};
    const auto next = [&](const Shot &s, uint64_t seed, int32_t channel = 0, int32_t width = kW) {
        const Image frame = render(s, seed, width);
        return vz_align_next(align.get(), frame.get(), channel, nullptr) != nullptr;
    };
    EXPECT_FALSE(next(a, 1));
    EXPECT_TRUE(next(b, 2));
    // A narrower frame starts a new stream, and the stream goes on from it.
    EXPECT_FALSE(next(c, 3, 0, kW - 16));
    EXPECT_TRUE(next(b, 4, 0, kW - 16));
    // So does a reset.
    vz_align_reset(align.get());
    EXPECT_FALSE(next(a, 5, 0, kW - 16));
    EXPECT_TRUE(next(b, 6, 0, kW - 16));
    // A channel the frames do not have fails and forgets the stream.
    EXPECT_FALSE(next(c, 7, 1, kW - 16));
    EXPECT_FALSE(next(a, 8, 0, kW - 16));
    EXPECT_TRUE(next(b, 9, 0, kW - 16));
}

TEST(Stream, RestartsOnANewPositionOrLevelOfDetail) {
    // The estimator refuses to compare such a frame with its stored one; a
    // reference with the new frame's geometry must not slip it through.
    Aligner align(vz_align_create());
    const Shot shots[] = {{3, 0, 0}, {3, -4, 0}, {3, -8, 0}, {3, -12, 0}, {3, -16, 0}};
    const int32_t geometry[][3] = {{0, 0, 0}, {0, 0, 0}, {16, 0, 0}, {16, 0, 0}, {16, 0, 1}};
    const bool expect_ref[] = {false, true, false, true, false};
    for (size_t i = 0; i < std::size(shots); ++i) {
        Image frame = render(shots[i], 20 + i);
        ic_image_set_geometry(frame.get(), geometry[i][0], geometry[i][1], geometry[i][2]);
        EXPECT_EQ(vz_align_next(align.get(), frame.get(), 0, nullptr) != nullptr, expect_ref[i])
            << "frame " << i;
    }
}

TEST(Stream, ReferenceOfAHigherChannelHasTheChannelsBelow) {
    const World world(9);
    const auto frame = [&](int32_t ox) {
        return vz::test::make_image(
            kW, kH,
            [&](int32_t c, int32_t x, int32_t y) { return world.value(ox + x + 300 * c, y); }, 3);
    };
    Aligner align(vz_align_create());
    const Image f0 = frame(0), f1 = frame(5);
    EXPECT_EQ(vz_align_next(align.get(), f0.get(), 2, nullptr), nullptr);
    vz_shift_t out;
    const ic_image_t *ref = vz_align_next(align.get(), f1.get(), 2, &out);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(out.dx, -5);
    EXPECT_EQ(ic_image_get_channels(ref), 3);
    EXPECT_EQ(ic_image_get_type_c(ref, 2), IC_TYPE_U8);
    const Image expected(vz_align_reference(f0.get(), f1.get(), 2, out.dx, out.dy));
    EXPECT_TRUE(same_pixels(ref, expected.get(), 2));
}

TEST(Stream, ACopyOfTheReferenceOutlivesTheNextCall) {
    // The object rewrites its reference on the next call; a copy the caller
    // took keeps the earlier pixels.
    Aligner align(vz_align_create());
    const Shot shots[] = {{4, 0, 0}, {4, -6, 1}, {4, -2, 4}};
    const Image f0 = render(shots[0], 1), f1 = render(shots[1], 2), f2 = render(shots[2], 3);
    vz_align_next(align.get(), f0.get(), 0, nullptr);
    const ic_image_t *ref = vz_align_next(align.get(), f1.get(), 0, nullptr);
    ASSERT_NE(ref, nullptr);
    const Image kept(ic_image_copy(ref, IC_LOD_SOURCE, 0));
    vz_shift_t first;
    ASSERT_EQ(vz_align_estimate(Aligner(vz_align_create()).get(), f0.get(), f1.get(), 0, &first),
              VZ_ALIGN_OK);
    const Image expected(vz_align_reference(f0.get(), f1.get(), 0, first.dx, first.dy));
    ASSERT_NE(vz_align_next(align.get(), f2.get(), 0, nullptr), nullptr);
    EXPECT_TRUE(same_pixels(kept.get(), expected.get(), 0));
}

TEST(Stream, ArgumentsAreChecked) {
    const Image frame = render({1, 0, 0}, 1);
    const Image wide(ic_image_create(0, 0, 1, IC_TYPE_U16, kW, kH, 0));
    Aligner align(vz_align_create());
    vz_shift_t out = {1, 1, 1};
    EXPECT_EQ(vz_align_next(nullptr, frame.get(), 0, &out), nullptr);
    EXPECT_EQ(out.dx, 0);
    EXPECT_EQ(out.confidence, 0);
    EXPECT_EQ(vz_align_next(align.get(), nullptr, 0, &out), nullptr);
    EXPECT_EQ(vz_align_next(align.get(), wide.get(), 0, &out), nullptr);
    EXPECT_EQ(vz_align_next(align.get(), frame.get(), -1, &out), nullptr);
}

} // namespace
