// SPDX-License-Identifier: BSD-2-Clause
// Threshold tables for logarithmically coded pixels, and their application.
#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using vz::test::Image;

// The codes of the 8-bit range, 255.0 in Q16: the offset must stay below it.
constexpr int32_t kCodeRange = QM_FULL_SCALE * QM_ONE(QM_Q16);

// One row of the table test. The level is a Q24 fraction, so 167772 is about 0.01; factor and
// offset are Q16. Just the values listed in entries are checked, so a row can pin a few points of
// the curve.
struct TableCase {
    const char *name;
    int32_t level, factor, offset;
    std::map<int, int> entries; // value -> expected threshold
};
VZ_CASE_PRINTS(TableCase, name)

std::vector<uint8_t> table(int32_t level, int32_t factor, int32_t offset) {
    // The call rewrites this image's pixels too, but the image is dropped here; it serves because
    // without an image the table is not filled.
    Image image = vz::test::make_flat(4, 4, 0);
    // The filler 0xAA makes an entry that was not written show up as 170 instead of a plausible 0.
    std::vector<uint8_t> lut(256, 0xAA);
    noise_compute_log_thresholds(image.get(), level, factor, offset, lut.data());
    return lut;
}

class Thresholds : public ::testing::TestWithParam<TableCase> {};

TEST_P(Thresholds, Entries) {
    const TableCase &c = GetParam();
    const std::vector<uint8_t> lut = table(c.level, c.factor, c.offset);
    for (const auto &[value, expect] : c.entries)
        EXPECT_EQ(lut[static_cast<size_t>(value)], expect) << value;
}

// Builds entries for 0 up to and including last, so clamped_to(15, 255) covers 16 values.
std::map<int, int> clamped_to(int last, int value) {
    std::map<int, int> m;
    for (int i = 0; i <= last; ++i) m[i] = value;
    return m;
}

// Map insertion keeps the entry already present, so where both maps have a key, a wins.
std::map<int, int> merged(std::map<int, int> a, const std::map<int, int> &b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The factor is applied before rounding: at value 16 a factor of 1 gives 83, yet a factor of 3
// gives 248 and not 249. Results above 255 are clamped, which is why the low values of the steeper
// rows all read 255.
INSTANTIATE_TEST_SUITE_P(
    Table, Thresholds,
    ::testing::Values(TableCase{"one_percent",
                                167772,
                                QM_ONE(QM_Q16),
                                0,
                                {{0, 117}, {16, 83}, {128, 7}, {254, 0}, {255, 0}}},
                      TableCase{"three_times", 167772, 3 * QM_ONE(QM_Q16), 0,
                                merged(clamped_to(15, 255), {{16, 248}, {128, 22}, {255, 1}})},
                      TableCase{"stretched",
                                335544,
                                QM_ONE(QM_Q16),
                                128 * QM_ONE(QM_Q16),
                                {{0, 29}, {128, 7}, {255, 2}}},
                      TableCase{"full_scale", QM_ONE(QM_Q24), QM_ONE(QM_Q16), 0,
                                merged(clamped_to(176, 255), {{177, 251}, {192, 180}, {255, 46}})},
                      TableCase{"zero_level", 0, QM_ONE(QM_Q16), 0, merged(clamped_to(255, 0), {})},
                      TableCase{"zero_factor", 167772, 0, 0, merged(clamped_to(255, 0), {})}),
    vz::test::case_name);

TEST(Thresholds, TableIsAppliedToEveryPixel) {
    std::vector<uint8_t> pixels(61 * 7);
    // The step 37 is odd, so any 256 pixels in a row take every 8-bit value once; the 427 pixels
    // here therefore look up every table entry.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    Image image = vz::test::make_image(61, 7, pixels);
    // The copy must be taken before the thresholds are applied, as it is the witness that they do
    // not reach other images.
    Image copy(ic_image_copy(image.get(), IC_LOD_SOURCE, 0));
    std::vector<uint8_t> lut(256);
    noise_compute_log_thresholds(image.get(), 167772, 196608, 0, lut.data());
    int32_t stride = 0;
    const uint8_t *p = ic_image_read_pixels_c(image.get(), 0, &stride);
    // The image has been overwritten by now, so the index into the table comes from the pixels
    // vector. Rows are stepped by stride, which may exceed the width of 61.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 61; ++x)
            ASSERT_EQ(p[y * stride + x], lut[pixels[static_cast<size_t>(y * 61 + x)]])
                << x << "," << y;
    // A copy made before keeps the old pixels.
    const uint8_t *q = ic_image_read_pixels_c(copy.get(), 0, &stride);
    EXPECT_EQ(q[1], pixels[1]);
}

TEST(Thresholds, NothingHappensWithoutAnImageOrAValidOffset) {
    std::vector<uint8_t> lut(256, 0xAA);
    noise_compute_log_thresholds(nullptr, 167772, QM_ONE(QM_Q16), 0, lut.data());
    EXPECT_EQ(lut, std::vector<uint8_t>(256, 0xAA));
    // 255.0 divides by zero, and codes outside 0..255 leave the slope table.
    for (int32_t offset : {kCodeRange, kCodeRange + 1, INT32_MAX, -1, INT32_MIN}) {
        Image image = vz::test::make_flat(8, 2, 77);
        // The same table goes through every round, so a write in any of them also fails the rounds
        // after it.
        noise_compute_log_thresholds(image.get(), 167772, QM_ONE(QM_Q16), offset, lut.data());
        EXPECT_EQ(lut, std::vector<uint8_t>(256, 0xAA)) << offset;
        int32_t stride = 0;
        EXPECT_EQ(ic_image_read_pixels_c(image.get(), 0, &stride)[3], 77);
    }
    // The largest valid offset works.
    noise_compute_log_thresholds(vz::test::make_flat(8, 2, 77).get(), 167772, QM_ONE(QM_Q16),
                                 kCodeRange - 1, lut.data());
    EXPECT_NE(lut, std::vector<uint8_t>(256, 0xAA));
}

} // namespace
