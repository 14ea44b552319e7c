// SPDX-License-Identifier: BSD-2-Clause
// The versions of the primitives: listing and choosing them, and every
// version against the portable one, bit for bit, on all small rectangles,
// odd and negative strides, unaligned rows, long rows and the estimator's
// own call shapes. Rectangles are fenced so that a vector step that reads
// or writes past the bytes it was given faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pxops/pxops_test_util.h"
#include "pxops.h"

namespace {

using pxotest::Plane;
using pxotest::Rng;

constexpr const char *kPortable = "c";

std::vector<std::string> offered() {
    std::vector<std::string> names;
    for (int32_t i = 0; pxo_impl_name(i); i++) names.emplace_back(pxo_impl_name(i));
    return names;
}

// Restores the version in use when a test ends.
class PxoImpl : public testing::Test {
protected:
    void SetUp() override { saved_ = pxo_get_impl(); }
    void TearDown() override { ASSERT_EQ(pxo_set_impl(saved_.c_str()), PXO_OK); }

private:
    std::string saved_;
};

TEST_F(PxoImpl, ListStartsWithPortableAndHasNoRepeats) {
    const std::vector<std::string> names = offered();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), kPortable);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(pxo_impl_name(-1), nullptr);
    EXPECT_EQ(pxo_impl_name(static_cast<int32_t>(names.size())), nullptr);
    for (const std::string &n : names) {
        const char *known[] = {"c", "sse2", "avx2", "neon"};
        EXPECT_NE(
            std::find_if(std::begin(known), std::end(known), [&](const char *k) { return n == k; }),
            std::end(known))
            << n;
    }
}

TEST_F(PxoImpl, SetAndGet) {
    for (const std::string &n : offered()) {
        ASSERT_EQ(pxo_set_impl(n.c_str()), PXO_OK);
        EXPECT_EQ(std::string(pxo_get_impl()), n);
    }
    ASSERT_EQ(pxo_set_impl(kPortable), PXO_OK);
    const char *refused[] = {nullptr, "", "C", "mmx", "avx512", "sse2 "};
    for (const char *name : refused) {
        EXPECT_EQ(pxo_set_impl(name), PXO_EINVAL) << (name ? name : "(null)");
        EXPECT_STREQ(pxo_get_impl(), kPortable);
    }
    const std::vector<std::string> names = offered();
    for (const char *n : {"sse2", "avx2", "neon"}) {
        if (std::find(names.begin(), names.end(), n) == names.end()) {
            EXPECT_EQ(pxo_set_impl(n), PXO_EINVAL) << n;
        }
    }
}

// Other threads keep computing right answers while the version changes.
TEST_F(PxoImpl, SwitchWhileOthersRun) {
    constexpr int kThreads = 2, kRounds = 2000;
    const std::vector<std::string> names = offered();
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; t++) {
        workers.emplace_back([t, &wrong] {
            std::vector<uint8_t> block(16 * 16, static_cast<uint8_t>(t + 1));
            for (int i = 0; i < kRounds; i++) {
                uint64_t out[2];
                pxo_sum_sq_u8(block.data(), 16, 16, 16, out);
                wrong[t] += out[0] != 256u * (t + 1) || out[1] != 256u * (t + 1) * (t + 1);
            }
        });
    }
    for (int i = 0; i < kRounds; i++) pxo_set_impl(names[i % names.size()].c_str());
    for (std::thread &w : workers) w.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Run on its own as well, with PXOPS_IMPL set, before anything else has
// touched the library (see CMakeLists.txt).
TEST(PxoImplEnv, FirstUseFollowsVariable) {
    const std::vector<std::string> names = offered();
    const char *env = std::getenv("PXOPS_IMPL");
    const bool honoured = env && std::find(names.begin(), names.end(), env) != names.end();
    EXPECT_EQ(std::string(pxo_get_impl()), honoured ? std::string(env) : names.back());
}

