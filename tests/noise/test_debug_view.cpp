// SPDX-License-Identifier: BSD-2-Clause
// The debug view on the real image library: what the image shows, and that
// it never changes the estimate.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "estimator.h"
#include "support.h"

namespace {

using vz::test::Estimator;
using vz::test::Image;

std::vector<int32_t> levels_of(const vz::test::Clip &clip, bool debug, noise_t **keep = nullptr) {
    ic_watch_debug = debug ? 1 : 0;
    srandom(1);
    noise_t *noise = noise_create(0, nullptr);
    std::vector<int32_t> levels;
    for (const auto &pixels : clip.frames) {
        Image frame = vz::test::make_image(clip.width, clip.height, pixels);
        levels.push_back(noise_estimate(noise, frame.get(), nullptr, 4));
    }
    ic_watch_debug = 0;
    if (keep)
        *keep = noise;
    else
        noise_delete(noise);
    return levels;
}

TEST(DebugView, NeverChangesTheEstimate) {
    const vz::test::Clip clip =
        vz::test::read_y4m(vz::test::data_path("golden/textured-97x61-s6.y4m"));
    noise_t *watched = nullptr;
    const std::vector<int32_t> with = levels_of(clip, true, &watched);
    const std::vector<int32_t> without = levels_of(clip, false);
    EXPECT_EQ(with, without);

    // The image has a pixel per block, and recent marks are bright.
    Estimator noise(watched);
    ASSERT_NE(noise->debug.update, nullptr);
    EXPECT_EQ(ic_image_get_width(noise->debug.update), 97 / 4);
    EXPECT_EQ(ic_image_get_height(noise->debug.update), 61 / 4);
    EXPECT_EQ(ic_image_get_type_c(noise->debug.update, 0), IC_TYPE_U8);
    int32_t stride = 0;
    const uint8_t *p = ic_image_read_pixels_c(noise->debug.update, 0, &stride);
    int bright = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 24; ++x) bright += p[y * stride + x] >= 200;
    EXPECT_GT(bright, 0);
    // The watch shows the image the member holds now.
    ic_watch_entry_t entry;
    ASSERT_EQ(ic_watch_find("noise->debug.update", noise.get(), &entry), IC_OK);
    EXPECT_EQ(*static_cast<ic_image_t **>(entry.address), noise->debug.update);
}

} // namespace
