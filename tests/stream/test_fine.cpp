// SPDX-License-Identifier: BSD-2-Clause
// The fine reading: within its accuracy on scenes where it is strong, null
// while it has not settled and where it cannot exist, and in the summary.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth/scene.h"
#include "vzimage.hpp"
#include "vzstream.h"

namespace {

using vz::synth::Motion;
using StreamPtr = std::unique_ptr<vzs_stream_t, void (*)(vzs_stream_t *)>;

StreamPtr stream(bool align) {
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[VZS_ALIGN] = align;
    char msg[VZS_MESSAGE_MAX] = "";
    StreamPtr st(vzs_stream_create(&s, nullptr, nullptr, msg), vzs_stream_delete);
    EXPECT_TRUE(st) << msg;
    return st;
}

// Every record of `frames` frames of the scene, and the scene's effective
// sigma (its noise with the rounding to whole levels).
std::vector<vzs_record_t> run(const vz::synth::SceneConfig &config, int frames, bool align,
                              double *truth) {
    srandom(1);
    StreamPtr st = stream(align);
    vz::synth::Scene scene(config);
    const size_t bytes = static_cast<size_t>(config.width) * static_cast<size_t>(config.height);
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};
    std::vector<vzs_record_t> records(static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) {
        uint8_t *pixels = buffers[i % 2].data();
        scene.render(i, pixels, config.width);
        vz::ImagePtr image =
            vz::wrap_plane({pixels, config.width, config.width, config.height}, nullptr, nullptr);
        const vzs_frame_t f = {i, 0, 0.0, "gray", 1, {0, 0, 0}, {image.get(), nullptr, nullptr}, {}};
        vzs_stream_feed(st.get(), &f, &records[static_cast<size_t>(i)]);
    }
    *truth = scene.effective_sigma();
    return records;
}

// The fine reading at the last of frames of a 640 x 480 scene, aligned,
// over the noise the frames hold: the ratio a case's tolerance bounds (NaN,
// and a failure, when the reading has not settled).
double fine_over_truth(vz::synth::SceneConfig config, int frames) {
    config.width = 640;
    config.height = 480;
    config.seed = 31;
    double truth = 0.0;
    const std::vector<vzs_record_t> records = run(config, frames, true, &truth);
    const vzs_plane_record_t &p = records.back().planes[0];
    EXPECT_TRUE(p.has_fine);
    return p.has_fine ? p.sigma_fine / truth : NAN;
}

// Cells of the accuracy table where the reading is strong: still, ramp,
// panned by whole pixels and by a fraction with alignment, correlated noise
// (its sigma per pixel), each within the goal of its kind.
TEST(Fine, ReadsTheNoisePerPixel) {
    struct Case {
        const char *name;
        vz::synth::Content content;
        Motion motion;
        double pan_x, sigma;
        std::vector<double> kernel;
        double tolerance;
    } cases[] = {
        {"photo still, sigma 2", vz::synth::Content::photo, Motion::none, 0.0, 2.0, {}, 0.01},
        {"photo still, sigma 12", vz::synth::Content::photo, Motion::none, 0.0, 12.0, {}, 0.01},
        {"ramp, sigma 4", vz::synth::Content::panels, Motion::ramp, 0.0, 4.0, {}, 0.01},
        {"pan, sigma 1", vz::synth::Content::panels, Motion::pan, 0.0, 1.0, {}, 0.01},
        {"sub-pixel pan, sigma 1", vz::synth::Content::photo, Motion::none, -0.3, 1.0, {}, 0.03},
        {"blur 121, sigma 4", vz::synth::Content::panels, Motion::none, 0.0, 4.0, {1, 2, 1}, 0.03},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vz::synth::SceneConfig config;
        config.content = c.content;
        config.motion = c.motion;
        config.camera.pan_x = c.pan_x;
        config.sigma = c.sigma;
        config.kernel_x = config.kernel_y = c.kernel;
        EXPECT_NEAR(fine_over_truth(config, 24), 1.0, c.tolerance);
    }
}