// Runs op under every version and compares the results and the whole of
// the written block with those of the portable version.
void compare_versions(const std::string &what, Plane &work, const std::vector<uint8_t> &input,
                      const std::function<std::vector<uint64_t>()> &op) {
    std::vector<uint64_t> want;
    std::vector<uint8_t> want_block;
    for (const std::string &n : offered()) {
        ASSERT_EQ(pxo_set_impl(n.c_str()), PXO_OK);
        std::copy(input.begin(), input.end(), work.block());
        const std::vector<uint64_t> got = op();
        const std::vector<uint8_t> block = pxotest::snapshot(work);
        if (n == kPortable) {
            want = got;
            want_block = block;
            continue;
        }
        ASSERT_EQ(got, want) << what << " [" << n << "]";
        ASSERT_EQ(block, want_block) << what << " [" << n << "]";
    }
}

std::string describe(const char *op, int32_t w, int32_t h, int32_t stride, int32_t stride2) {
    return std::string(op) + " " + std::to_string(w) + "x" + std::to_string(h) + " strides " +
           std::to_string(stride) + ", " + std::to_string(stride2);
}

enum class Fill { kRandom, kWhite, kBlack };

void fill(Rng &rng, Plane &p, Fill f) {
    if (f == Fill::kRandom)
        rng.fill(p);
    else
        std::memset(p.block(), f == Fill::kWhite ? 255 : 0, p.block_size());
}

// All operations on one shape. dst_stride is the stride of written
// rectangles (|dst_stride| >= w), src_stride that of read ones (any).
void check_shape(Rng &rng, int32_t w, int32_t h, int32_t src_stride, int32_t dst_stride,
                 Fill f = Fill::kRandom) {
    const bool flush_end = rng.coin();
    Plane src(w, h, src_stride, flush_end);
    fill(rng, src, f);
    Plane dst(w, h, dst_stride, !flush_end);
    std::vector<uint8_t> dst_input(dst.block_size());
    rng.fill(dst_input.data(), dst_input.size());
    const std::vector<uint8_t> src_block = pxotest::snapshot(src);

    compare_versions(describe("sum_u8", w, h, src_stride, 0), src, src_block, [&] {
        return std::vector<uint64_t>{
            static_cast<uint64_t>(pxo_sum_u8(src.origin(), src_stride, w, h))};
    });
    compare_versions(describe("sum_sq_u8", w, h, src_stride, 0), src, src_block, [&] {
        uint64_t out[2] = {};
        const int32_t rc = pxo_sum_sq_u8(src.origin(), src_stride, w, h, out);
        return std::vector<uint64_t>{static_cast<uint64_t>(rc), out[0], out[1]};
    });
    compare_versions(describe("sub_half_u8", w, h, dst_stride, src_stride), dst, dst_input, [&] {
        const int32_t rc =
            pxo_sub_half_u8(dst.origin(), dst_stride, src.origin(), src_stride, w, h);
        return std::vector<uint64_t>{static_cast<uint64_t>(rc)};
    });
    uint8_t lut[256];
    rng.fill(lut, sizeof lut);
    compare_versions(describe("lut_u8", w, h, dst_stride, 0), dst, dst_input, [&] {
        const int32_t rc = pxo_lut_u8(dst.origin(), dst_stride, w, h, lut);
        return std::vector<uint64_t>{static_cast<uint64_t>(rc)};
    });
    // Whole bytes, then a run that starts and ends inside bytes at the same
    // bit on both sides: its middle takes the same byte copy.
    compare_versions(describe("copy_bits", w, h, dst_stride, src_stride), dst, dst_input, [&] {
        const int32_t rc =
            pxo_copy_bits(dst.origin(), dst_stride, 0, src.origin(), src_stride, 0, 8 * w, h);
        return std::vector<uint64_t>{static_cast<uint64_t>(rc)};
    });
    compare_versions(describe("copy_bits +3", w, h, dst_stride, src_stride), dst, dst_input, [&] {
        const int32_t rc =
            pxo_copy_bits(dst.origin(), dst_stride, 3, src.origin(), src_stride, 3, 8 * w - 5, h);
        return std::vector<uint64_t>{static_cast<uint64_t>(rc)};
    });
}

