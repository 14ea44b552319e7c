// SPDX-License-Identifier: BSD-2-Clause
// The sub-pixel field and its reference: fields of known sub-pixel pans,
// zooms and rotations are found; still scenes, whole-pixel pans, cuts and a
// large moving object get none; the delay keeps the noise's variance; the
// vector kernels give the portable kernel's bytes; and a fixed clip gives
// the same shifts, fields and reference pixels on every platform.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frames.h"
#include "synth/scene.h"
#include "motion.h"
#include "warp.h"

namespace {

using vz::test::Aligner;
using vz::test::Image;
using vz::test::photo_frame;
using vz::test::World;

constexpr int32_t kW = 320, kH = 240;
constexpr int32_t kOrigin = 900; // where the frames look at the world
constexpr int kFieldBits = VZ_ALIGN_FIELD_BITS;
constexpr int kSlopeBits = VZ_ALIGN_SLOPE_BITS;
constexpr double kFieldUnit = 1 << kFieldBits;

// Integer noise of about sigma levels from a hash: the sum of four bytes is
// nearly Gaussian, with a standard deviation of 147.8.
int32_t hash_noise(uint32_t seed, int32_t x, int32_t y, int32_t sigma_q8) {
    const uint32_t h = vz::synth::hash32(
        seed * 0x9E3779B1u ^
        vz::synth::hash32(static_cast<uint32_t>(y) * 0x85EBCA6Bu ^ static_cast<uint32_t>(x)));
    const int32_t sum =
        static_cast<int32_t>((h & 255u) + ((h >> 8) & 255u) + ((h >> 16) & 255u) + (h >> 24)) - 510;
    // sum * sigma / 147.8, rounded: 147.8 ~ 37837 / 256.
    const int64_t scaled = int64_t{sum} * sigma_q8;
    return static_cast<int32_t>(scaled >= 0 ? (scaled + 18918) / 37837
                                            : -((-scaled + 18918) / 37837));
}

// The frame that shows the world moved by field f from the frame at
// kOrigin: cur(p) = world(origin + p - d(p)), to first order in d the
// previous frame moved by d. Integers only; noise from noise_seed (0: none).
Image moved(const World &world, const vz_field_t &f, int32_t width, int32_t height,
            int32_t sigma_q8, uint32_t noise_seed) {
    return vz::test::make_image(width, height, [&](int32_t, int32_t x, int32_t y) {
        vz::align::Affine a{f.fx, f.fy, f.xx, f.xy, f.yx, f.yy};
        int32_t dx, dy;
        vz::align::displacement_at(a, 2 * x - (width - 1), 2 * y - (height - 1), &dx, &dy);
        constexpr int shift = World::kSubBits - kFieldBits;
        // Displacements may be negative: scaled by multiplying, not shifting.
        constexpr int64_t step = int64_t{1} << shift;
        const int64_t u = (int64_t{kOrigin + x} << World::kSubBits) - int64_t{dx} * step;
        const int64_t v = (int64_t{kOrigin + y} << World::kSubBits) - int64_t{dy} * step;
        int32_t q = world.value_sub(u, v);
        if (noise_seed) q += hash_noise(noise_seed, x, y, sigma_q8);
        return std::clamp(q, 0, 255);
    });
}

bool same_pixels(const ic_image_t *a, const ic_image_t *b) {
    for (int32_t y = 0; y < ic_image_get_height(a); ++y)
        for (int32_t x = 0; x < ic_image_get_width(a); ++x)
            if (vz::test::pixel(a, 0, x, y) != vz::test::pixel(b, 0, x, y)) return false;
    return true;
}

vz_field_t still_field() {
    return {0, 0, 0, 0, 0, 0};
}

// ---- Known fields ----

// Two frames of the generator's photo-like picture seen by a camera that
// moves by camera between them, and the field that motion is to first order.
struct FieldCase {
    const char *name;
    vz::synth::Camera camera; // no shake: its walk is random
};

void PrintTo(const FieldCase &c, std::ostream *os) {
    *os << c.name;
}

vz::align::Affine field_of(const vz::synth::Camera &c) {
    const auto q = [](double v, int bits) {
        return static_cast<int32_t>(std::lround(v * static_cast<double>(1 << bits)));
    };
    const double turn = c.rotation * 3.14159265358979323846 / 180.0;
    return {q(c.pan_x, kFieldBits), q(c.pan_y, kFieldBits), q(c.zoom, kSlopeBits),
            q(-turn, kSlopeBits),   q(turn, kSlopeBits),    q(c.zoom, kSlopeBits)};
}

class KnownField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(KnownField, IsFoundWithinAFewHundredthsOfAPixel) {
    const FieldCase &c = GetParam();
    const vz::align::Affine truth = field_of(c.camera);
    const Image prev = photo_frame(kW, kH, c.camera, 0, 1.0),
                cur = photo_frame(kW, kH, c.camera, 1, 1.0);
    Aligner align(vz_align_create());
    vz_shift_t shift;
    ASSERT_EQ(vz_align_estimate(align.get(), prev.get(), cur.get(), 0, &shift), VZ_ALIGN_OK);
    EXPECT_GE(shift.confidence, VZ_ALIGN_CONFIDENT);
    vz_field_t f;
    ASSERT_EQ(vz_align_field(align.get(), &f), 1);
    // Displacements within 0.05 pixel everywhere in the frame: at the
    // centre and at the corners.
    const double tolerance = 0.05;
    for (const int32_t u2 : {0, 1 - kW, kW - 1})
        for (const int32_t v2 : {0, 1 - kH, kH - 1}) {
            int32_t ex, ey, gx, gy;
            vz::align::displacement_at(truth, u2, v2, &ex, &ey);
            vz::align::displacement_at({f.fx, f.fy, f.xx, f.xy, f.yx, f.yy}, u2, v2, &gx, &gy);
            EXPECT_NEAR(gx / kFieldUnit, ex / kFieldUnit, tolerance) << "at " << u2 << ", " << v2;
            EXPECT_NEAR(gy / kFieldUnit, ey / kFieldUnit, tolerance) << "at " << u2 << ", " << v2;
        }
    // The stream call hands out the warped reference.
    Aligner stream(vz_align_create());
    EXPECT_EQ(vz_align_next(stream.get(), prev.get(), 0, nullptr), nullptr);
    EXPECT_NE(vz_align_next(stream.get(), cur.get(), 0, nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Camera, KnownField,
                         ::testing::Values(FieldCase{"pan_0_3_right", {0.3, 0.0, 0.0, 0.0, 0.0}},
                                           FieldCase{"pan_diagonal", {-0.45, 0.7, 0.0, 0.0, 0.0}},
                                           FieldCase{"pan_fast", {1.6, -2.25, 0.0, 0.0, 0.0}},
                                           FieldCase{"zoom_in", {0.0, 0.0, 0.0, 0.003, 0.0}},
                                           FieldCase{"zoom_out", {0.0, 0.0, 0.0, -0.002, 0.0}},
                                           FieldCase{"rotation", {0.0, 0.0, 0.0, 0.0, 0.05}},
                                           FieldCase{"handheld", {0.4, -0.3, 0.0, 0.002, -0.03}}),
                         [](const ::testing::TestParamInfo<FieldCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- No field ----

TEST(NoField, StillSceneGetsNoReference) {
    const World world(6);
    Aligner align(vz_align_create());
    for (uint32_t i = 0; i < 6; ++i) {
        const Image frame = moved(world, still_field(), kW, kH, 3 * 256, 10 + i);
        EXPECT_EQ(vz_align_next(align.get(), frame.get(), 0, nullptr), nullptr) << "frame " << i;
        EXPECT_EQ(vz_align_field(align.get(), nullptr), 0) << "frame " << i;
    }
}

TEST(NoField, WholePixelPanGetsThePlainShiftedFrame) {
    const World world(7);
    const vz_field_t pan = {3 << kFieldBits, -(2 << kFieldBits), 0, 0, 0, 0};
    const Image prev = moved(world, still_field(), kW, kH, 2 * 256, 1);
    const Image cur = moved(world, pan, kW, kH, 2 * 256, 2);
    Aligner align(vz_align_create());
    vz_align_next(align.get(), prev.get(), 0, nullptr);
    vz_shift_t s;
    const ic_image_t *ref = vz_align_next(align.get(), cur.get(), 0, &s);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(s.dx, 3);
    EXPECT_EQ(s.dy, -2);
    const Image plain(vz_align_reference(prev.get(), cur.get(), 0, 3, -2));
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            ASSERT_EQ(vz::test::pixel(ref, 0, x, y), vz::test::pixel(plain.get(), 0, x, y))
                << x << ", " << y;
}

TEST(NoField, LargeMovingObjectGivesNone) {
    // The left 45% of the frame shows another part of the world sliding
    // by 2.5 pixels; the rest stands still. (An object sliding by a fraction
    // of a pixel cannot be told from a camera motion: the field then takes
    // a compromise between the two, see the README.)
    const World world(8), other(9);
    const vz_field_t slide = {640, 0, 0, 0, 0, 0};
    const Image a_still = moved(world, still_field(), kW, kH, 2 * 256, 1);
    const Image b_still = moved(world, still_field(), kW, kH, 2 * 256, 2);
    const Image a_obj = moved(other, still_field(), kW, kH, 2 * 256, 3);
    const Image b_obj = moved(other, slide, kW, kH, 2 * 256, 4);
    const int32_t edge = kW * 45 / 100;
    const auto compose = [&](const Image &obj, const Image &bg) {
        return vz::test::make_image(kW, kH, [&](int32_t, int32_t x, int32_t y) {
            return vz::test::pixel(x < edge ? obj.get() : bg.get(), 0, x, y);
        });
    };
    const Image prev = compose(a_obj, a_still), cur = compose(b_obj, b_still);
    Aligner align(vz_align_create());
    vz_align_next(align.get(), prev.get(), 0, nullptr);
    vz_shift_t s;
    const ic_image_t *ref = vz_align_next(align.get(), cur.get(), 0, &s);
    EXPECT_EQ(vz_align_field(align.get(), nullptr), 0);
    // What is left is the whole-pixel alignment as before: the shift of the
    // stronger texture or none.
    if (ref) {
        const Image plain(vz_align_reference(prev.get(), cur.get(), 0, s.dx, s.dy));
        EXPECT_TRUE(same_pixels(ref, plain.get())) << s.dx << ", " << s.dy;
    }
}

TEST(NoField, CutAndResetClearTheField) {
    const World world(10), elsewhere(11);
    const vz_field_t pan = {77, 40, 0, 0, 0, 0};
    Aligner align(vz_align_create());
    vz_align_next(align.get(), moved(world, still_field(), kW, kH, 256, 1).get(), 0, nullptr);
    vz_align_next(align.get(), moved(world, pan, kW, kH, 256, 2).get(), 0, nullptr);
    EXPECT_EQ(vz_align_field(align.get(), nullptr), 1);
    EXPECT_EQ(vz_align_next(align.get(), moved(elsewhere, still_field(), kW, kH, 256, 3).get(), 0,
                            nullptr),
              nullptr);
    vz_field_t f = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(vz_align_field(align.get(), &f), 0);
    EXPECT_EQ(f.fx, 0);
    EXPECT_EQ(f.yy, 0);
    vz_align_reset(align.get());
    EXPECT_EQ(vz_align_field(align.get(), nullptr), 0);
    EXPECT_EQ(vz_align_field(nullptr, &f), 0);
}

// ---- Earlier frames ----

// Composing two fields moves every point as applying one after the other
// does, to rounding.
TEST(Earlier, ComposedFieldMovesAsBothInTurn) {
    // Large slopes and moves, so that every term of the composition counts
    // (a zoom of 5% times a move of 20 pixels is a pixel).
    const vz::align::Affine fields[] = {{5120, -2560, 0, 0, 0, 0},
                                        {-77, 41, 52429, -15000, 15000, 52429},
                                        {512, 256, -30000, 12000, -12000, -30000}};
    for (const vz::align::Affine &e : fields)
        for (const vz::align::Affine &l : fields) {
            const vz::align::Affine both = vz::align::compose(l, e);
            for (const int32_t u2 : {1 - kW, -101, 0, 57, kW - 1})
                for (const int32_t v2 : {1 - kH, 0, kH - 1}) {
                    int32_t ex, ey, lx, ly, bx, by;
                    vz::align::displacement_at(e, u2, v2, &ex, &ey);
                    // Where e takes the point, in half pixels, and l from there.
                    vz::align::displacement_at(l, u2 + ex / (1 << (kFieldBits - 1)),
                                               v2 + ey / (1 << (kFieldBits - 1)), &lx, &ly);
                    vz::align::displacement_at(both, u2, v2, &bx, &by);
                    // Moving the point to whole half pixels above costs up to
                    // half a pixel times the slopes, under 8/256 here.
                    EXPECT_NEAR(bx, ex + lx, 8) << u2 << ", " << v2;
                    EXPECT_NEAR(by, ey + ly, 8) << u2 << ", " << v2;
                }
        }
}

// A pan by half a pixel per frame: two frames back, the content lies a whole
// pixel away, so the reference is that frame copied (its noise, not the
// previous frame's), and without the delay's error.
TEST(Earlier, HalfPixelPanTakesTheFrameAWholePixelBack) {
    const World world(13);
    Aligner align(vz_align_create());
    std::vector<Image> frames;
    const ic_image_t *ref = nullptr;
    for (int32_t i = 0; i < 3; ++i) {
        const vz_field_t pan = {i * 128, 0, 0, 0, 0, 0};
        frames.push_back(moved(world, pan, kW, kH, 256, 40 + static_cast<uint32_t>(i)));
        ref = vz_align_next(align.get(), frames.back().get(), 0, nullptr);
    }
    ASSERT_NE(ref, nullptr);
    // Mean absolute difference from frame 0 moved by one pixel, inside the
    // border: far below the noise's (about 1.1 levels between two frames).
    int64_t sum = 0, count = 0;
    for (int32_t y = 32; y < kH - 32; ++y)
        for (int32_t x = 32; x < kW - 32; ++x) {
            sum += std::abs(vz::test::pixel(ref, 0, x, y) -
                            vz::test::pixel(frames[0].get(), 0, x - 1, y));
            ++count;
        }
    EXPECT_LT(static_cast<double>(sum) / static_cast<double>(count), 0.25);
}

// ---- The delay keeps the noise ----

TEST(Delay, TapsAddUpToOneWithEnergyOne) {
    constexpr int64_t one = int64_t{1} << vz::align::kTapBits;
    for (int p = 0; p < vz::align::kPhases; ++p) {
        const int16_t *t = vz::align::delay_taps(p);
        int64_t sum = 0, energy = 0;
        for (int k = 0; k < vz::align::kTaps; ++k) {
            sum += t[k];
            energy += int64_t{t[k]} * t[k];
        }
        EXPECT_EQ(sum, one) << "phase " << p;
        EXPECT_NEAR(static_cast<double>(energy) / static_cast<double>(one * one), 1.0, 1e-4)
            << "phase " << p;
    }
}

// Pure noise moved by every phase of the delay in x and y: the reference's
// variance is the frame's (bilinear interpolation would leave half of it at
// a half pixel), and its mean stays within a fraction of a level.
TEST(Delay, ReferenceOfNoiseKeepsItsVariance) {
    constexpr int32_t w = 256, h = 192;
    constexpr int32_t sigma_q8 = 12 * 256;
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h), ref(frame.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            frame[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(std::clamp(128 + hash_noise(99, x, y, sigma_q8), 0, 255));
    const vz::align::Plane plane{frame.data(), w, w, h};
    const auto moments = [&](const std::vector<uint8_t> &p, double *mean, double *var) {
        double s = 0, ss = 0;
        int64_t n = 0;
        // Inside the border the move leaves black.
        for (int32_t y = 32; y < h - 32; ++y)
            for (int32_t x = 32; x < w - 32; ++x) {
                const double v = p[static_cast<size_t>(y) * w + x];
                s += v;
                ss += v * v;
                ++n;
            }
        *mean = s / n;
        *var = ss / n - *mean * *mean;
    };
    double mean0, var0;
    moments(frame, &mean0, &var0);
    for (int p = 0; p < vz::align::kPhases; p += 3) {
        const int32_t d = (p << (kFieldBits - 5)) + (1 << kFieldBits) / 2; // 1/2 + p/32 pixel
        vz::align::warp_plane(plane, ref.data(), w, {d, d, 0, 0, 0, 0});
        double mean, var;
        moments(ref, &mean, &var);
        EXPECT_NEAR(var / var0, 1.0, 0.02) << "phase " << p;
        EXPECT_NEAR(mean, mean0, 0.3) << "phase " << p;
    }
}

// The vector kernels and the portable one give the same bytes, on every
// phase and with tiles cut by the frame's edge.
TEST(Delay, VectorKernelsMatchThePortableOne) {
    constexpr int32_t w = 203, h = 117;
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(vz::synth::hash32(static_cast<uint32_t>(i)));
    const vz::align::Plane plane{frame.data(), w, w, h};
    std::vector<uint8_t> fast(frame.size()), portable(frame.size());
    const vz::align::Affine fields[] = {
        {77, -130, 0, 0, 0, 0}, {-300, 41, 3000, -900, 900, 3000}, {0, 128, 0, 0, 0, 0}};
    for (const vz::align::Affine &f : fields) {
        vz::align::warp_plane(plane, fast.data(), w, f);
        vz::align::warp_plane(plane, portable.data(), w, f, vz::align::Kernel::portable);
        EXPECT_EQ(fast, portable) << "field " << f.tx << ", " << f.ty;
    }
}

// ---- The same on every platform ----

// FNV-1a over the stream's shifts, fields and reference pixels.
struct Digest {
    uint64_t h = 14695981039346656037u;
    void add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 255u;
            h *= 1099511628211u;
        }
    }
};

// A hand-held zoom over a fixed world with integer noise: frame i is moved
// from frame i - 1 by a field that changes from frame to frame. Everything
// that decides the result is integer, so the digest is the same on x86-64,
// i386 and armhf, with vector kernels or without.
TEST(Platform, FixedClipGivesTheCheckedInDigest) {
    constexpr uint64_t kExpected = 0xf24e3b2421f0c251;
    constexpr int32_t w = 192, h = 144;
    const World world(12);
    Aligner align(vz_align_create());
    Digest digest;
    vz_field_t total = still_field();
    int warped = 0;
    for (int32_t i = 0; i < 8; ++i) {
        // The field from frame 0, approximately composed.
        total.fx += 70 - 25 * (i % 3);
        total.fy += -40 + 30 * (i % 2);
        total.xx += 2100;
        total.yy += 2100;
        total.xy -= 500;
        total.yx += 500;
        const Image frame =
            moved(world, i ? total : still_field(), w, h, 2 * 256, 20 + static_cast<uint32_t>(i));
        vz_shift_t s;
        const ic_image_t *ref = vz_align_next(align.get(), frame.get(), 0, &s);
        vz_field_t f;
        const int32_t has = vz_align_field(align.get(), &f);
        for (const int32_t v : {s.dx, s.dy, s.confidence, has, f.fx, f.fy, f.xx, f.xy, f.yx, f.yy})
            digest.add(static_cast<uint32_t>(v));
        digest.add(ref != nullptr);
        if (!ref) continue;
        warped += has;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                digest.add(static_cast<uint64_t>(vz::test::pixel(ref, 0, x, y)));
    }
    std::printf("digest %016llx\n", static_cast<unsigned long long>(digest.h));
    // The clip exercises the field and the delay on every frame after the first.
    EXPECT_EQ(warped, 7);
    EXPECT_EQ(digest.h, kExpected);
}

} // namespace
