// SPDX-License-Identifier: BSD-2-Clause
// Accuracy end to end: a textured scene with Gaussian noise of known sigma.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "estimator.h"
#include "support.h"
#include "synth/scene.h"

namespace {

using vz::synth::Motion;

struct Measured {
    double estimate; // pixel levels
    double truth;    // the noise actually in the frames
};

Measured measure(double sigma, Motion motion, int frames = 30) {
    vz::synth::SceneConfig config;
    config.width = 320;
    config.height = 240;
    config.sigma = sigma;
    config.motion = motion;
    config.seed = 7;
    vz::synth::Scene scene(config);
    vz::test::Estimator noise(noise_create(0, nullptr));
    std::vector<uint8_t> pixels(static_cast<size_t>(config.width * config.height));
    for (int i = 0; i < frames; ++i) {
        scene.render(i, pixels.data(), config.width);
        auto frame = vz::test::make_image(config.width, config.height, pixels);
        noise_estimate(noise.get(), frame.get(), nullptr, 8);
    }
    return {noise->level_ulp / double{QM_ONE(QM_Q16)}, scene.effective_sigma()};
}

class StaticScene : public ::testing::TestWithParam<double> {};

TEST_P(StaticScene, WithinTenPercent) {
    const Measured m = measure(GetParam(), Motion::none);
    EXPECT_NEAR(m.estimate, m.truth, 0.10 * m.truth) << "sigma " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Sigma, StaticScene, ::testing::Values(1.0, 2.0, 4.0, 8.0));

TEST(MovingObject, StaysClose) {
    // A bright object crossing 15% of the frame: the difference test keeps
    // most of its blocks out.
    for (double sigma : {2.0, 4.0}) {
        const Measured m = measure(sigma, Motion::object);
        EXPECT_NEAR(m.estimate, m.truth, 0.15 * m.truth) << "sigma " << sigma;
    }
}

} // namespace
