// SPDX-License-Identifier: BSD-2-Clause
/*
 * The fast path of qm_log2 (qmath_fast.h): its table, its rounding step at
 * the boundaries, how rarely it leaves an input to the exact routine, the
 * inputs it does leave, and, on request, every input against the exact
 * routine of qmath_core.h.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "qmath.h"
#include "qmath/qmath_core.h"
#include "qmath/qmath_fast.h"
#include "reference.h"
#include "exhaustive.h"
#include "sweep.h"

namespace {

using namespace qmath_fast;

const uint64_t kQ62One = (uint64_t)1 << 62;

/* The mantissa of x > 0 in Q31, as qm_log2 takes it. */
uint32_t mantissa_q31(int32_t x) {
    uint32_t m = (uint32_t)x;
    while ((m >> 31) == 0) m <<= 1;
    return m;
}

/* round(2^q * log2 m) by the fast path, or false where it gives up. */
bool fast_frac(uint32_t m_q31, int q, uint64_t *frac) {
    return round_q63(log2_q63(m_q31), kLog2Error, q, frac);
}

/* Products whose top halves are known, several with carries out of the
 * middle partial products. */
TEST(QmFast, MulHi64GivesTheTopHalf) {
    const uint64_t kMax = ~(uint64_t)0;
    const uint64_t k2To32 = (uint64_t)1 << 32;
    const uint64_t k2To63 = (uint64_t)1 << 63;
    struct Case {
        uint64_t a, b, hi;
    };
    const Case kCases[] = {
        {0, kMax, 0},
        {kMax, 1, 0},
        {kMax, 2, 1},
        {k2To32, k2To32, 1},
        {k2To63, k2To63, k2To63 >> 1},
        {kMax, kMax, kMax - 1},                      /* 2^128 - 2^65 + 1 */
        {kMax, k2To32 - 1, k2To32 - 2},              /* 2^96 - 2^64 - 2^32 + 1 */
        {k2To32 + 1, kMax - k2To32 + 1, k2To32 - 1}, /* 2^96 - 2^32 */
    };
    for (const Case &c : kCases) {
        EXPECT_EQ(mul_hi64(c.a, c.b), c.hi) << c.a << " * " << c.b;
        EXPECT_EQ(mul_hi64(c.b, c.a), c.hi) << c.b << " * " << c.a;
    }
}

/* Each entry against its definition: the reciprocal exactly, and the
 * logarithm by the 96-bit routine, whose log2(recip / 2^30) lies in
 * [s, s + 2) units of 2^-64. Also the range 0 <= z < 2^-8 of m * recip - 1
 * over the entry's interval that the error bound rests on. */
TEST(QmFast, Log2TableMatchesItsDefinition) {
    const int kIndexShift = 31 - kLog2TableBits;
    for (int i = 0; i < kLog2TableSize; i++) {
        const Log2Entry &t = kLog2Table[i];
        const uint64_t d = (uint64_t)(kLog2TableSize + i);
        EXPECT_EQ(t.recip, (((uint64_t)1 << 39) + d - 1) / d) << "entry " << i;
        const uint64_t m_first = d << kIndexShift;
        const uint64_t m_last = ((d + 1) << kIndexShift) - 1;
        EXPECT_GE(m_first * t.recip, kQ62One) << "entry " << i;
        EXPECT_LT(m_last * t.recip - kQ62One, kQ62One >> kLog2TableBits) << "entry " << i;
        if (t.recip == (uint32_t)1 << 31) {
            EXPECT_EQ(t.log2, 0u) << "entry " << i;
            continue;
        }
        /* 2^63 * log2(2^31 / recip) = 2^63 - 2^63 * log2(recip / 2^30), which
     * the entry rounds to nearest: 2 * log2 + s lies in 2^64 + [-2, 1]. */
        const uint64_t s = qmath_core::log2_bits<3>((uint64_t)t.recip << 33);
        EXPECT_LE(2 * t.log2 + s + 2, 3u) << "entry " << i;
    }
}

/* Next to the boundary b between k and k + 1 (the value k + 1/2 in Qq, a
 * Q63 number that rounds up), the step decides exactly when no value within
 * err of v reaches b from the other side, and then rounds v's way. */
TEST(QmFast, RoundingStepGivesUpExactlyNextToBoundaries) {
    const uint64_t kErrs[] = {0, 1, kLog2Error, (uint64_t)1 << 31};
    for (int q = 0; q <= 30; q++) {
        const uint64_t unit = (uint64_t)1 << (63 - q);
        const uint64_t top = ((uint64_t)1 << q) - 1; /* the last boundary below 1.0 */
        const uint64_t ks[] = {0, std::min<uint64_t>(1, top), top};
        for (uint64_t err : kErrs) {
            for (uint64_t k : ks) {
                const uint64_t b = k * unit + unit / 2;
                const uint64_t vs[] = {b - err - 2, b - err - 1, b - err, b - 1,
                                       b,           b + err - 1, b + err, b + err + 1};
                for (uint64_t v : vs) {
                    uint64_t got = 0;
                    const bool decided = round_q63(v, err, q, &got);
                    EXPECT_EQ(decided, v + err < b || v - err >= b)
                        << "q " << q << ", err " << err << ", boundary " << b << ", v " << v;
                    if (decided) {
                        EXPECT_EQ(got, v < b ? k : k + 1)
                            << "q " << q << ", err " << err << ", v " << v;
                    }
                }
            }
        }
    }
}

