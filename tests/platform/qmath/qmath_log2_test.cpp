// SPDX-License-Identifier: BSD-2-Clause
/* qm_log2 against a 128-bit series reference. */
#include <gtest/gtest.h>

#include "qmath.h"
#include "reference.h"
#include "sweep.h"

namespace {

using qmtest::Rng;
using qmtest::Tally;

// Also fails when the reference marks its own value as undecided. The assertion inside expect
// leaves only that call, so the sweep goes on.
void check_log2(Tally &tally, int32_t x, int q) {
    tally.expect(qm_log2(x, q), qmref::log2_ref(x, q), x, q);
}

/* The estimator takes Q24 levels from 1 to 1.0 (2^24). */
TEST(QmLog2, LevelsInQ24) {
    const int32_t kDense = 1 << 15;
    const int kRandom = 100000;
    const int32_t kFull = 1 << 24;
    Tally tally("qm_log2");
    for (int32_t x = 1; x <= kDense; x++) check_log2(tally, x, 24);
    // kFull itself is 1.0, whose logarithm is exactly 0; the reference counts exact powers of two
    // as decided although they sit on a boundary.
    for (int32_t x = kFull - kDense; x <= kFull; x++) check_log2(tally, x, 24);
    Rng rng(2);
    // below(kFull) gives 0 to 2^24 - 1, so adding 1 keeps zero out and lets 2^24 in.
    for (int i = 0; i < kRandom; i++) check_log2(tally, 1 + (int32_t)rng.below(kFull), 24);
}

/* ... and Q16 block terms that may be any positive value. */
TEST(QmLog2, AnyPositiveInQ16) {
    const int32_t kDense = 1 << 15;
    const int kRandom = 100000;
    Tally tally("qm_log2");
    for (int32_t x = 1; x <= kDense; x++) check_log2(tally, x, 16);
    Rng rng(3);
    for (int i = 0; i < kRandom; i++) check_log2(tally, rng.positive(), 16);
}

TEST(QmLog2, RandomInputsForEveryQ) {
    const int kRandomPerQ = 6000;
    const int kRandomMainQ = 60000;
    Tally tally("qm_log2");
    Rng rng(4);
    for (int q = 0; q <= 30; q++) {
        const bool main_q = q == 0 || q == 16 || q == 24 || q == 30;
        const int n = main_q ? kRandomMainQ : kRandomPerQ;
        for (int i = 0; i < n; i++) check_log2(tally, rng.positive(), q);
    }
}

/* Just around each power of two the mantissa is nearly 1 or 2. */
TEST(QmLog2, AroundPowersOfTwo) {
    const int32_t kReach = 24;
    Tally tally("qm_log2");
    for (int q = 0; q <= 30; q++) {
        for (int e = 0; e <= 31; e++) {
            // 2^31 does not fit int32_t, so the sweep runs in 64 bits. The filter below then keeps
            // 1 to 25 for e = 0, and only the 24 values under 2^31 for e = 31.
            const int64_t pow = (int64_t)1 << e;
            for (int64_t x = pow - kReach; x <= pow + kReach; x++)
                if (x > 0 && x <= INT32_MAX) check_log2(tally, (int32_t)x, q);
        }
    }
}

} // namespace
