// SPDX-License-Identifier: BSD-2-Clause
#include "synth/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using vz::synth::Motion;
using vz::synth::Scene;
using vz::synth::SceneConfig;

// Frame size shared by config(), render() and the index arithmetic in correlation(), so a scene,
// its buffer and its row stride agree. The pixel-count limits below rest on it too: a frame has
// 160 x 120 = 19200 pixels.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Rows are packed with a stride of kWidth, so pixel (x, y) sits at y * kWidth + x. The scene must
// come from config() or photo(), whose size fits this buffer. It is taken by non-const reference
// because rendering also feeds effective_sigma().
std::vector<uint8_t> render(Scene &scene, int index) {
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight);
    scene.render(index, frame.data(), kWidth);
    return frame;
}

// Fields not set here keep SceneConfig's defaults; tests that need kernels, a gain or a camera set
// those on the returned value.
SceneConfig config(Motion motion, uint32_t seed, double sigma = 2.0) {
    SceneConfig c;
    c.width = kWidth;
    c.height = kHeight;
    c.sigma = sigma;
    c.motion = motion;
    c.seed = seed;
    return c;
}

TEST(SynthScene, SameSeedGivesSameFramesInAnyOrder) {
    for (Motion motion : {Motion::none, Motion::object, Motion::pan, Motion::ramp}) {
        SCOPED_TRACE(vz::synth::motion_name(motion));
        // Two scenes of equal config are rendered in opposite orders, so noise drawn from a
        // generator that merely runs on from call to call would fail here.
        Scene forward(config(motion, 7));
        Scene backward(config(motion, 7));
        const auto f1 = render(forward, 1);
        const auto f2 = render(forward, 2);
        EXPECT_EQ(render(backward, 2), f2);
        EXPECT_EQ(render(backward, 1), f1);
        EXPECT_NE(f1, f2); /* fresh noise every frame */
        Scene other(config(motion, 8));
        EXPECT_NE(render(other, 1), f1);
    }
}

TEST(SynthScene, EffectiveSigmaMatchesTheNoise) {
    Scene scene(config(Motion::object, 3, 2.0));
    // The figure is gathered from the frames rendered so far, hence 0 before the first one.
    EXPECT_EQ(scene.effective_sigma(), 0.0);
    for (int i = 0; i < 4; i++) render(scene, i);
    /* Rounding to integers adds a variance of about 1/12. */
    EXPECT_NEAR(scene.effective_sigma(), std::sqrt(4.0 + 1.0 / 12.0), 0.05);

    Scene clean(config(Motion::none, 3, 0.0));
    render(clean, 0);
    // With no noise asked for, what remains is the rounding error, about sqrt(1/12) = 0.29 levels;
    // the bound leaves room for that.
    EXPECT_LT(clean.effective_sigma(), 0.5);
}

TEST(SynthScene, SceneIsTexturedAndMostlyUnclipped) {
    Scene scene(config(Motion::none, 1, 2.0));
    const auto frame = render(scene, 0);
    // One pass gathers the sum and the sum of squares; the deviation then follows as sqrt(E[p^2] -
    // mean^2).
    double sum = 0.0, sum_sq = 0.0;
    size_t clipped = 0;
    for (uint8_t p : frame) {
        sum += p;
        sum_sq += static_cast<double>(p) * p;
        clipped += (p == 0 || p == 255);
    }
    const double n = static_cast<double>(frame.size());
    const double mean = sum / n;
    const double deviation = std::sqrt(sum_sq / n - mean * mean);
    EXPECT_GT(mean, 80.0);
    EXPECT_LT(mean, 170.0);
    EXPECT_GT(deviation, 20.0); /* not a flat field */
    // 0.1 % of 19200 pixels is 19.2, so at most 19 may sit at 0 or 255. Clipping cuts the noise's
    // tails, which would falsify the variances measured elsewhere.
    EXPECT_LT(static_cast<double>(clipped), 0.001 * n);
}