int32_t random_stride(Rng &rng, int32_t w, bool read_only) {
    const int32_t sign = rng.coin() ? 1 : -1;
    if (read_only && rng.range(0, 7) == 0) return 0;
    return sign * (w + rng.range(0, 9)); // odd strides too
}

TEST_F(PxoImpl, AllSmallRectangles) {
    constexpr int32_t kMaxW = 40, kMaxH = 20;
    Rng rng(5);
    for (int32_t h = 1; h <= kMaxH; h++)
        for (int32_t w = 1; w <= kMaxW; w++)
            check_shape(rng, w, h, random_stride(rng, w, true), random_stride(rng, w, false));
}

// Block widths 4, 8 and 16 with the heights the estimator allows, read
// from frames of typical widths and written to a packed block buffer.
TEST_F(PxoImpl, EstimatorBlocks) {
    const int32_t frame_strides[] = {64, 97, 160, 640, -640};
    Rng rng(6);
    for (int32_t w : {4, 8, 16})
        for (int32_t h = 4; h <= 16; h++)
            for (int32_t stride : frame_strides) check_shape(rng, w, h, stride, w);
}

// The estimator's sum of squares: the packed block buffer as one row.
TEST_F(PxoImpl, SumSquaresOfOneRow) {
    Rng rng(7);
    for (int32_t n = 1; n <= 16 * 16; n++) {
        Plane row(n, 1, n, rng.coin());
        rng.fill(row);
        compare_versions(describe("sum_sq_u8 row", n, 1, n, 0), row, pxotest::snapshot(row), [&] {
            uint64_t out[2] = {};
            pxo_sum_sq_u8(row.origin(), n, n, 1, out);
            return std::vector<uint64_t>{out[0], out[1]};
        });
    }
}

// Long rows and many rows: wide vector loops, the row split in spans, and
// the 32-bit lane sums moved to 64 bits, with white to reach the maxima.
TEST_F(PxoImpl, LongRowsAndTallBlocks) {
    constexpr int32_t kSqBudget = static_cast<int32_t>(UINT32_MAX / (255u * 255u));
    struct Shape {
        int32_t w, h;
        Fill fill;
    };
    const Shape shapes[] = {
        {64, 3, Fill::kRandom},
        {100, 2, Fill::kRandom},
        {255, 2, Fill::kWhite},
        // Several wide registers at once, then one of 32 bytes, one of 16 and bytes.
        {150, 3, Fill::kRandom},
        {183, 5, Fill::kRandom},
        {1000, 2, Fill::kRandom},
        {16385, 1, Fill::kWhite},
        {70001, 1, Fill::kWhite},
        {40, 2000, Fill::kWhite},
        {16, 5000, Fill::kWhite},
        {4, 20000, Fill::kWhite},
        {8, 9000, Fill::kWhite},
        {33, 2100, Fill::kBlack},
        {140000, 1, Fill::kRandom},
        // More than a 32-bit lane could hold without the move to 64 bits.
        {70001, 4, Fill::kWhite},
        {16, 20000, Fill::kWhite},
        // The most white bytes whose squares add up below 2^32, and one more:
        // the largest sums of squares a version may add in 32 bits.
        {kSqBudget, 1, Fill::kWhite},
        {kSqBudget + 1, 1, Fill::kWhite},
        {3, kSqBudget / 3, Fill::kWhite},
        {4, kSqBudget / 4 + 1, Fill::kWhite},
    };
    Rng rng(8);
    for (const Shape &s : shapes) check_shape(rng, s.w, s.h, s.w + 1, -(s.w + 3), s.fill);
}

} // namespace
