// SPDX-License-Identifier: BSD-2-Clause
// pxo_sum_u8, pxo_sum_sq_u8, pxo_sub_half_u8 and pxo_lut_u8 against plain
// per-pixel loops, plus edge cases of the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/pxops/pxops_test_util.h"
#include "pxops.h"

namespace {

using pxotest::Plane;
using pxotest::Rng;
using pxotest::Shape;

// Compares the four pixel operations with plain loops on random rectangles, then fixes their edge
// behaviour with chosen values. In the random tests a shape is drawn, a Plane is built from it and
// filled, and the library result is checked against a loop. For operations that write, the
// expected block starts as a copy of the input and is compared whole, so stray writes between rows
// show up too. The last tests cover empty rectangles, null pointers and written rows that overlap.
constexpr int kRandomCases = 600;
constexpr int32_t kMaxW = 70;
constexpr int32_t kMaxH = 12;

// The random shapes hold at most 70 x 12 pixels, so the sum stays within 255 x 840 = 214200 and
// the 32-bit wrap tested further down does not come into play.
int64_t loop_sum(Plane &p) {
    int64_t s = 0;
    for (int32_t y = 0; y < p.height(); y++)
        for (int32_t x = 0; x < p.width(); x++) s += p.at(x, y);
    return s;
}

uint64_t loop_sum_sq(Plane &p) {
    uint64_t s = 0;
    for (int32_t y = 0; y < p.height(); y++)
        for (int32_t x = 0; x < p.width(); x++) s += static_cast<uint64_t>(p.at(x, y)) * p.at(x, y);
    return s;
}

// 128 + floor((ref - cur) / 2), the division written out.
uint8_t half_diff(int ref, int cur) {
    const int d = ref - cur;
    int q = d / 2; // truncates towards zero
    // Moves truncation to floor for odd negative differences: -3 / 2 is -1, which becomes -2 and
    // yields 126. The result stays in a byte, since -255 gives -128 and so 0, while 255 gives 127
    // and so 255.
    if (d < 0 && d % 2 != 0) q -= 1;
    return static_cast<uint8_t>(128 + q);
}

Plane make(const Shape &s) {
    return Plane(s.w, s.h, s.stride, s.flush_end);
}

TEST(PxoSum, MatchesPixelLoop) {
    Rng rng(1);
    for (int i = 0; i < kRandomCases; i++) {
        const Shape s = pxotest::random_shape(rng, kMaxW, kMaxH, true);
        Plane p = make(s);
        rng.fill(p);
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " stride " << s.stride);
        ASSERT_EQ(pxo_sum_u8(p.origin(), s.stride, s.w, s.h), loop_sum(p));
        // Nonzero start values reveal a version that adds to out instead of setting it.
        uint64_t out[2] = {1, 1};
        ASSERT_EQ(pxo_sum_sq_u8(p.origin(), s.stride, s.w, s.h, out), PXO_OK);
        EXPECT_EQ(out[0], static_cast<uint64_t>(loop_sum(p)));
        EXPECT_EQ(out[1], loop_sum_sq(p));
    }
}

// One row of white read again and again (stride 0) reaches any total.
TEST(PxoSum, ExactRangeThenLowBits) {
    constexpr int32_t kW = 1024;
    const int32_t heights[] = {1, 8224, 8225, 20000}; // 8224 x 1024 <= 8421504
    std::vector<uint8_t> row(kW, 255);
    for (int32_t h : heights) {
        const int64_t total = int64_t{255} * kW * h;
        const uint32_t low = static_cast<uint32_t>(total);
        // Reads the low 32 bits of the total as a signed number. Height 8224 gives 2147450880,
        // which still fits; 8225 gives 2147712000, which wraps to -2147255296; 20000 gives
        // 5222400000, which passes 2^32 and comes back as 927432704.
        const int64_t expected = low > INT32_MAX ? int64_t{low} - (int64_t{1} << 32) : low;
        EXPECT_EQ(pxo_sum_u8(row.data(), 0, kW, h), expected) << h;
    }
}

TEST(PxoSumSq, Exact64BitsOverLongRows) {
    struct Case {
        int32_t w, h;
    };
    // Rows longer than any lane accumulator may take, sums beyond 2^32.
    const Case cases[] = {{70000, 1}, {70000, 1000}, {131073, 3}, {65536, 2}};
    for (const Case &c : cases) {
        // Stride 0 reads this one row for all c.h rows, so 70000x1000 needs only 70000 bytes.
        std::vector<uint8_t> row(static_cast<size_t>(c.w), 255);
        uint64_t out[2];
        ASSERT_EQ(pxo_sum_sq_u8(row.data(), 0, c.w, c.h, out), PXO_OK);
        const uint64_t n = static_cast<uint64_t>(c.w) * static_cast<uint64_t>(c.h);
        EXPECT_EQ(out[0], n * 255u) << c.w << "x" << c.h;
        // A single row of 70000 white pixels already gives 70000 x 65025 = 4551750000, more than
        // 32 bits can hold.
        EXPECT_EQ(out[1], n * 255u * 255u) << c.w << "x" << c.h;
    }
}

