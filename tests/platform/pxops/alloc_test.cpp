// SPDX-License-Identifier: BSD-2-Clause
// pxo_align, pxo_malloc and pxo_free.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "pxops.h"

namespace {

// Checks the limits of row rounding and the life of a buffer from pxo_malloc to pxo_free. Rounding
// goes up to a multiple of 4 and gives 0 for inputs below 1 or when that multiple would pass
// INT32_MAX. Buffers are tested for alignment, for cleared bytes when asked, and for being
// writable over their full size.
TEST(PxoAlign, RoundsUpToRowAlignment) {
    struct Case {
        int32_t n, expected;
    };
    const Case cases[] = {
        {INT32_MIN, 0},
        {-5, 0},
        {0, 0},
        {1, 4},
        {3, 4},
        {4, 4},
        {5, 8},
        {8, 8},
        {13, 16},
        {16, 16},
        {17, 20},
        {INT32_MAX - 3, INT32_MAX - 3}, // 2^31 - 4 is the largest multiple
        {INT32_MAX - 2, 0},
        {INT32_MAX, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(pxo_align(c.n), c.expected) << c.n;
}

TEST(PxoAlign, SmallestMultipleNotBelow) {
    for (int32_t n = 1; n <= 1000; n++) {
        const int32_t a = pxo_align(n);
        ASSERT_EQ(a % PXO_ROW_ALIGN, 0) << n;
        ASSERT_GE(a, n);
        // With the two checks above, a gap below one alignment step proves that no smaller
        // multiple would do: 5 gives 8, a gap of 3.
        ASSERT_LT(a - n, PXO_ROW_ALIGN);
    }
}

TEST(PxoMalloc, AlignedWritableAndCleared) {
    const size_t sizes[] = {1, 3, 31, 32, 33, 100, 4095, 4096, 100000};
    for (size_t size : sizes) {
        for (int32_t flags : {0, PXO_MALLOC_ZERO}) {
            uint8_t *p = static_cast<uint8_t *>(pxo_malloc(size, flags));
            ASSERT_NE(p, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % PXO_BUF_ALIGN, 0u) << size;
            if (flags & PXO_MALLOC_ZERO) {
                size_t nonzero = 0;
                for (size_t i = 0; i < size; i++) nonzero += p[i] != 0;
                EXPECT_EQ(nonzero, 0u) << size;
            }
            // Once freed, a block filled with this pattern may be handed out again, so the zeroed
            // pass for the same size can meet stale bytes.
            std::memset(p, 0xA5, size); // every byte is ours
            pxo_free(p);
        }
    }
}

TEST(PxoMalloc, RefusesEmptyHugeAndUnknownFlags) {
    EXPECT_EQ(pxo_malloc(0, 0), nullptr);
    EXPECT_EQ(pxo_malloc(0, PXO_MALLOC_ZERO), nullptr);
    EXPECT_EQ(pxo_malloc(SIZE_MAX, 0), nullptr);
    EXPECT_EQ(pxo_malloc(SIZE_MAX - 1, PXO_MALLOC_ZERO), nullptr);
    EXPECT_EQ(pxo_malloc(16, 2), nullptr);
    EXPECT_EQ(pxo_malloc(16, -1), nullptr);
    pxo_free(nullptr);
}

} // namespace