TEST(SynthScene, MotionMovesTheScene) {
    /* Without noise, consecutive frames differ only through the motion. */
    for (Motion motion : {Motion::object, Motion::pan, Motion::ramp}) {
        SCOPED_TRACE(vz::synth::motion_name(motion));
        Scene scene(config(motion, 1, 0.0));
        const auto a = render(scene, 10);
        const auto b = render(scene, 11);
        size_t changed = 0;
        for (size_t i = 0; i < a.size(); i++) changed += a[i] != b[i];
        // More than 192 of the 19200 pixels must differ, so a handful of changed pixels does not
        // pass for motion.
        EXPECT_GT(changed, a.size() / 100);
    }
    // The counterpart: without motion or noise two frames must be equal to the byte, which shows
    // that the changes above come from the motion alone.
    Scene still(config(Motion::none, 1, 0.0));
    EXPECT_EQ(render(still, 10), render(still, 11));
}

// Motion stays none so that the camera alone can move the picture.
SceneConfig photo(const vz::synth::Camera &camera, uint32_t seed, double sigma = 2.0) {
    SceneConfig c = config(Motion::none, seed, sigma);
    c.content = vz::synth::Content::photo;
    c.camera = camera;
    return c;
}

TEST(SynthScene, CameraScenesAreDeterministicAndMove) {
    int count = 0;
    const vz::synth::CameraScene *scenes = vz::synth::camera_scenes(&count);
    // Keeps the loop below from passing on an empty or nearly empty table.
    ASSERT_GT(count, 5);
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(scenes[i].name);
        Scene forward(photo(scenes[i].camera, 4));
        Scene backward(photo(scenes[i].camera, 4));
        const auto f3 = render(forward, 3);
        const auto f5 = render(forward, 5);
        EXPECT_EQ(render(backward, 5), f5);
        EXPECT_EQ(render(backward, 3), f3);
        /* Without noise, frames differ exactly when the camera moves. */
        Scene clean(photo(scenes[i].camera, 4, 0.0));
        const auto a = render(clean, 3), b = render(clean, 4);
        const vz::synth::Camera &cam = scenes[i].camera;
        // A new movement field in Camera must be added to this condition, or a scene that uses
        // only that field fails the comparison below, which demands equality whenever this is
        // false.
        const bool moves = cam.pan_x != 0.0 || cam.pan_y != 0.0 || cam.shake != 0.0 ||
                           cam.zoom != 0.0 || cam.rotation != 0.0;
        EXPECT_EQ(a != b, moves);
    }
}

TEST(SynthScene, PhotoIsTexturedAndMostlyUnclipped) {
    Scene scene(photo({}, 1, 2.0));
    const auto frame = render(scene, 0);
    double sum = 0.0, sum_sq = 0.0;
    size_t clipped = 0;
    for (uint8_t p : frame) {
        sum += p;
        sum_sq += static_cast<double>(p) * p;
        clipped += (p == 0 || p == 255);
    }
    const double n = static_cast<double>(frame.size());
    const double mean = sum / n;
    EXPECT_GT(mean, 70.0);
    EXPECT_LT(mean, 180.0);
    EXPECT_GT(std::sqrt(sum_sq / n - mean * mean), 15.0);
    EXPECT_LT(static_cast<double>(clipped), 0.001 * n);
}

TEST(SynthScene, PanMovesThePhotoByItsSpeed) {
    /* A pan by a whole pixel per frame: frame 1 is frame 0 moved by one
     * pixel to the right, away from the column it uncovers. */
    vz::synth::Camera cam;
    cam.pan_x = 1.0;
    // Sigma is 0 because the noise is fresh in each frame and does not travel with the picture;
    // the pixels could not match exactly otherwise.
    Scene scene(photo(cam, 1, 0.0));
    const auto a = render(scene, 0), b = render(scene, 1);
    for (int y = 0; y < kHeight; y++)
        for (int x = 1; x < kWidth; x++)
            ASSERT_EQ(b[static_cast<size_t>(y) * kWidth + x],
                      a[static_cast<size_t>(y) * kWidth + x - 1])
                << x << ", " << y;
}

