// SPDX-License-Identifier: BSD-2-Clause
/* qm_sqrt against the exact bounds (r -/+ 1/2)^2 around x * 2^q. */
#include <gtest/gtest.h>

#include "qmath.h"
#include "reference.h"
#include "sweep.h"

namespace {

using qmtest::Rng;
using qmtest::Tally;

void check_sqrt(Tally &tally, int32_t x, int q) {
    const int32_t r = qm_sqrt(x, q);
    tally.expect_true(qmref::is_rounded_sqrt(x, q, r), r, x, q);
}

/* The estimator takes the root of every block area N * 65536 in Q16. */
TEST(QmSqrt, EveryBlockArea) {
    Tally tally("qm_sqrt");
    for (int32_t n = 1; n <= 32767; n++) check_sqrt(tally, n * 65536, 16);
}

TEST(QmSqrt, EverySmallInput) {
    const int kQs[] = {0, 1, 15, 16, 29, 30};
    Tally tally("qm_sqrt");
    for (int q : kQs)
        for (int32_t x = 1; x <= (1 << 18); x++) check_sqrt(tally, x, q);
}

TEST(QmSqrt, RandomAndLargestInputsForEveryQ) {
    const int kRandomPerQ = 40000;
    const int32_t kTopRange = 4096;
    Tally tally("qm_sqrt");
    Rng rng(1);
    for (int q = 0; q <= 30; q++) {
        for (int i = 0; i < kRandomPerQ; i++) check_sqrt(tally, rng.positive(), q);
        for (int32_t d = 0; d < kTopRange; d++) check_sqrt(tally, INT32_MAX - d, q);
    }
}

} // namespace
