// SPDX-License-Identifier: BSD-2-Clause
// Pictures far apart (vz_align_pair): across a group of pictures a camera's
// zoom or turn moves the frame's edges by several pixels. The pair's field
// is found within a tolerance of the camera's motion on the generator's
// photo-like picture, where the stream's call finds none; the pair call
// leaves the stream's call as it was; and a still pair, a cut and bad
// arguments give no reference.
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "frames.h"
#include "motion.h"
#include "plane.h"
#include "synth/scene.h"
#include "warp.h"

namespace {

using vz::test::Aligner;
using vz::test::Image;
using vz::test::photo_frame;

constexpr int32_t kW = 320, kH = 240;
constexpr double kFieldUnit = 1 << VZ_ALIGN_FIELD_BITS;
constexpr double kSlopeUnit = 1 << VZ_ALIGN_SLOPE_BITS;
constexpr double kDegree = 3.14159265358979323846 / 180.0;
// Frames between the pictures of a pair: a group of the keyframe benchmark.
constexpr int kGap = 15;

// The generator's camera after `frames` frames, as the field the reference
// takes: screen point p of frame f shows picture point R(-a f)(p - pan f) /
// (1 + z)^f, which frame 0 shows at its own p, so the content that frame f
// shows at p has moved by d(p) = p - R(-a f)(p - pan f) / (1 + z)^f since
// frame 0. (Displacements are those of the content where cur shows it;
// across one frame that and where prev shows it differ by a second-order
// term only.) Exact, the field being affine.
struct Truth {
    double tx, ty, xx, xy, yx, yy; // pixels, and pixels per pixel
};

Truth truth_of(const vz::synth::Camera &c, int frames) {
    const double f = frames;
    const double s = std::pow(1.0 + c.zoom, f), a = c.rotation * kDegree * f;
    const double rc = std::cos(a) / s, rs = std::sin(a) / s; // R(-a) / s = [rc rs; -rs rc]
    const double px = c.pan_x * f, py = c.pan_y * f;
    return {rc * px + rs * py, -rs * px + rc * py, 1.0 - rc, -rs, rs, 1.0 - rc};
}

// The largest distance between the found and the true displacement over
// the frame's centre and corners, pixels.
double field_error(const vz_field_t &f, const Truth &t) {
    double most = 0.0;
    for (const double u : {0.0, -0.5 * (kW - 1), 0.5 * (kW - 1)})
        for (const double v : {0.0, -0.5 * (kH - 1), 0.5 * (kH - 1)}) {
            const double gx = f.fx / kFieldUnit + (f.xx * u + f.xy * v) / kSlopeUnit;
            const double gy = f.fy / kFieldUnit + (f.yx * u + f.yy * v) / kSlopeUnit;
            const double ex = t.tx + t.xx * u + t.xy * v, ey = t.ty + t.yx * u + t.yy * v;
            most = std::max({most, std::abs(gx - ex), std::abs(gy - ey)});
        }
    return most;
}

struct FarCase {
    const char *name;
    vz::synth::Camera camera; // per frame, over kGap frames
    double sigma;
};

void PrintTo(const FarCase &c, std::ostream *os) {
    *os << c.name;
}

class FarPair : public ::testing::TestWithParam<FarCase> {};

// Within 0.1 pixel everywhere in the frame, where the edges moved by up to
// 7 pixels; the stream's call, made for neighbouring frames, finds no field.
TEST_P(FarPair, FieldIsFoundWhereTheStreamCallFindsNone) {
    const FarCase &c = GetParam();
    const Truth truth = truth_of(c.camera, kGap);
    const Image prev = photo_frame(kW, kH, c.camera, 0, c.sigma),
                cur = photo_frame(kW, kH, c.camera, kGap, c.sigma);
    Aligner align(vz_align_create());
    vz_shift_t shift;
    const ic_image_t *ref = vz_align_pair(align.get(), prev.get(), cur.get(), 0, &shift);
    EXPECT_NE(ref, nullptr);
    EXPECT_GE(shift.confidence, VZ_ALIGN_CONFIDENT);
    vz_field_t f;
    ASSERT_EQ(vz_align_field(align.get(), &f), 1);
    EXPECT_LT(field_error(f, truth), 0.1);
    if (ref) {
        EXPECT_EQ(ic_image_get_width(ref), kW);
        EXPECT_EQ(ic_image_get_height(ref), kH);
    }

    Aligner stream(vz_align_create());
    vz_align_next(stream.get(), prev.get(), 0, nullptr);
    vz_align_next(stream.get(), cur.get(), 0, nullptr);
    vz_field_t g;
    EXPECT_TRUE(vz_align_field(stream.get(), &g) == 0 || field_error(g, truth) > 0.5)
        << "the stream's call now follows this motion: the pair call may not be needed";
}

INSTANTIATE_TEST_SUITE_P(
    Camera, FarPair,
    ::testing::Values(FarCase{"zoom_in_4_6", {0.0, 0.0, 0.0, 0.003, 0.0}, 2.0},
                      FarCase{"zoom_in_4_6_sigma_4", {0.0, 0.0, 0.0, 0.003, 0.0}, 4.0},
                      FarCase{"zoom_in_4_6_sigma_8", {0.0, 0.0, 0.0, 0.003, 0.0}, 8.0},
                      FarCase{"zoom_out_4_4", {0.0, 0.0, 0.0, -0.003, 0.0}, 2.0},
                      FarCase{"rotation_1_5", {0.0, 0.0, 0.0, 0.0, 0.1}, 2.0},
                      FarCase{"zoom_turn_pan", {0.2, -0.15, 0.0, 0.0025, -0.06}, 2.0}),
    [](const ::testing::TestParamInfo<FarCase> &p) { return std::string(p.param.name); });

// The mean squared difference between cur and ref over the pixels ref
// covers (its black border left out), and how many those are.
double covered_msd(const ic_image_t *ref, const ic_image_t *cur, int64_t *covered) {
    double sum = 0.0;
    int64_t n = 0;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const int32_t r = vz::test::pixel(ref, 0, x, y);
            if (r == 0) continue;
            const double d = r - vz::test::pixel(cur, 0, x, y);
            sum += d * d;
            ++n;
        }
    *covered = n;
    return n ? sum / static_cast<double>(n) : 0.0;
}

