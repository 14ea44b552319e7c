// SPDX-License-Identifier: BSD-2-Clause
/* Single-pixel writes and whole-channel logic and pixel operations. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "image_test_util.h"
#include "imgcore.h"

namespace {

constexpr int32_t kOne = 65536; /* Q16 1.0 */

/* round(v * max / 65536), half up, clamped: computed in double, where it is
 * exact, as an independent reference. */
uint32_t ref_level(int64_t v, uint32_t max) {
    // The product stays below 2^47 and dividing by a power of two loses no bits, so nothing is
    // rounded before floor(). For example, 129 * 255 / 65536 is 0.502 and gives 1, while 128 gives
    // 0.498 and so 0.
    const double r = std::floor(double(v) * max / 65536.0 + 0.5);
    return r < 0 ? 0 : r > max ? max : uint32_t(r);
}

// The expected pixel after one operation. A multiplication scales the pixel and rounds once; the
// other two first round the operand to whole levels and then add or subtract them. Any op other
// than MUL and ADD is treated as a fade.
uint32_t ref_pixop(int32_t op, int32_t v, uint32_t p, uint32_t max) {
    double r;
    if (op == IC_PIXOP_MUL) {
        r = std::floor(double(p) * v / 65536.0 + 0.5);
    } else {
        // The size is rounded first and the sign put back afterwards, so -257 is exactly one level
        // down just as 257 is one up. llabs works in 64 bits, where the magnitude of INT32_MIN
        // fits.
        const double step = double(ref_level(std::llabs(v), max)) * (v < 0 ? -1 : 1);
        r = op == IC_PIXOP_ADD ? p + step : p - step;
    }
    return r < 0 ? 0 : r > max ? max : uint32_t(r);
}

TEST(SetPixel, EveryQ16ValueRoundsLikeTheReference) {
    for (int32_t type : {IC_TYPE_U8, IC_TYPE_U16}) {
        SCOPED_TRACE(type);
        const uint32_t max = type == IC_TYPE_U8 ? 255 : 65535;
        ImagePtr img(ic_image_create(0, 0, 1, type, 1, 1, 0));
        // Runs two steps past both ends of 0..1.0 to cover the clamping as well. One pixel is
        // enough, since each write replaces the last.
        for (int32_t v = -2; v <= kOne + 2; v++) {
            ASSERT_EQ(ic_image_set_pixel_c(img.get(), 0, 0, 0, v), IC_OK);
            ASSERT_EQ(pixel_at(img.get(), 0, 0, 0), ref_level(v, max)) << v;
        }
    }
}

struct LevelCase {
    int32_t type, value;
    uint32_t expect;
};

TEST(SetPixel, KnownValues) {
    // With 8 bits, 128 and 129 lie on either side of half a level (0.498 and 0.502). With 16 bits,
    // 32768 comes to 32767.5 and rounds up to 32768.
    const LevelCase cases[] = {
        {IC_TYPE_U8, kOne, 255},
        {IC_TYPE_U8, 0, 0},
        {IC_TYPE_U8, 257, 1},
        {IC_TYPE_U8, 128, 0},
        {IC_TYPE_U8, 129, 1},
        {IC_TYPE_U8, 32768, 128}, /* 127.5 rounds up */
        {IC_TYPE_U8, INT32_MAX, 255},
        {IC_TYPE_U8, INT32_MIN, 0},
        {IC_TYPE_U8, -1, 0},
        {IC_TYPE_U16, kOne, 65535},
        {IC_TYPE_U16, 1, 1},
        {IC_TYPE_U16, 32768, 32768},
        {IC_TYPE_U16, INT32_MAX, 65535},
        {IC_TYPE_U16, -kOne, 0},
    };
    for (const LevelCase &t : cases) {
        SCOPED_TRACE(t.value);
        ImagePtr img(ic_image_create(0, 0, 1, t.type, 2, 2, 0));
        ASSERT_EQ(ic_image_set_pixel_c(img.get(), 0, 1, 1, t.value), IC_OK);
        EXPECT_EQ(pixel_at(img.get(), 0, 1, 1), t.expect);
        EXPECT_EQ(pixel_at(img.get(), 0, 0, 1), 0u) << "neighbour";
    }
}