TEST(PxoSubHalf, HalfDifferencesRoundDown) {
    struct Case {
        uint8_t ref, cur, expected;
    };
    // Odd differences show the rounding: 0 - 1 is floor(-0.5) = -1, so 127, while 1 - 0 is
    // floor(0.5) = 0, so 128. The extremes 0 - 255 and 255 - 0 reach 0 and 255 without clamping.
    const Case cases[] = {
        {0, 0, 128},    {255, 255, 128}, {77, 77, 128}, {255, 0, 255}, {0, 255, 0},
        {1, 0, 128},    {0, 1, 127},     {3, 0, 129},   {0, 3, 126},   {100, 50, 153},
        {50, 100, 103}, {254, 0, 255},   {0, 254, 1},
    };
    for (const Case &c : cases) {
        // The operation works in place: dst holds the reference pixel going in and the half
        // difference coming out.
        uint8_t dst = c.ref;
        ASSERT_EQ(pxo_sub_half_u8(&dst, 1, &c.cur, 1, 1, 1), PXO_OK);
        EXPECT_EQ(dst, c.expected) << int{c.ref} << " - " << int{c.cur};
        EXPECT_EQ(half_diff(c.ref, c.cur), c.expected); // the test's own loop
    }
}

TEST(PxoSubHalf, MatchesPixelLoop) {
    Rng rng(2);
    for (int i = 0; i < kRandomCases; i++) {
        const Shape ds = pxotest::random_shape(rng, kMaxW, kMaxH, false);
        Shape ss = pxotest::random_shape(rng, kMaxW, kMaxH, true);
        ss.w = ds.w;
        ss.h = ds.h;
        // The stride was drawn for another width, so it is drawn again to be at least the new one.
        // Its sign is kept, and 0 stays because the source is only read.
        if (ss.stride != 0) ss.stride = (ss.stride < 0 ? -1 : 1) * (ss.w + rng.range(0, 5));
        Plane dst = make(ds), src = make(ss), want = make(ds);
        rng.fill(dst);
        rng.fill(src);
        // want holds the reference pixels first; the loop below then replaces them one by one,
        // reading each before it is overwritten.
        std::copy(dst.block(), dst.block() + dst.block_size(), want.block());
        for (int32_t y = 0; y < ds.h; y++)
            for (int32_t x = 0; x < ds.w; x++)
                want.at(x, y) = half_diff(want.at(x, y), src.at(x, y));
        SCOPED_TRACE(testing::Message()
                     << ds.w << "x" << ds.h << " strides " << ds.stride << ", " << ss.stride);
        ASSERT_EQ(pxo_sub_half_u8(dst.origin(), ds.stride, src.origin(), ss.stride, ds.w, ds.h),
                  PXO_OK);
        ASSERT_EQ(pxotest::snapshot(dst), pxotest::snapshot(want));
    }
}

TEST(PxoLut, MatchesPixelLoop) {
    Rng rng(3);
    for (int i = 0; i < kRandomCases; i++) {
        uint8_t lut[256];
        rng.fill(lut, sizeof lut);
        const Shape s = pxotest::random_shape(rng, kMaxW, kMaxH, false);
        Plane p = make(s), want = make(s);
        rng.fill(p);
        std::copy(p.block(), p.block() + p.block_size(), want.block());
        for (int32_t y = 0; y < s.h; y++)
            for (int32_t x = 0; x < s.w; x++) want.at(x, y) = lut[want.at(x, y)];
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " stride " << s.stride);
        ASSERT_EQ(pxo_lut_u8(p.origin(), s.stride, s.w, s.h, lut), PXO_OK);
        ASSERT_EQ(pxotest::snapshot(p), pxotest::snapshot(want));
    }
}

TEST(PxoLut, EveryEntryReached) {
    uint8_t lut[256], img[256];
    for (int i = 0; i < 256; i++) {
        // No value maps to itself, so a skipped pixel shows, and mapping a pixel twice would bring
        // back its old value and show as well.
        lut[i] = static_cast<uint8_t>(255 - i);
        img[i] = static_cast<uint8_t>(i);
    }
    ASSERT_EQ(pxo_lut_u8(img, 16, 16, 16, lut), PXO_OK);
    for (int i = 0; i < 256; i++) EXPECT_EQ(img[i], 255 - i) << i;
}