// Without noise, the pair's reference lays prev on cur across a zoom out
// by 4.4%: each quarter of a tile moved by the field at its own centre
// leaves half the squared difference that whole tiles moved by the field
// at their centres leave (1.4 and 2.9 levels^2 measured); where prev does
// not reach, whole tiles of the fill grid are black, and the rest of the
// frame (78% of it) is covered.
TEST(FarPairReference, QuartersLayTheZoomedPictureOnCur) {
    const vz::synth::Camera zoom{0.0, 0.0, 0.0, -0.003, 0.0};
    const Image prev = photo_frame(kW, kH, zoom, 0, 0.0),
                cur = photo_frame(kW, kH, zoom, kGap, 0.0);
    Aligner align(vz_align_create());
    const ic_image_t *ref = vz_align_pair(align.get(), prev.get(), cur.get(), 0, nullptr);
    ASSERT_NE(ref, nullptr);
    vz_field_t f;
    ASSERT_EQ(vz_align_field(align.get(), &f), 1);
    Image tiles(ic_image_create(0, 0, 1, IC_TYPE_U8, kW, kH, 0));
    int32_t stride = 0;
    uint8_t *dst = ic_image_write_pixels_c(tiles.get(), 0, &stride);
    vz::align::Plane p;
    ASSERT_TRUE(vz::align::plane_of(prev.get(), 0, &p));
    vz::align::warp_plane(p, dst, stride, {f.fx, f.fy, f.xx, f.xy, f.yx, f.yy});
    int64_t covered = 0, covered_tiles = 0;
    const double quarters = covered_msd(ref, cur.get(), &covered);
    const double whole = covered_msd(tiles.get(), cur.get(), &covered_tiles);
    EXPECT_GT(covered, int64_t{kW} * kH * 2 / 3);
    EXPECT_LT(quarters, 0.7 * whole) << "tiles " << whole;
    EXPECT_LT(quarters, 2.0);
    for (int32_t y = 0; y < kH; y += VZ_ALIGN_FILL_GRID)
        for (int32_t x = 0; x < kW; x += VZ_ALIGN_FILL_GRID) {
            bool any = false, all = true;
            for (int32_t j = 0; j < VZ_ALIGN_FILL_GRID; ++j)
                for (int32_t i = 0; i < VZ_ALIGN_FILL_GRID; ++i) {
                    const bool black = vz::test::pixel(ref, 0, x + i, y + j) == 0;
                    any = any || black;
                    all = all && black;
                }
            EXPECT_TRUE(!any || all) << "tile at " << x << ", " << y << " partly black";
        }
}