TEST(SetPixel, OutsideTheImageIsIgnored) {
    const int32_t w = 5, h = 3;
    // Points one step beyond each edge, beyond the corner, and at the extremes of the type, where
    // computing an offset before the range check could overflow.
    const int32_t points[][2] = {
        {-1, 0}, {0, -1}, {w, 0}, {0, h}, {w, h}, {INT32_MIN, 0}, {0, INT32_MAX}, {-1, -1},
    };
    for (int32_t type : {IC_TYPE_U8, IC_TYPE_U16}) {
        ImagePtr img(ic_image_create(0, 0, 3, type, w, h, 0));
        for (const auto &pt : points) {
            SCOPED_TRACE(::testing::Message() << pt[0] << "," << pt[1]);
            EXPECT_EQ(ic_image_set_pixel_c(img.get(), 0, pt[0], pt[1], kOne), IC_EINVAL);
        }
        // The image is created zeroed, so any byte set by a refused write shows up in either of
        // its two channels.
        for (int32_t c = 0; c < 2; c++) {
            const std::vector<uint8_t> bytes = channel_bytes(img.get(), c);
            EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0));
        }
        /* The corners inside are written, and only in the channel asked. */
        EXPECT_EQ(ic_image_set_pixel_c(img.get(), 1, w - 1, h - 1, kOne), IC_OK);
        EXPECT_EQ(ic_image_set_pixel_c(img.get(), 1, 0, 0, kOne), IC_OK);
        EXPECT_EQ(pixel_at(img.get(), 1, w - 1, h - 1), pixel_at(img.get(), 1, 0, 0));
        EXPECT_NE(pixel_at(img.get(), 1, 0, 0), 0u);
        EXPECT_EQ(pixel_at(img.get(), 0, w - 1, h - 1), 0u);
    }
    // In an image without pixels even 0,0 is outside.
    ImagePtr empty(ic_image_create(0, 0, 1, IC_TYPE_U8, 0, 0, 0));
    EXPECT_EQ(ic_image_set_pixel_c(empty.get(), 0, 0, 0, kOne), IC_EINVAL);
}

TEST(Logic, Operations) {
    for (int32_t type : {IC_TYPE_U8, IC_TYPE_U16}) {
        SCOPED_TRACE(type);
        const uint32_t max = type == IC_TYPE_U8 ? 255 : 65535;
        const int32_t w = 19, h = 3;
        ImagePtr img(ic_image_create(0, 0, 1, type, w, h, 0));
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                ic_image_set_pixel_c(img.get(), 0, x, y, (x * 3449 + y * 13) % kOne);
        // The stored levels are read back because set_pixel rounds; the inversion is compared with
        // what the image really held.
        std::vector<uint32_t> before;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) before.push_back(pixel_at(img.get(), 0, x, y));

        ASSERT_EQ(ic_logic_single(img.get(), 0, IC_LOGIC_NOT), IC_OK);
        for (int32_t y = 0, i = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++, i++)
                ASSERT_EQ(pixel_at(img.get(), 0, x, y), max - before[size_t(i)]);

        ASSERT_EQ(ic_logic_single(img.get(), 0, IC_LOGIC_SET), IC_OK);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) ASSERT_EQ(pixel_at(img.get(), 0, x, y), max);

        // Follows the fill with full scale, so a pixel that is skipped would keep its maximum and
        // be found.
        ASSERT_EQ(ic_logic_single(img.get(), 0, IC_LOGIC_CLEAR), IC_OK);
        const std::vector<uint8_t> bytes = channel_bytes(img.get(), 0);
        EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0));

        // Each set of operations has its own codes: a pixel operation passed here is refused, like
        // the codes next to the valid range.
        for (int32_t op : {0, IC_LOGIC_CLEAR - 1, IC_LOGIC_NOT + 1, IC_PIXOP_ADD})
            EXPECT_EQ(ic_logic_single(img.get(), 0, op), IC_EINVAL);
    }
}

// The operand is a Q16 value, while in and out are pixel levels of the given type.
struct PixopCase {
    int32_t type, op, operand;
    uint32_t in, out;
};