TEST(SynthScene, SharedCleanFramesGiveTheSameFrames) {
    vz::synth::Camera cam;
    cam.zoom = 0.004;
    cam.shake = 0.7;
    // The cache outlives both rounds of the loop, so the sigma 4 scene meets what the sigma 1
    // scene left in it. This holds only while the cached pictures do not depend on sigma; seed and
    // camera are the same throughout.
    auto cache = std::make_shared<vz::synth::CleanFrames>();
    for (double sigma : {1.0, 4.0}) {
        Scene own(photo(cam, 9, sigma));
        Scene shared(photo(cam, 9, sigma), cache);
        // Both scenes must render the same frames before their effective sigmas can be compared.
        for (int i : {2, 0, 1}) EXPECT_EQ(render(shared, i), render(own, i));
        /* Equal but for the last bits: x87 keeps sums in wider registers. */
        EXPECT_NEAR(shared.effective_sigma(), own.effective_sigma(), 1e-12);
    }
}

TEST(SynthScene, ParseMotion) {
    for (Motion motion : {Motion::none, Motion::object, Motion::pan, Motion::ramp})
        EXPECT_EQ(vz::synth::parse_motion(vz::synth::motion_name(motion)), motion);
    // Not one of the motion names: an unknown name throws instead of falling back to a default.
    EXPECT_THROW(vz::synth::parse_motion("zoom"), std::invalid_argument);
}

} // namespace