// The pair call stands apart from the stream: a stream run on an object
// that aligned a pair gives what a fresh object gives, frame by frame.
TEST(FarPairStream, StreamCallIsUnchangedByAPair) {
    const vz::synth::Camera camera{0.3, -0.2, 0.0, 0.002, 0.02};
    const Image far = photo_frame(kW, kH, {0.0, 0.0, 0.0, 0.003, 0.0}, kGap, 2.0, 5);
    Aligner used(vz_align_create()), fresh(vz_align_create());
    for (int i = 0; i < 4; ++i) {
        const Image frame = photo_frame(kW, kH, camera, i, 2.0);
        if (i == 2) vz_align_pair(used.get(), frame.get(), far.get(), 0, nullptr);
        vz_shift_t a{}, b{};
        const ic_image_t *ra = vz_align_next(used.get(), frame.get(), 0, &a);
        const ic_image_t *rb = vz_align_next(fresh.get(), frame.get(), 0, &b);
        // After a pair the stream starts again, as after a reset.
        if (i == 2) {
            EXPECT_EQ(ra, nullptr);
            vz_align_reset(fresh.get());
            vz_align_next(fresh.get(), frame.get(), 0, &b);
            continue;
        }
        ASSERT_EQ(ra == nullptr, rb == nullptr) << "frame " << i;
        EXPECT_EQ(a.dx, b.dx);
        EXPECT_EQ(a.dy, b.dy);
        EXPECT_EQ(a.confidence, b.confidence);
        vz_field_t fa, fb;
        EXPECT_EQ(vz_align_field(used.get(), &fa), vz_align_field(fresh.get(), &fb));
        EXPECT_EQ(std::memcmp(&fa, &fb, sizeof fa), 0) << "frame " << i;
        if (!ra) continue;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                ASSERT_EQ(vz::test::pixel(ra, 0, x, y), vz::test::pixel(rb, 0, x, y))
                    << "frame " << i << " at " << x << ", " << y;
    }
}

// No reference: a still pair (the plain comparison applies), a cut (two
// different pictures), pictures of two sizes, a missing channel, no object.
TEST(FarPairRefused, StillCutAndBadArgumentsGiveNoReference) {
    const vz::synth::Camera still{};
    const Image a = photo_frame(kW, kH, still, 0, 2.0), b = photo_frame(kW, kH, still, kGap, 2.0);
    const Image other = photo_frame(kW, kH, still, kGap, 2.0, 11);
    Aligner align(vz_align_create());
    vz_shift_t shift;
    vz_field_t f;
    EXPECT_EQ(vz_align_pair(align.get(), a.get(), b.get(), 0, &shift), nullptr);
    EXPECT_EQ(vz_align_pair(align.get(), a.get(), other.get(), 0, &shift), nullptr);
    EXPECT_LT(shift.confidence, VZ_ALIGN_CONFIDENT);
    EXPECT_EQ(vz_align_field(align.get(), &f), 0);
    Image small(ic_image_create(0, 0, 1, IC_TYPE_U8, kW / 2, kH, 0));
    EXPECT_EQ(vz_align_pair(align.get(), a.get(), small.get(), 0, &shift), nullptr);
    EXPECT_EQ(vz_align_pair(align.get(), a.get(), b.get(), 1, &shift), nullptr);
    EXPECT_EQ(vz_align_pair(align.get(), nullptr, b.get(), 0, &shift), nullptr);
    EXPECT_EQ(shift.confidence, 0);
    EXPECT_EQ(vz_align_pair(nullptr, a.get(), b.get(), 0, &shift), nullptr);
}

} // namespace
