// SPDX-License-Identifier: BSD-2-Clause
/* qm_exp2 against a 128-bit series reference and, for the dense Q16 sweep,
 * a running product of 2^(2^-16). */
#include <gtest/gtest.h>

#include "qmath.h"
#include "reference.h"
#include "sweep.h"

namespace {

using qmtest::Rng;
using qmtest::Tally;

/* Every x the estimator can pass, -30.0 to +15.0 in Q16. Within each unit
 * interval 2^(f / 2^16) is a running product, restarted exactly at f = 0. */
TEST(QmExp2, EveryInputFromMinus30To15InQ16) {
    const int kQ = 16;
    const int32_t kOne = 1 << kQ;
    const int kLowest = -30;
    const int kHighest = 15;
    /* The step is within kExp2FracError units of 2^-127; each product adds
   * twice that (g < 2) plus one unit of truncation: below 2^29 in 2^16 steps. */
    const uint64_t kRunError = (uint64_t)1 << 29;
    const qmref::Q127 step = qmref::exp2_frac(1, kQ);
    Tally tally("qm_exp2");
    for (int i = kLowest; i < kHighest; i++) {
        qmref::Q127 g = qmref::exp2_frac(0, kQ); /* 1.0 */
        for (int32_t f = 0; f < kOne; f++) {
            const int32_t x = i * kOne + f;
            const int k = kQ + i;
            const bool in_run = f != 0 && k >= -1 && k <= 30;
            tally.expect(qm_exp2(x, kQ),
                         in_run ? qmref::round_scaled(g, k, kRunError)
                                : qmref::exp2_scaled_ref((uint32_t)f, kQ, k),
                         x, kQ);
            g = qmref::mul(g, step);
        }
    }
    const int32_t top = kHighest * kOne;
    tally.expect(qm_exp2(top, kQ), qmref::exp2_ref(top, kQ), top, kQ);
}

/* x = (k - q) * 2^q + f for a random f and a result 2^k * 2^(f / 2^q) from
 * well below one unit to beyond the 32-bit range. */
TEST(QmExp2, RandomInputsForEveryQ) {
    const int kRandomPerQ = 6000;
    const int kRandomMainQ = 60000;
    const int kLowK = -3;
    const int kHighK = 32;
    Tally tally("qm_exp2");
    Rng rng(5);
    for (int q = 0; q <= 30; q++) {
        const bool main_q = q == 0 || q == 16 || q == 24 || q == 30;
        const int n = main_q ? kRandomMainQ : kRandomPerQ;
        for (int i = 0; i < n; i++) {
            const int k = kLowK + (int)rng.below(kHighK - kLowK + 1);
            const int64_t f = (int64_t)rng.below((uint64_t)1 << q);
            const int64_t x = (int64_t)(k - q) * ((int64_t)1 << q) + f;
            if (x < INT32_MIN || x > INT32_MAX) continue;
            tally.expect(qm_exp2((int32_t)x, q), qmref::exp2_ref((int32_t)x, q), (int32_t)x, q);
        }
    }
}

/* Small fractions near 0 and near 1 give results next to powers of two. */
TEST(QmExp2, AroundIntegers) {
    const int32_t kReach = 24;
    Tally tally("qm_exp2");
    for (int q = 0; q <= 30; q++) {
        for (int i = -(q + 2); i <= 31 - q; i++) {
            const int64_t centre = (int64_t)i * ((int64_t)1 << q);
            for (int64_t x = centre - kReach; x <= centre + kReach; x++)
                if (x >= INT32_MIN && x <= INT32_MAX)
                    tally.expect(qm_exp2((int32_t)x, q), qmref::exp2_ref((int32_t)x, q), (int32_t)x,
                                 q);
        }
    }
}

} // namespace