TEST(Pixop, KnownValues) {
    // For a fade by 1748 the step is 1748 * 255 / 65536 = 6.8, rounded to 7: 255 becomes 248 and 3
    // stops at 0. A negative fade brightens, and results are clamped at both ends.
    const PixopCase cases[] = {
        {IC_TYPE_U8, IC_PIXOP_FADE, 257, 200, 199},  /* one level */
        {IC_TYPE_U8, IC_PIXOP_FADE, 1748, 255, 248}, /* 6.8 levels round to 7 */
        {IC_TYPE_U8, IC_PIXOP_FADE, 1748, 3, 0},
        {IC_TYPE_U8, IC_PIXOP_FADE, kOne, 255, 0},
        {IC_TYPE_U8, IC_PIXOP_FADE, 128, 10, 10}, /* below half a level */
        {IC_TYPE_U8, IC_PIXOP_FADE, -257, 10, 11},
        {IC_TYPE_U8, IC_PIXOP_FADE, INT32_MIN, 10, 255},
        {IC_TYPE_U8, IC_PIXOP_ADD, 257, 255, 255},
        {IC_TYPE_U8, IC_PIXOP_ADD, 32768, 100, 228},
        {IC_TYPE_U8, IC_PIXOP_ADD, -257, 0, 0},
        {IC_TYPE_U8, IC_PIXOP_ADD, INT32_MAX, 1, 255},
        {IC_TYPE_U8, IC_PIXOP_MUL, 32768, 201, 101}, /* 100.5 rounds up */
        {IC_TYPE_U8, IC_PIXOP_MUL, kOne, 77, 77},
        {IC_TYPE_U8, IC_PIXOP_MUL, 2 * kOne, 200, 255},
        {IC_TYPE_U8, IC_PIXOP_MUL, 0, 200, 0},
        {IC_TYPE_U8, IC_PIXOP_MUL, -5, 200, 0},
        {IC_TYPE_U8, IC_PIXOP_MUL, INT32_MAX, 255, 255},
        {IC_TYPE_U16, IC_PIXOP_FADE, 257, 1000, 743},
        {IC_TYPE_U16, IC_PIXOP_ADD, kOne, 1, 65535},
        {IC_TYPE_U16, IC_PIXOP_MUL, 32768, 65535, 32768},
        {IC_TYPE_U16, IC_PIXOP_MUL, INT32_MAX, 65535, 65535},
    };
    for (const PixopCase &t : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "op " << t.op << " operand " << t.operand << " in " << t.in);
        const uint32_t max = t.type == IC_TYPE_U8 ? 255 : 65535;
        ImagePtr img(ic_image_create(0, 0, 1, t.type, 3, 2, 0));
        /* The input pixel as a Q16 value that set_pixel maps back onto it. */
        const int32_t q = int32_t((int64_t{t.in} * kOne + max / 2) / max);
        ASSERT_EQ(ic_image_set_pixel_c(img.get(), 0, 2, 1, q), IC_OK);
        // Makes sure that the conversion hit the wanted level, so a mismatch further down is the
        // operation's own.
        ASSERT_EQ(pixel_at(img.get(), 0, 2, 1), t.in);
        ASSERT_EQ(ic_pixop_single(img.get(), 0, t.op, &t.operand), IC_OK);
        EXPECT_EQ(pixel_at(img.get(), 0, 2, 1), t.out);
        // This pixel was never set, so it shows that the operation covers the whole channel:
        // adding 32768 has to turn its 0 into 128.
        EXPECT_EQ(pixel_at(img.get(), 0, 0, 0), ref_pixop(t.op, t.operand, 0, max));
    }
}

