#include "synth/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using vz::synth::Motion;
using vz::synth::Scene;
using vz::synth::SceneConfig;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

std::vector<uint8_t> render(Scene &scene, int index) {
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight);
    scene.render(index, frame.data(), kWidth);
    return frame;
}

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
    EXPECT_EQ(scene.effective_sigma(), 0.0);
    for (int i = 0; i < 4; i++) render(scene, i);
    /* Rounding to integers adds a variance of about 1/12. */
    EXPECT_NEAR(scene.effective_sigma(), std::sqrt(4.0 + 1.0 / 12.0), 0.05);

    Scene clean(config(Motion::none, 3, 0.0));
    render(clean, 0);
    EXPECT_LT(clean.effective_sigma(), 0.5);
}

TEST(SynthScene, SceneIsTexturedAndMostlyUnclipped) {
    Scene scene(config(Motion::none, 1, 2.0));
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
    const double deviation = std::sqrt(sum_sq / n - mean * mean);
    EXPECT_GT(mean, 80.0);
    EXPECT_LT(mean, 170.0);
    EXPECT_GT(deviation, 20.0); /* not a flat field */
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
        EXPECT_GT(changed, a.size() / 100);
    }
    Scene still(config(Motion::none, 1, 0.0));
    EXPECT_EQ(render(still, 10), render(still, 11));
}

TEST(SynthScene, ParseMotion) {
    for (Motion motion : {Motion::none, Motion::object, Motion::pan, Motion::ramp})
        EXPECT_EQ(vz::synth::parse_motion(vz::synth::motion_name(motion)), motion);
    EXPECT_THROW(vz::synth::parse_motion("zoom"), std::invalid_argument);
}

} // namespace