// Over a reference the aligner warped by a zoom or a rotation, the
// re-rounding of each tile follows the field's slopes as well as its shift:
// at sigma 1 it is some 4% of the difference's variance, 2% of sigma when
// it is left in. Each case within 1.5% and the cases within 1% on average.
TEST(Fine, WarpedByZoomAndRotation) {
    struct Case {
        const char *name;
        vz::synth::Camera camera;
    } cases[] = {
        {"zoom in 0.3%", {0.0, 0.0, 0.0, 0.003, 0.0}},
        {"zoom in 0.5%", {0.0, 0.0, 0.0, 0.005, 0.0}},
        {"zoom out 0.15%", {0.0, 0.0, 0.0, -0.0015, 0.0}},
        {"rotate -0.06deg", {0.0, 0.0, 0.0, 0.0, -0.06}},
    };
    double sum = 0.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vz::synth::SceneConfig config;
        config.content = vz::synth::Content::photo;
        config.camera = c.camera;
        config.sigma = 1.0;
        const double ratio = fine_over_truth(config, 24);
        EXPECT_NEAR(ratio, 1.0, 0.015);
        sum += std::abs(ratio - 1.0);
    }
    EXPECT_LT(sum / std::size(cases), 0.01);
}

// At high sigma the noise hides texture from a tile's activity: the tiles
// are chosen by their block sums too, the ratio test's median comes from
// the tiles chosen, and the moving object's brightness band, which stands
// out of the other bands' line, is left out. Each case within its
// tolerance (the goal of its kind or less), and the sub-pixel motions,
// whose interpolated reference errs on texture, within 0.45% on average.
TEST(Fine, HighSigmaKeepsToFlatPicture) {
    struct Case {
        const char *name;
        vz::synth::Content content;
        Motion motion;
        vz::synth::Camera camera;
        std::vector<double> kernel;
        double sigma, tolerance;
        bool sub_pixel;
    } cases[] = {
        {"moving object, sigma 20", vz::synth::Content::panels, Motion::object, {}, {}, 20.0, 0.01,
         false},
        {"blur 121, sigma 8", vz::synth::Content::panels, Motion::none, {}, {1, 2, 1}, 8.0, 0.006,
         false},
        {"sub-pixel pan up, sigma 12", vz::synth::Content::photo, Motion::none,
         {0.2, -1.35, 0.0, 0.0, 0.0}, {}, 12.0, 0.01, true},
        {"sub-pixel pan diagonal, sigma 12", vz::synth::Content::photo, Motion::none,
         {0.45, -0.4, 0.0, 0.0, 0.0}, {}, 12.0, 0.01, true},
        {"shake, sigma 12", vz::synth::Content::photo, Motion::none, {0.0, 0.0, 1.2, 0.0, 0.0},
         {}, 12.0, 0.01, true},
    };
    double sub_pixel = 0.0;
    int sub_pixel_cases = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vz::synth::SceneConfig config;
        config.content = c.content;
        config.motion = c.motion;
        config.camera = c.camera;
        config.kernel_x = config.kernel_y = c.kernel;
        config.sigma = c.sigma;
        const double ratio = fine_over_truth(config, 40);
        EXPECT_NEAR(ratio, 1.0, c.tolerance);
        if (c.sub_pixel) {
            sub_pixel += std::abs(ratio - 1.0);
            sub_pixel_cases++;
        }
    }
    EXPECT_LT(sub_pixel / sub_pixel_cases, 0.0045);
}

// From sigma 8 on the aligner finds no field in a zoom, and the pairs hold
// the zoom itself: where the noise hides a tile's texture from s, the
// flattest tiles still show some of it moved in d. Their squares grow with
// their texture, and the reading takes them back to the texture of noise
// alone. Each case within 0.5%, and within 0.3% on average; the flattest
// tiles as they are read 0.2-0.7% high here, 0.4% on average.
TEST(Fine, UnfollowedZoomTakenBackToNoise) {
    struct Case {
        const char *name;
        double zoom, sigma;
    } cases[] = {
        {"zoom in 0.5%, sigma 8", 0.005, 8.0},
        {"zoom in 0.5%, sigma 12", 0.005, 12.0},
        {"zoom in 0.3%, sigma 8", 0.003, 8.0},
        {"zoom out 0.15%, sigma 8", -0.0015, 8.0},
    };
    double sum = 0.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vz::synth::SceneConfig config;
        config.content = vz::synth::Content::photo;
        config.camera.zoom = c.zoom;
        config.sigma = c.sigma;
        const double ratio = fine_over_truth(config, 40);
        EXPECT_NEAR(ratio, 1.0, 0.005);
        sum += std::abs(ratio - 1.0);
    }
    EXPECT_LT(sum / std::size(cases), 0.003);
}