namespace {

// The noise of a still scene seen through the difference of two frames:
// the clean picture cancels, the two frames' noises add.
struct Difference {
    // In the frame's row order, which correlation() relies on to find neighbours.
    std::vector<double> d;   // frame 1 - frame 2
    std::vector<double> mid; // their mean, the brightness
};

// The config must describe a still scene, or the clean picture does not cancel. Both frames carry
// independent noise of equal variance, so the variance of d is twice that of one frame; callers
// halve it.
Difference difference(const SceneConfig &c) {
    Scene scene(c);
    const auto a = render(scene, 1);
    const auto b = render(scene, 2);
    Difference out;
    for (size_t i = 0; i < a.size(); i++) {
        out.d.push_back(static_cast<double>(a[i]) - b[i]);
        out.mid.push_back((static_cast<double>(a[i]) + b[i]) / 2.0);
    }
    return out;
}

// The normalised autocorrelation of the difference at (dx, dy) >= 0.
double correlation(const std::vector<double> &d, int dx, int dy) {
    // No mean is subtracted, as the difference of two equally distributed noises centres on 0. The
    // denominator runs over the same pixels as the numerator's first factor, so lag (0, 0) gives
    // 1. The loop bounds guard only the right and bottom edges, hence no negative lags.
    double num = 0.0, den = 0.0;
    for (int y = 0; y + dy < kHeight; y++)
        for (int x = 0; x + dx < kWidth; x++) {
            const double v = d[static_cast<size_t>(y) * kWidth + x];
            num += v * d[static_cast<size_t>(y + dy) * kWidth + x + dx];
            den += v * v;
        }
    return num / den;
}

// The mean square, with the mean taken as 0 as in correlation(). The input must not be empty,
// since the sum is divided by its size.
double variance(const std::vector<double> &d) {
    double sum = 0.0;
    for (double v : d) sum += v * v;
    return sum / static_cast<double>(d.size());
}

constexpr double kRounding = 1.0 / 12.0; // the rounding to whole levels

TEST(SynthScene, KernelAutocorrelation) {
    // The expected values are sum(k[i] * k[i + lag]) / sum(k[i]^2). For {1, 2, 1} the squares sum
    // to 6, lag 1 gives 1*2 + 2*1 = 4 and lag 2 gives 1*1 = 1. The sign of the lag does not
    // matter, lags past the last tap give 0, and an empty kernel acts as a single tap.
    const std::vector<double> blur = {1, 2, 1};
    const struct {
        std::vector<double> kernel;
        int lag;
        double rho;
    } cases[] = {
        {blur, 0, 1.0},    {blur, 1, 4.0 / 6.0}, {blur, -1, 4.0 / 6.0}, {blur, 2, 1.0 / 6.0},
        {blur, 3, 0.0},    {{}, 0, 1.0},         {{}, 1, 0.0},          {{1, 1, 1}, 2, 1.0 / 3.0},
        {{1, -1}, 1, -0.5}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(vz::synth::kernel_autocorrelation(c.kernel, c.lag), c.rho)
            << c.kernel.size() << " taps, lag " << c.lag;
}

// Correlated noise keeps its sigma per pixel and has the kernels'
// correlation along each axis (diluted by the white rounding).
TEST(SynthScene, CorrelatedNoise) {
    // The mixed cases filter one axis only, so swapped axes would show up.
    const std::vector<double> blur = {1, 2, 1}, box = {1, 1, 1};
    const struct {
        std::vector<double> kx, ky;
    } cases[] = {{blur, blur}, {box, {}}, {{}, blur}, {{1}, {}}};
    for (const auto &c : cases)
        for (double sigma : {2.0, 6.0}) {
            SceneConfig cfg = config(Motion::none, 5, sigma);
            cfg.kernel_x = c.kx;
            cfg.kernel_y = c.ky;
            const Difference diff = difference(cfg);
            const double total = sigma * sigma + kRounding;
            EXPECT_NEAR(variance(diff.d) / 2.0 / total, 1.0, 0.04) << sigma;
            // The share of the variance that is correlated. At sigma 2 it is 4 / 4.083 = 0.98, so
            // blur at lag 1 is expected at 0.667 * 0.98 = 0.653; at sigma 6 the rounding hardly
            // counts.
            const double filtered = sigma * sigma / total;
            EXPECT_NEAR(correlation(diff.d, 1, 0),
                        vz::synth::kernel_autocorrelation(c.kx, 1) * filtered, 0.03);
            EXPECT_NEAR(correlation(diff.d, 0, 1),
                        vz::synth::kernel_autocorrelation(c.ky, 1) * filtered, 0.03);
            EXPECT_NEAR(correlation(diff.d, 2, 0),
                        vz::synth::kernel_autocorrelation(c.kx, 2) * filtered, 0.03);
        }
}

// A single tap of 1 is white noise: the same frames as no kernel at all.
TEST(SynthScene, OneTapKernelIsWhite) {
    SceneConfig one = config(Motion::pan, 4);
    one.kernel_x = {1};
    Scene a(config(Motion::pan, 4)), b(one);
    EXPECT_EQ(render(a, 3), render(b, 3));
}

// Brightness-dependent noise: variance signal_gain x I + sigma^2, checked
// on the brightest and darkest halves of the pixels.
TEST(SynthScene, BrightnessDependentNoise) {
    for (double gain : {0.05, 0.2}) {
        SceneConfig cfg = config(Motion::none, 6, 1.0);
        cfg.signal_gain = gain;
        const Difference diff = difference(cfg);
        std::vector<double> dark, bright;
        double dark_level = 0.0, bright_level = 0.0;
        for (size_t i = 0; i < diff.d.size(); i++) {
            // Split by the mean of both frames, which treats them alike: choosing by one frame's
            // pixel would favour one sign of the difference and shift its mean from 0.
            const bool is_bright = diff.mid[i] >= 110.0;
            (is_bright ? bright : dark).push_back(diff.d[i]);
            (is_bright ? bright_level : dark_level) += diff.mid[i];
        }
        // Enough samples for the 5 % tolerance below: a variance estimated from 2000 independent
        // normal samples scatters by about sqrt(2 / 2000) = 3 %.
        ASSERT_GT(dark.size(), 2000u);
        ASSERT_GT(bright.size(), 2000u);
        // The variance is linear in brightness, so a group's average variance is the one at its
        // average level. At gain 0.05 and level 150, for example, it is 7.5 + 1 + 0.083 = 8.583.
        dark_level /= static_cast<double>(dark.size());
        bright_level /= static_cast<double>(bright.size());
        EXPECT_NEAR(variance(dark) / 2.0 / (gain * dark_level + 1.0 + kRounding), 1.0, 0.05);
        EXPECT_NEAR(variance(bright) / 2.0 / (gain * bright_level + 1.0 + kRounding), 1.0, 0.05);
    }
}

TEST(SynthScene, RefusesNegativeGainAndEmptyKernels) {
    SceneConfig gain = config(Motion::none, 1);
    gain.signal_gain = -0.1;
    EXPECT_THROW(Scene{gain}, std::invalid_argument);
    SceneConfig zero = config(Motion::none, 1);
    // Taps that are all zero, not a kernel without taps, which CorrelatedNoise uses for a white
    // axis. Their squares sum to 0, so no scale could bring the noise to the sigma asked for.
    zero.kernel_y = {0, 0};
    EXPECT_THROW(Scene{zero}, std::invalid_argument);
}

} // namespace
