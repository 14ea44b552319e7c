// SPDX-License-Identifier: BSD-2-Clause
// One pair of pictures read on its own, as the keyframe reading reads the
// pictures on either side of a keyframe: two independent samples of the
// noise of one picture, white or correlated, still or moved by a fraction
// of a pixel, read within a few percent of the noise they hold; a patch of
// texture that moved between them is left out; two different pictures (a
// cut) give no reading.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "keyframes.h"
#include "synth/scene.h"
#include "vzimage.hpp"
#include "vzstream.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

// A patch whose texture moves by kPatchShift pixels from the first picture
// to the second.
constexpr int kPatchX = 112, kPatchY = 72, kPatch = 96, kPatchShift = 3;

struct Case {
    const char *name;
    double sigma;
    std::vector<double> kernel_x, kernel_y; // the noise's correlation (empty: white)
    double pan_x = 0.0, pan_y = 0.0;        // the second picture moved, pixels
    bool patch = false;                     // a patch of texture moves
    bool cut = false;                       // the second picture is another one
    double within = 0.0;                    // of the truth; 0: no reading
};

// A texture of strong contrast, some ten pixels across.
double texture(int x, int y) {
    constexpr double kPi = 3.14159265358979323846;
    return 50.0 * std::sin(2.0 * kPi * x / 9.0) * std::sin(2.0 * kPi * y / 11.0);
}

struct Picture {
    std::vector<uint8_t> pixels;
    double sigma = 0.0; // the noise it holds, rounding included
};

Picture render(const Case &c, uint32_t seed, bool second) {
    vz::synth::SceneConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.sigma = c.sigma;
    config.content = vz::synth::Content::photo;
    config.picture = second && c.cut ? 9 : 1;
    config.seed = seed;
    config.kernel_x = c.kernel_x;
    config.kernel_y = c.kernel_y;
    config.camera.pan_x = c.pan_x;
    config.camera.pan_y = c.pan_y;
    vz::synth::Scene scene(config);
    Picture p;
    p.pixels.resize(static_cast<size_t>(kWidth) * kHeight);
    // The second picture is the scene's next frame: moved by the pan.
    scene.render(second ? 1 : 0, p.pixels.data(), kWidth);
    p.sigma = scene.effective_sigma();
    if (c.patch)
        for (int y = kPatchY; y < kPatchY + kPatch; y++)
            for (int x = kPatchX; x < kPatchX + kPatch; x++) {
                uint8_t &v = p.pixels[static_cast<size_t>(y) * kWidth + x];
                const double t = texture(second ? x - kPatchShift : x, y);
                v = static_cast<uint8_t>(std::clamp(std::lround(v + t), 0L, 255L));
            }
    return p;
}

// sqrt(mean squared difference / 2) over every pixel: what the pair would
// read with nothing left out.
double plain(const Picture &a, const Picture &b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
        const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(a.pixels.size()) / 2.0);
}

// Two intra-coded pictures of an inter codec, one after the other: the
// second is read against the first.
vzs_plane_record_t read(const Picture &first, const Picture &second) {
    vzs_settings_t s;
    vzs_settings_init(&s);
    noise_param_t param;
    vzs_settings_to_noise(&s, &param);
    vz::stream::KeyframePairs pairs;
    EXPECT_TRUE(pairs.configure(param));
    vzs_coding_t coding{};
    coding.codec = VZS_CODEC_INTER;
    coding.has_type = 1;
    coding.intra = 1;
    coding.key = 1;
    coding.picture_type = 'I';
    vzs_plane_record_t out{};
    const Picture *pictures[] = {&first, &second};
    for (int i = 0; i < 2; i++) {
        vz::ImagePtr image =
            vz::wrap_plane({pictures[i]->pixels.data(), kWidth, kWidth, kHeight}, nullptr, nullptr);
        coding.decode_order = i;
        coding.has_decode_order = 1;
        EXPECT_TRUE(pairs.frame(image.get(), coding, i, &out));
    }
    return out;
}

TEST(PairReading, ReadsTheNoiseOfOnePair) {
    const std::vector<double> blur = {1, 2, 1}, box = {1, 1, 1};
    const Case cases[] = {
        {"white, sigma 4", 4.0, {}, {}, 0.0, 0.0, false, false, 0.03},
        {"white, sigma 2", 2.0, {}, {}, 0.0, 0.0, false, false, 0.03},
        {"white, sigma 8", 8.0, {}, {}, 0.0, 0.0, false, false, 0.03},
        {"[1 2 1] x and y, sigma 4", 4.0, blur, blur, 0.0, 0.0, false, false, 0.04},
        {"[1 1 1] x, sigma 4", 4.0, box, {}, 0.0, 0.0, false, false, 0.04},
        // Aligned by the pair's own aligner run: a warped reference. Every
        // tile is taken, textured ones too, where the delay's error on the
        // picture stays in the difference: some 3% at sigma 4, 5% for
        // correlated noise at sigma 3.
        {"moved 0.4, 0.25 pixel, sigma 4", 4.0, {}, {}, 0.4, 0.25, false, false, 0.04},
        {"moved 0.4, 0.25 pixel, [1 2 1], sigma 3", 3.0, blur, blur, 0.4, 0.25, false, false, 0.07},
        // Texture that moved in a tenth of the picture: left out.
        {"moved texture, sigma 3", 3.0, {}, {}, 0.0, 0.0, true, false, 0.04},
        {"moved texture, [1 2 1], sigma 3", 3.0, blur, blur, 0.0, 0.0, true, false, 0.05},
        // Another picture: no reading.
        {"cut", 4.0, {}, {}, 0.0, 0.0, false, true, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Picture first = render(c, 11, false), second = render(c, 12, true);
        const double truth =
            std::sqrt((first.sigma * first.sigma + second.sigma * second.sigma) / 2.0);
        if (c.patch) {
            // Without leaving it out, the patch would make the reading.
            EXPECT_GT(plain(first, second), 2.0 * truth);
        }
        const vzs_plane_record_t r = read(first, second);
        if (c.within == 0.0) {
            EXPECT_FALSE(r.has_keyframe) << r.keyframe_sigma;
            continue;
        }
        ASSERT_TRUE(r.has_keyframe);
        EXPECT_EQ(r.keyframe_partner, 0);
        EXPECT_NEAR(r.keyframe_sigma, truth, c.within * truth);
    }
}

} // namespace