/* Inputs whose log2 lies so close to a rounding boundary that the fast path
 * leaves them to the exact routine, as found by the search below: all 29
 * for q of 28 or less (116 in all, none below q = 24), and 318745097 in
 * Q30, the closest of all inputs to a boundary. */
struct Input {
    int32_t x;
    int32_t q;
};
const Input kLeftToExact[] = {
    {406476219, 24},  {920666823, 24},  {940726483, 24},  {193239663, 26},  {772314767, 26},
    {1323016371, 26}, {1644356855, 26}, {96576979, 27},   {126449129, 27},  {251136853, 27},
    {777608819, 27},  {1016813635, 27}, {1318160745, 27}, {1606157689, 27}, {1715597111, 27},
    {1735522703, 27}, {32869729, 28},   {42842499, 28},   {213011459, 28},  {897257791, 28},
    {994937023, 28},  {1262998429, 28}, {1603901299, 28}, {1700902771, 28}, {1712190817, 28},
    {1749736751, 28}, {1779734665, 28}, {1835276189, 28}, {1989061369, 28}, {318745097, 30},
};

TEST(QmFast, Log2InputsNextToBoundariesTakeTheExactRoutine) {
    for (const Input &c : kLeftToExact) {
        uint64_t frac = 0;
        EXPECT_FALSE(fast_frac(mantissa_q31(c.x), c.q, &frac)) << c.x << ", " << c.q;
        const qmref::Rounded want = qmref::log2_ref(c.x, c.q);
        ASSERT_TRUE(want.decided);
        EXPECT_EQ(qm_log2(c.x, c.q), want.value) << c.x << ", " << c.q;
    }
}

/* The error bound makes the fast path give up on a fraction of about
 * 2 * kLog2Error / 2^(63 - q) of the inputs: never in the estimator's Q16
 * and Q24 sweeps, and rarely even in Q30. */
TEST(QmFast, Log2RarelyLeavesInputsToTheExactRoutine) {
    const int32_t kDense = 1 << 22;
    const int kRandomPerQ = 1 << 16;
    const uint64_t kRare = 1000000; /* at most one call in a million */
    uint64_t calls = 0;
    uint64_t left = 0;
    uint64_t frac = 0;
    const int kDenseQs[] = {16, 24};
    for (int q : kDenseQs)
        for (int32_t x = 1; x <= kDense; x++, calls++)
            left += !fast_frac(mantissa_q31(x), q, &frac);
    qmtest::Rng rng(6);
    for (int q = 0; q <= 30; q++)
        for (int i = 0; i < kRandomPerQ; i++, calls++)
            left += !fast_frac(mantissa_q31(rng.positive()), q, &frac);
    printf("log2 fast path: %llu of %llu calls left to the exact routine\n",
           (unsigned long long)left, (unsigned long long)calls);
    EXPECT_LE(left * kRare, calls);
}

/*
 * Every mantissa (the odd part of every positive int32): the fast value
 * lies within kLog2Error of the 64-bit routine's interval [s, s + 4) units
 * of 2^-64, and at every q the fast path either gives up or gives the exact
 * routine's result.
 */
TEST(QmFastExhaustive, Log2FastPathAgreesWithTheExactRoutine) {
    if (!qmtest::exhaustive_requested())
        GTEST_SKIP() << "set VZ_QMATH_EXHAUSTIVE=1 to search every input (minutes)";
    using qmath_core::log2_bits;
    using qmath_core::settled;
    std::mutex lock;
    std::vector<Input> left;         /* by the fast path, at some q */
    std::vector<Input> failed;       /* outside the bound, or a wrong result */
    std::atomic<uint64_t> widest(0); /* largest |2 * fast - s - 2| seen */
    qmtest::parallel_for((uint32_t)1 << 30, [&](uint32_t i) {
        const int32_t x = (int32_t)(2 * i + 1);
        const uint32_t m = mantissa_q31(x);
        const uint64_t s = log2_bits<2>((uint64_t)m << 32);
        const uint64_t fast = 2 * log2_q63(m); /* in Q64 */
        const uint64_t err = 2 * kLog2Error;
        const uint64_t dev = fast > s + 2 ? fast - s - 2 : s + 2 - fast;
        for (uint64_t seen = widest.load();
             dev > seen && !widest.compare_exchange_weak(seen, dev);) {}
        bool ok = s + 4 <= fast + err && fast <= s + err;
        for (int q = 0; q <= 30; q++) {
            uint64_t frac = 0;
            if (!fast_frac(m, q, &frac)) {
                std::lock_guard<std::mutex> guard(lock);
                left.push_back({x, q});
                continue;
            }
            const int shift = 63 - q;
            const uint64_t exact =
                settled(s, shift, qmath_core::kLog2Slack64) ? s : log2_bits<3>((uint64_t)m << 32);
            ok = ok && frac == ((exact >> shift) + 1) >> 1;
        }
        if (!ok) {
            std::lock_guard<std::mutex> guard(lock);
            failed.push_back({x, 0});
        }
    });
    printf("log2 fast path: widest error %llu units of 2^-64, bound %llu\n",
           (unsigned long long)widest.load(), (unsigned long long)(2 * kLog2Error));
    for (const Input &c : left)
        printf("log2 fast path gives up: x = %d, q = %d\n", (int)c.x, (int)c.q);
    EXPECT_TRUE(failed.empty());
    for (const Input &c : failed) ADD_FAILURE() << "qm_log2 fast path for x = " << c.x;
}

} // namespace