// Null until count pairs were gathered (the first frame has no pair), and
// for a plane that holds no whole tile.
TEST(Fine, NullUntilSettledAndWithoutTiles) {
    vz::synth::SceneConfig config;
    config.width = 160;
    config.height = 120;
    config.sigma = 3.0;
    double truth = 0.0;
    const std::vector<vzs_record_t> records = run(config, 12, false, &truth);
    for (size_t i = 0; i < records.size(); i++) {
        SCOPED_TRACE(i);
        // Eight pairs from frame 1 on: settled at frame 8.
        EXPECT_EQ(records[i].planes[0].has_fine != 0, i >= 8);
        const vzs_value_t v = vzs_field_value(&records[i], 0, VZS_FIELD_SIGMA_FINE);
        EXPECT_EQ(v.valid, records[i].planes[0].has_fine);
    }
    EXPECT_NEAR(records.back().planes[0].sigma_fine / truth, 1.0, 0.05);

    // 12 x 12 pixels hold blocks (the estimator measures) but no 16 x 16 tile.
    config.width = 12;
    config.height = 12;
    const std::vector<vzs_record_t> small = run(config, 12, false, &truth);
    EXPECT_TRUE(small.back().planes[0].has_estimate);
    for (const vzs_record_t &r : small) EXPECT_FALSE(r.planes[0].has_fine);
}

// The record's estimate does not depend on the fine reading: the same frames
// through the library alone give the same level, frame by frame.
TEST(Fine, LeavesTheEstimatorAlone) {
    vz::synth::SceneConfig config;
    config.width = 160;
    config.height = 120;
    config.sigma = 2.0;
    config.motion = Motion::object;
    double truth = 0.0;
    const std::vector<vzs_record_t> records = run(config, 10, false, &truth);
    srandom(1);
    vz::synth::Scene scene(config);
    noise_t *noise = noise_create(0, nullptr);
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(160 * 120),
                                       std::vector<uint8_t>(160 * 120)};
    for (size_t i = 0; i < records.size(); i++) {
        uint8_t *pixels = buffers[i % 2].data();
        scene.render(static_cast<int>(i), pixels, 160);
        vz::ImagePtr image = vz::wrap_plane({pixels, 160, 160, 120}, nullptr, nullptr);
        EXPECT_EQ(noise_estimate(noise, image.get(), nullptr, 8), records[i].planes[0].level) << i;
    }
    noise_delete(noise);
}

// The summary's fine statistics: over the measured records with a reading,
// and null for a plane that never had one.
TEST(Fine, Summary) {
    vzs_summary_t *summary = vzs_summary_create();
    ASSERT_NE(summary, nullptr);
    const double fine[] = {0.0, 2.0, 3.0, 2.5, 9.0};
    for (int i = 0; i < 5; i++) {
        vzs_record_t r{};
        r.frame = i;
        r.n_planes = 2;
        r.planes[0].plane = 0;
        r.planes[0].state = i == 4 ? VZS_FAILED : VZS_MEASURED;
        r.planes[0].has_fine = i > 0;
        r.planes[0].sigma_fine = fine[i];
        r.planes[1].plane = 1;
        r.planes[1].state = VZS_MEASURED;
        ASSERT_TRUE(vzs_summary_add(summary, &r));
    }
    vzs_plane_summary_t y, u;
    ASSERT_TRUE(vzs_summary_plane(summary, 0, &y));
    ASSERT_TRUE(vzs_summary_plane(summary, 1, &u));
    // 2, 2.5, 3: the failed record's 9 is left out.
    EXPECT_EQ(y.fine_frames, 3);
    ASSERT_TRUE(y.has_fine);
    EXPECT_DOUBLE_EQ(y.fine_median, 2.5);
    EXPECT_DOUBLE_EQ(y.fine_p5, 2.05);
    EXPECT_DOUBLE_EQ(y.fine_p95, 2.95);
    EXPECT_FALSE(u.has_fine);
    vzs_summary_info_t info{};
    info.file = "a.mkv";
    char buf[8192];
    vzs_summary_json(summary, &info, nullptr, nullptr, buf, sizeof buf);
    const std::string json = buf;
    EXPECT_NE(json.find("\"fine\":{\"median\":2.5000,\"p5\":2.0500,\"p95\":2.9500}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"fine\":null"), std::string::npos) << json;
    vzs_summary_delete(summary);
}

} // namespace
