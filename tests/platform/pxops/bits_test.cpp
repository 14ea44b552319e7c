// SPDX-License-Identifier: BSD-2-Clause
// pxo_copy_bits against a bit-by-bit loop, plus worked cases and the
// argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/pxops/pxops_test_util.h"
#include "pxops.h"

namespace {

using pxotest::Plane;
using pxotest::Rng;

// Tests copying runs of bits between rows that may start at different bit offsets. Bit 0 is the
// top bit of byte 0, and offsets count on from there across bytes. The random test builds its
// expected block with get_bit and set_bit, one bit at a time, and compares whole blocks. Fixed
// cases cover hand-worked runs, offsets far into a row, and which arguments are refused.
bool get_bit(const uint8_t *row, int64_t bit) {
    return ((row[bit / 8] >> (7 - bit % 8)) & 1) != 0;
}

// Changes one bit and keeps the other seven. Bit 10 is in row[1] with mask 0x80 >> 2 = 0x20.
void set_bit(uint8_t *row, int64_t bit, bool v) {
    const uint8_t m = static_cast<uint8_t>(0x80u >> (bit % 8));
    row[bit / 8] = static_cast<uint8_t>(v ? row[bit / 8] | m : row[bit / 8] & ~m);
}

struct Worked {
    const char *what;
    std::vector<uint8_t> src;
    int32_t src_bit;
    std::vector<uint8_t> dst;
    int32_t dst_bit, bits;
    std::vector<uint8_t> expected;
};

TEST(PxoCopyBits, WorkedCases) {
    // In the first case 0xB0 starts with bits 101, which land on bits 5 to 7 and give 0x05. In the
    // same-phase case the run covers bits 3 to 20: the first byte keeps 111 and takes 10010 from
    // 0x12, giving 0xF2, and the last takes 01010 from 0x56 and keeps 111, giving 0x57.
    const Worked cases[] = {
        {"three bits into the low end", {0xB0}, 0, {0x00}, 5, 3, {0x05}},
        {"run across a byte boundary", {0xFF, 0xFF}, 4, {0x00, 0x00}, 2, 8, {0x3F, 0xC0}},
        {"bits around the run kept", {0x00}, 0, {0xFF}, 1, 6, {0x81}},
        {"offset beyond the first bytes", {0x00, 0x80}, 8, {0, 0, 0}, 17, 1, {0, 0, 0x40}},
        {"same phase, head and tail",
         {0x12, 0x34, 0x56},
         3,
         {0xFF, 0xFF, 0xFF},
         3,
         18,
         {0xF2, 0x34, 0x57}},
        {"whole bytes", {0xDE, 0xAD, 0xBE}, 0, {0, 0, 0}, 0, 24, {0xDE, 0xAD, 0xBE}},
        {"one bit to the top", {0x01}, 7, {0x00}, 0, 1, {0x80}},
    };
    for (const Worked &c : cases) {
        std::vector<uint8_t> dst = c.dst;
        ASSERT_EQ(pxo_copy_bits(dst.data(), 0, c.dst_bit, c.src.data(), 0, c.src_bit, c.bits, 1),
                  PXO_OK);
        EXPECT_EQ(dst, c.expected) << c.what;
    }
}

// Random offsets, widths and strides; whole-byte runs are drawn often so
// that the fast path is covered as well as the shifted and in-phase ones.
TEST(PxoCopyBits, MatchesBitLoop) {
    constexpr int kCases = 3000;
    Rng rng(4);
    for (int i = 0; i < kCases; i++) {
        const bool whole = rng.range(0, 3) == 0;
        const int32_t src_bit = whole ? 8 * rng.range(0, 5) : rng.range(0, 40);
        const int32_t dst_bit = whole ? 8 * rng.range(0, 5) : rng.range(0, 40);
        const int32_t bits = whole ? 8 * rng.range(1, 40) : rng.range(1, 120);
        const int32_t h = rng.range(1, 5);
        // Bytes needed to reach the last bit of the run: offset 3 with 18 bits needs 28 / 8 = 3.
        const int32_t sw = (src_bit + bits + 7) / 8, dw = (dst_bit + bits + 7) / 8;
        // Source rows may overlap (even coincide); destination rows may share a
        // byte but no bit.
        const int32_t ss = (rng.coin() ? 1 : -1) * rng.range(0, sw + 2);
        // The second form is the tightest stride that keeps the runs apart. With offset 7 and 8
        // bits a row spans 2 bytes but the stride is 1: row 0 ends at bit 14, row 1 starts at bit
        // 15, and both use byte 1.
        const int32_t ds =
            (rng.coin() ? 1 : -1) * (rng.coin() ? dw + rng.range(0, 2) : (bits + 7) / 8);
        Plane src(sw, h, ss, rng.coin()), dst(dw, h, ds, rng.coin()), want(dw, h, ds, true);
        rng.fill(src);
        rng.fill(dst);
        // Starting from the same bytes as dst makes the block comparison also catch changes to
        // bits outside the run.
        std::copy(dst.block(), dst.block() + dst.block_size(), want.block());
        for (int32_t y = 0; y < h; y++)
            for (int32_t b = 0; b < bits; b++)
                set_bit(want.row(y), dst_bit + b, get_bit(src.row(y), src_bit + b));
        SCOPED_TRACE(testing::Message()
                     << "src_bit " << src_bit << " dst_bit " << dst_bit << " bits " << bits << " h "
                     << h << " strides " << ss << ", " << ds);
        ASSERT_EQ(pxo_copy_bits(dst.origin(), ds, dst_bit, src.origin(), ss, src_bit, bits, h),
                  PXO_OK);
        ASSERT_EQ(pxotest::snapshot(dst), pxotest::snapshot(want));
    }
}

TEST(PxoCopyBits, FarOffsets) {
    // The run starts at bit 5 of byte 100000, so three ones fill its low end (0x07) and the other
    // six go to the top of the next byte (0xFC).
    constexpr int32_t kFar = 8 * 100000 + 5;
    std::vector<uint8_t> src(100002, 0xFF), dst(100002, 0x00);
    ASSERT_EQ(pxo_copy_bits(dst.data(), 0, kFar, src.data(), 0, kFar - 2, 9, 1), PXO_OK);
    EXPECT_EQ(dst[100000], 0x07);
    EXPECT_EQ(dst[100001], 0xFC);
    EXPECT_EQ(std::count(dst.begin(), dst.end(), 0), 100000);
}

TEST(PxoCopyBits, ArgumentChecks) {
    uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {5, 6, 7, 8};
    struct Case {
        const char *what;
        bool null_dst, null_src;
        int32_t dst_bit, src_bit, bits, h, expected;
    };
    // Offsets are checked even for an empty run, while null pointers matter only when there are
    // bits to copy. With a stride of 1, rows start 8 bits apart, so 9-bit runs share a bit.
    const Case cases[] = {
        {"negative dst bit", false, false, -1, 0, 8, 1, PXO_EINVAL},
        {"negative src bit", false, false, 0, -8, 8, 1, PXO_EINVAL},
        {"negative bit, empty run", false, false, -1, 0, 0, 0, PXO_EINVAL},
        {"null dst", true, false, 0, 0, 8, 1, PXO_EINVAL},
        {"null src", false, true, 0, 0, 8, 1, PXO_EINVAL},
        {"null both, no bits", true, true, 0, 0, 0, 1, PXO_OK},
        {"null both, no rows", true, true, 0, 0, 8, 0, PXO_OK},
        {"negative bits", false, false, 0, 0, -8, 1, PXO_OK},
        {"negative rows", false, false, 0, 0, 8, -1, PXO_OK},
        {"destination rows share bits", false, false, 0, 0, 9, 2, PXO_EINVAL},
        {"one row, no overlap possible", false, false, 0, 0, 9, 1, PXO_OK},
    };
    for (const Case &c : cases) {
        uint8_t *d = c.null_dst ? nullptr : dst;
        const uint8_t *s = c.null_src ? nullptr : src;
        EXPECT_EQ(pxo_copy_bits(d, 1, c.dst_bit, s, 1, c.src_bit, c.bits, c.h), c.expected)
            << c.what;
        if (c.expected != PXO_OK) {
            // 26 is 5 + 6 + 7 + 8, the starting bytes. dst is shared by all cases and the last one
            // does write to it, so new refused cases must go before that one.
            EXPECT_EQ(dst[0] + dst[1] + dst[2] + dst[3], 26) << c.what; // untouched
        }
    }
}

} // namespace