TEST(Pixop, EveryEightBitValueMatchesTheReference) {
    // Includes the two operands around half a level, 128 and 129, those around 1.0, and negative
    // ones that push results below 0.
    const int32_t operands[] = {-kOne - 1, -40000, -257,  0,     1,    128,      129,     257,
                                1748,      6991,   32768, 65535, kOne, kOne + 1, 3 * kOne};
    ImagePtr img(ic_image_create(0, 0, 1, IC_TYPE_U8, 256, 1, 0));
    for (int32_t op : {IC_PIXOP_ADD, IC_PIXOP_FADE, IC_PIXOP_MUL}) {
        for (int32_t v : operands) {
            SCOPED_TRACE(::testing::Message() << "op " << op << " operand " << v);
            // The row is refilled for every pair of operation and operand, since the previous one
            // changed it in place. Pixel i holds the value i, and with a single row the stride is
            // not needed.
            uint8_t *p = ic_image_write_pixels_c(img.get(), 0, nullptr);
            for (int32_t i = 0; i < 256; i++) p[i] = uint8_t(i);
            ASSERT_EQ(ic_pixop_single(img.get(), 0, op, &v), IC_OK);
            for (uint32_t i = 0; i < 256; i++)
                ASSERT_EQ(pixel_at(img.get(), 0, int32_t(i), 0), ref_pixop(op, v, i, 255)) << i;
        }
    }
}

TEST(Pixop, InvalidArgumentsChangeNothing) {
    ImagePtr img = make_pattern_u8(4, 4);
    const std::vector<uint8_t> before = channel_bytes(img.get(), 0);
    const int32_t v = kOne;
    EXPECT_EQ(ic_pixop_single(img.get(), 0, IC_PIXOP_ADD, nullptr), IC_EINVAL);
    // Tries the codes next to the valid range and a logic operation, which is not a pixel
    // operation.
    for (int32_t op : {0, IC_PIXOP_ADD - 1, IC_PIXOP_MUL + 1, IC_LOGIC_SET})
        EXPECT_EQ(ic_pixop_single(img.get(), 0, op, &v), IC_EINVAL);
    // The pattern image has no channel 1.
    EXPECT_EQ(ic_pixop_single(img.get(), 1, IC_PIXOP_ADD, &v), IC_EINVAL);
    EXPECT_EQ(channel_bytes(img.get(), 0), before);
}

TEST(Pixop, EmptyImage) {
    ImagePtr img(ic_image_create(0, 0, 1, IC_TYPE_U8, 0, 5, 0));
    const int32_t v = kOne;
    // With no pixels there is nothing to do, and that counts as success, whereas set_pixel on an
    // empty image is refused.
    EXPECT_EQ(ic_pixop_single(img.get(), 0, IC_PIXOP_FADE, &v), IC_OK);
    EXPECT_EQ(ic_logic_single(img.get(), 0, IC_LOGIC_NOT), IC_OK);
}

/* How an estimator keeps its block map: cleared at creation, faded by a
 * small step each frame, marked at full scale where it looked. */
TEST(Pixop, FadingMarks) {
    const int32_t cols = 160, rows = 120;
    ImagePtr img(ic_image_create(0, 0, 7, IC_TYPE_U8, cols, rows, 0));
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(ic_logic_single(img.get(), 0, IC_LOGIC_CLEAR), IC_OK);
    // The map has 160 * 120 = 19200 blocks, and 512 / 19200 * 65536 is 1747.6, rounded to 1748.
    const int32_t v = 1748; /* 512 of 19200 blocks per frame, in Q16 */
    // The first fade meets an all-zero map, where the clamp has to keep it at 0 instead of
    // wrapping round to bright values.
    ASSERT_EQ(ic_pixop_single(img.get(), 0, IC_PIXOP_FADE, &v), IC_OK);
    ASSERT_EQ(ic_image_set_pixel_c(img.get(), 0, 10, 3, kOne), IC_OK);
    EXPECT_EQ(pixel_at(img.get(), 0, 10, 3), 255u);
    // Fading comes before marking, so new marks stay at 255 while the older one drops to 255 - 7 =
    // 248. At 7 levels a frame a mark is gone after 37 fades.
    ASSERT_EQ(ic_pixop_single(img.get(), 0, IC_PIXOP_FADE, &v), IC_OK);
    ASSERT_EQ(ic_image_set_pixel_c(img.get(), 0, 11, 3, kOne), IC_OK);
    EXPECT_EQ(pixel_at(img.get(), 0, 10, 3), 255u - ref_level(v, 255));
    EXPECT_EQ(pixel_at(img.get(), 0, 11, 3), 255u);
    EXPECT_EQ(pixel_at(img.get(), 0, 12, 3), 0u);
    EXPECT_EQ(pixel_at(img.get(), 1, 10, 3), 0u) << "other channels untouched";
}

} // namespace