// Empty rectangles read and write nothing, whatever the pointers.
TEST(PxoArgs, EmptyRectanglesTouchNothing) {
    struct Case {
        int32_t w, h;
    };
    // Zero and negative sizes both count as empty. INT32_MIN is the hardest of them, as it can't
    // be negated in 32 bits and its square doesn't fit.
    const Case cases[] = {{0, 0}, {0, 5}, {5, 0}, {-1, 3}, {3, -1}, {INT32_MIN, INT32_MIN}};
    uint8_t lut[256] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(pxo_sum_u8(nullptr, 7, c.w, c.h), 0);
        // An empty rectangle still has a result, so these values must be replaced by zeros.
        uint64_t out[2] = {5, 5};
        EXPECT_EQ(pxo_sum_sq_u8(nullptr, 7, c.w, c.h, out), PXO_OK);
        EXPECT_EQ(out[0], 0u);
        EXPECT_EQ(out[1], 0u);
        EXPECT_EQ(pxo_sub_half_u8(nullptr, 7, nullptr, 7, c.w, c.h), PXO_OK);
        EXPECT_EQ(pxo_lut_u8(nullptr, 7, c.w, c.h, nullptr), PXO_OK);
        uint8_t byte = 9;
        // If a pixel were processed, 9 - 9 would store 128 here and the all-zero table would store
        // 0 on the next line, so 9 survives only if neither call writes.
        EXPECT_EQ(pxo_sub_half_u8(&byte, 1, &byte, 1, c.w, c.h), PXO_OK);
        EXPECT_EQ(pxo_lut_u8(&byte, 1, c.w, c.h, lut), PXO_OK);
        EXPECT_EQ(byte, 9);
    }
}

TEST(PxoArgs, NullPointersRejected) {
    uint8_t buf[4] = {1, 2, 3, 4};
    uint8_t lut[256] = {};
    uint64_t out[2] = {5, 6};
    EXPECT_EQ(pxo_sum_u8(nullptr, 2, 2, 2), PXO_EINVAL);
    EXPECT_EQ(pxo_sum_sq_u8(nullptr, 2, 2, 2, out), PXO_EINVAL);
    EXPECT_EQ(pxo_sum_sq_u8(buf, 2, 2, 2, nullptr), PXO_EINVAL);
    // out is required even for an empty rectangle, because the zero sums are written there.
    EXPECT_EQ(pxo_sum_sq_u8(buf, 2, 0, 0, nullptr), PXO_EINVAL);
    EXPECT_EQ(out[0], 5u); // not written on error
    EXPECT_EQ(out[1], 6u);
    EXPECT_EQ(pxo_sub_half_u8(nullptr, 2, buf, 2, 2, 2), PXO_EINVAL);
    EXPECT_EQ(pxo_sub_half_u8(buf, 2, nullptr, 2, 2, 2), PXO_EINVAL);
    EXPECT_EQ(pxo_lut_u8(nullptr, 2, 2, 2, lut), PXO_EINVAL);
    EXPECT_EQ(pxo_lut_u8(buf, 2, 2, 2, nullptr), PXO_EINVAL);
    EXPECT_EQ(buf[0] + buf[1] + buf[2] + buf[3], 10);
}

// A written rectangle whose rows share bytes is refused; a read one is not.
TEST(PxoArgs, OverlappingWrittenRowsRejected) {
    struct Case {
        int32_t stride, w, h, expected;
    };
    // With more than one row, the stride must be at least w in either direction. Stride 1 with
    // width 2 puts byte 1 in both rows. A single row can't overlap itself, so stride 0 is accepted
    // there.
    const Case cases[] = {
        {0, 2, 2, PXO_EINVAL}, {1, 2, 2, PXO_EINVAL}, {-1, 2, 2, PXO_EINVAL},
        {2, 2, 2, PXO_OK},     {-2, 2, 2, PXO_OK},    {0, 4, 1, PXO_OK},
    };
    uint8_t lut[256];
    // An identity table leaves pixels as they are, so the lut call doesn't disturb what the other
    // checks see.
    for (int i = 0; i < 256; i++) lut[i] = static_cast<uint8_t>(i);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "stride " << c.stride << " " << c.w << "x" << c.h);
        std::vector<uint8_t> mem(8, 0);
        // Rows at negative strides go upwards: start at the last byte's row.
        uint8_t *top = c.stride < 0 ? mem.data() + 4 : mem.data();
        const int32_t h = c.h;
        const uint8_t src[8] = {};
        // The sum has to come first, while mem is all zeros: an accepted pxo_sub_half_u8 turns
        // those pixels into 128.
        EXPECT_EQ(pxo_sum_u8(top, c.stride, c.w, h), 0); // reading is fine
        EXPECT_EQ(pxo_sub_half_u8(top, c.stride, src, 4, c.w, h), c.expected);
        EXPECT_EQ(pxo_lut_u8(top, c.stride, c.w, h, lut), c.expected);
        if (c.expected != PXO_OK) {
            // A refused call must leave all 8 bytes alone; a partly done subtraction would have
            // left some at 128.
            EXPECT_EQ(std::count(mem.begin(), mem.end(), 0), 8);
        }
    }
}

} // namespace
