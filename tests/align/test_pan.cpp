// SPDX-License-Identifier: BSD-2-Clause
// End to end: the estimator on synthetic clips that pan by whole pixels per
// frame or move by fractions of a pixel, fed through vz_align_next, against
// the noise actually in the frames; and scenes without a pan, where
// alignment must change nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frames.h"
#include "noise.h"
#include "synth/scene.h"

namespace {

using vz::synth::Motion;
using vz::test::Aligner;
using vz::test::Image;

struct NoiseDeleter {
    void operator()(noise_t *noise) const { noise_delete(noise); }
};
using Estimator = std::unique_ptr<noise_t, NoiseDeleter>;

constexpr int kFrames = 30;
constexpr int32_t kCount = 8; // the estimator's time constant, frames
constexpr int32_t kWidth = 320, kHeight = 240;
constexpr double kTolerance = 0.10;
constexpr unsigned kBlockSeed = 1;

struct Clip {
    double sigma;
    Motion motion;
    int step;           // scene frames per clip frame: the pan is -step px per frame
    int32_t xpos, ypos; // position and level of detail of every frame
    int32_t lod;
};

// GoogleTest prints an unknown parameter byte by byte, padding included;
// cases print their fields instead.
void PrintTo(const Clip &c, std::ostream *os) {
    *os << vz::synth::motion_name(c.motion) << " step " << c.step << " sigma " << c.sigma << " at "
        << c.xpos << ", " << c.ypos << " lod " << c.lod;
}

struct Measured {
    double estimate; // pixel levels
    double truth;    // the noise actually in the frames
    int aligned;     // frames given an aligned reference
};

double pixel_levels(int32_t level) {
    return static_cast<double>(level) * 255.0 / 16777216.0;
}

// The clip's frames, rendered once for both runs, and the noise in them.
struct Frames {
    std::vector<Image> images;
    double truth;
};

Frames render(const Clip &clip) {
    vz::synth::SceneConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.sigma = clip.sigma;
    config.motion = clip.motion;
    config.seed = 7;
    vz::synth::Scene scene(config);
    // A pan to the right (negative step) runs the scene backwards from here.
    const int first = clip.step < 0 ? -clip.step * kFrames : 0;
    Frames frames;
    for (int i = 0; i < kFrames; ++i) {
        Image frame(
            ic_image_create(clip.xpos, clip.ypos, 1, IC_TYPE_U8, kWidth, kHeight, clip.lod));
        int32_t stride = 0;
        uint8_t *pixels = ic_image_write_pixels_c(frame.get(), 0, &stride);
        scene.render(first + i * clip.step, pixels, stride);
        frames.images.push_back(std::move(frame));
    }
    frames.truth = scene.effective_sigma();
    return frames;
}

Measured run(const Frames &frames, bool align_on) {
    // The estimator shuffles its blocks with random(): the same seed for
    // every run makes runs comparable to the bit.
    srandom(kBlockSeed);
    Estimator noise(noise_create(0, nullptr));
    Aligner align(vz_align_create());
    int32_t level = 0;
    int aligned = 0;
    for (const Image &frame : frames.images) {
        const ic_image_t *ref =
            align_on ? vz_align_next(align.get(), frame.get(), 0, nullptr) : nullptr;
        aligned += ref != nullptr;
        level = noise_estimate(noise.get(), frame.get(), ref, kCount);
    }
    return {pixel_levels(level), frames.truth, aligned};
}

double relative_error(const Measured &r) {
    return (r.estimate - r.truth) / r.truth;
}

std::string clip_name(const ::testing::TestParamInfo<Clip> &info) {
    const Clip &c = info.param;
    std::string name = std::string(vz::synth::motion_name(c.motion)) + "_step" +
                       (c.step < 0 ? "m" + std::to_string(-c.step) : std::to_string(c.step)) +
                       "_sigma" + std::to_string(static_cast<int>(c.sigma));
    if (c.xpos || c.ypos || c.lod) name += "_placed";
    return name;
}

class Pan : public ::testing::TestWithParam<Clip> {};

TEST_P(Pan, AlignedEstimateWithinTenPercent) {
    const Clip &clip = GetParam();
    const Frames frames = render(clip);
    const Measured plain = run(frames, false);
    const Measured aligned = run(frames, true);
    std::printf("sigma %.0f, %+d px/frame: truth %.3f | without alignment %.3f (%+.1f%%) | "
                "aligned %.3f (%+.1f%%)\n",
                clip.sigma, -clip.step, aligned.truth, plain.estimate,
                100.0 * relative_error(plain), aligned.estimate, 100.0 * relative_error(aligned));
    RecordProperty("error_without_alignment_percent",
                   std::to_string(100.0 * relative_error(plain)));
    RecordProperty("error_aligned_percent", std::to_string(100.0 * relative_error(aligned)));
    // The clip does mislead the plain estimator, and every frame after the
    // first was aligned.
    EXPECT_GT(relative_error(plain), kTolerance);
    EXPECT_EQ(aligned.aligned, kFrames - 1);
    EXPECT_NEAR(aligned.estimate, aligned.truth, kTolerance * aligned.truth);
}

INSTANTIATE_TEST_SUITE_P(
    WholePixels, Pan,
    ::testing::Values(Clip{1.0, Motion::pan, 1, 0, 0, 0},
                      // The reference takes the frame's position and level of detail.
                      Clip{2.0, Motion::pan, 1, 8, -4, 1}, Clip{4.0, Motion::pan, 1, 0, 0, 0},
                      Clip{1.0, Motion::pan, 3, 0, 0, 0}, Clip{2.0, Motion::pan, -2, 0, 0, 0},
                      Clip{4.0, Motion::pan, 5, 0, 0, 0}),
    clip_name);

class NoPan : public ::testing::TestWithParam<Clip> {};

TEST_P(NoPan, AlignmentChangesNothing) {
    // No global shift: no reference is passed, so the estimate is the plain
    // one to the bit.
    const Frames frames = render(GetParam());
    const Measured plain = run(frames, false);
    const Measured aligned = run(frames, true);
    EXPECT_EQ(aligned.aligned, 0);
    EXPECT_EQ(aligned.estimate, plain.estimate);
    EXPECT_GT(plain.estimate, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Still, NoPan,
                         ::testing::Values(Clip{2.0, Motion::none, 1, 0, 0, 0},
                                           Clip{2.0, Motion::object, 1, 0, 0, 0},
                                           Clip{1.0, Motion::ramp, 1, 0, 0, 0}),
                         clip_name);

// Camera motion by fractions of a pixel over the generator's photo-like
// picture: the whole-pixel shift alone cannot align it, the field can.
struct CameraClip {
    const char *name;
    double sigma;
    vz::synth::Camera camera;
};

void PrintTo(const CameraClip &c, std::ostream *os) {
    *os << c.name << " sigma " << c.sigma;
}

class Camera : public ::testing::TestWithParam<CameraClip> {};

TEST_P(Camera, AlignedEstimateWithinFivePercent) {
    const CameraClip &c = GetParam();
    vz::synth::SceneConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.sigma = c.sigma;
    config.content = vz::synth::Content::photo;
    config.camera = c.camera;
    config.seed = 5;
    vz::synth::Scene scene(config);
    Frames frames;
    for (int i = 0; i < kFrames; ++i) {
        Image frame(ic_image_create(0, 0, 1, IC_TYPE_U8, kWidth, kHeight, 0));
        int32_t stride = 0;
        uint8_t *pixels = ic_image_write_pixels_c(frame.get(), 0, &stride);
        scene.render(i, pixels, stride);
        frames.images.push_back(std::move(frame));
    }
    frames.truth = scene.effective_sigma();
    const Measured plain = run(frames, false);
    const Measured aligned = run(frames, true);
    std::printf("%s, sigma %.1f: truth %.3f | without alignment %.3f (%+.1f%%) | aligned %.3f "
                "(%+.1f%%)\n",
                c.name, c.sigma, aligned.truth, plain.estimate, 100.0 * relative_error(plain),
                aligned.estimate, 100.0 * relative_error(aligned));
    // The clip does mislead the plain estimator; aligned, every frame after
    // the first gets a reference and the estimate is right.
    constexpr double kCameraTolerance = 0.05;
    EXPECT_GT(relative_error(plain), kCameraTolerance);
    EXPECT_EQ(aligned.aligned, kFrames - 1);
    EXPECT_NEAR(aligned.estimate, aligned.truth, kCameraTolerance * aligned.truth);
}

INSTANTIATE_TEST_SUITE_P(
    SubPixel, Camera,
    ::testing::Values(CameraClip{"diagonal_pan", 2.0, {0.45, -0.4, 0.0, 0.0, 0.0}},
                      CameraClip{"handheld_zoom", 1.0, {0.15, 0.1, 0.5, 0.002, 0.02}}),
    [](const ::testing::TestParamInfo<CameraClip> &p) { return std::string(p.param.name); });

// Weak texture under heavy noise: the cost cannot tell the true shift from
// its neighbours on the finest level, so the whole-pixel shift may be off by
// one. The residual misalignment is then itself below the noise, and the
// estimate stays as accurate as on a still scene.
struct WeakCase {
    double sigma;
    int32_t contrast_div; // flattens the world's texture
};

void PrintTo(const WeakCase &c, std::ostream *os) {
    *os << "sigma " << c.sigma << " contrast / " << c.contrast_div;
}

class WeakTexture : public ::testing::TestWithParam<WeakCase> {};

TEST_P(WeakTexture, AlignedEstimateWithinTenPercent) {
    const WeakCase &c = GetParam();
    const vz::test::World world(77, c.contrast_div);
    const int32_t dx = -3, dy = 2; // per frame
    srandom(kBlockSeed);
    Estimator noise(noise_create(0, nullptr));
    Aligner align(vz_align_create());
    double sum_sq = 0.0;
    int64_t samples = 0;
    int32_t level = 0;
    int aligned = 0;
    for (int i = 0; i < kFrames; ++i) {
        vz::synth::Gaussian gauss(1000u + static_cast<uint64_t>(i));
        const Image frame =
            vz::test::make_image(kWidth, kHeight, [&](int32_t, int32_t x, int32_t y) {
                const double clean = world.value(x - i * dx, y - i * dy);
                const double q =
                    std::clamp(std::nearbyint(clean + c.sigma * gauss.next()), 0.0, 255.0);
                sum_sq += (q - clean) * (q - clean);
                ++samples;
                return q;
            });
        const ic_image_t *ref = vz_align_next(align.get(), frame.get(), 0, nullptr);
        aligned += ref != nullptr;
        level = noise_estimate(noise.get(), frame.get(), ref, kCount);
    }
    const double truth = std::sqrt(sum_sq / static_cast<double>(samples));
    EXPECT_EQ(aligned, kFrames - 1);
    EXPECT_NEAR(pixel_levels(level), truth, kTolerance * truth);
}

INSTANTIATE_TEST_SUITE_P(HeavyNoise, WeakTexture,
                         ::testing::Values(WeakCase{8.0, 2}, WeakCase{16.0, 1}, WeakCase{4.0, 4}),
                         [](const ::testing::TestParamInfo<WeakCase> &p) {
                             return "sigma" + std::to_string(static_cast<int>(p.param.sigma)) +
                                    "_contrast_div" + std::to_string(p.param.contrast_div);
                         });

} // namespace
