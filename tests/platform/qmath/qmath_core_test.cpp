// SPDX-License-Identifier: BSD-2-Clause
/*
 * The two-pass evaluation of qmath_core.h: the inputs whose 64-bit pass
 * cannot decide the rounding, and, on request, the search over every input
 * which shows that the 96-bit pass always can.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "qmath.h"
#include "qmath/qmath_core.h"
#include "exhaustive.h"
#include "reference.h"

namespace {

using namespace qmath_core;

uint64_t mantissa_q63(int32_t x) {
    int e = 30;
    while (((uint32_t)x >> e) == 0) e--;
    return (uint64_t)x << (63 - e);
}

/* Every input of qm_log2 and qm_exp2 on which the 64-bit pass is undecided,
 * as found by the search below. */
struct HardCase {
    int32_t x;
    int32_t q;
};
const HardCase kHardLog2[] = {
    {318745097, 30},
};
/* One input (x, q) for each fraction f / 2^30 that has undecided results. */
const HardCase kHardExp2[] = {
    {442755021, 27},   {-664330509, 28}, {-294232503, 28}, {143470521, 28}, {449914909, 28},
    {669493227, 28},   {-139077857, 29}, {125738227, 29},  {378220585, 29}, {646009363, 29},
    {697802251, 29},   {756619569, 29},  {790352877, 29},  {817993395, 29}, {890463213, 29},
    {-2030375007, 30}, {-833958347, 30}, {107708225, 30},  {544055347, 30}, {695178213, 30},
};

TEST(QmCore, HardLog2InputsTakeTheWidePass) {
    for (const HardCase &c : kHardLog2) {
        const uint64_t m = mantissa_q63(c.x);
        const int shift = 63 - c.q;
        EXPECT_FALSE(settled(log2_bits<2>(m), shift, kLog2Slack64)) << c.x << ", " << c.q;
        EXPECT_TRUE(settled(log2_bits<3>(m), shift, kLog2Slack96)) << c.x << ", " << c.q;
        const qmref::Rounded want = qmref::log2_ref(c.x, c.q);
        ASSERT_TRUE(want.decided);
        EXPECT_EQ(qm_log2(c.x, c.q), want.value) << c.x << ", " << c.q;
    }
}

TEST(QmCore, HardExp2InputsTakeTheWidePass) {
    for (const HardCase &c : kHardExp2) {
        const uint32_t one = (uint32_t)1 << c.q;
        const uint32_t f = (uint32_t)c.x & (one - 1);
        const int k = c.q + (int)(((int64_t)c.x - f) / one);
        const int shift = 62 - k;
        EXPECT_FALSE(settled(exp2_q63<2>(f, c.q), shift, kExp2Slack64)) << c.x << ", " << c.q;
        EXPECT_TRUE(settled(exp2_q63<3>(f, c.q), shift, kExp2Slack96)) << c.x << ", " << c.q;
        const qmref::Rounded want = qmref::exp2_ref(c.x, c.q);
        ASSERT_TRUE(want.decided);
        EXPECT_EQ(qm_exp2(c.x, c.q), want.value) << c.x << ", " << c.q;
    }
}

struct Found {
    std::mutex lock;
    std::vector<HardCase> undecided; /* by the 64-bit pass */
    std::vector<HardCase> failed;    /* wide pass undecided or wrong */
    void add(std::vector<HardCase> *list, int32_t x, int32_t q) {
        std::lock_guard<std::mutex> guard(lock);
        list->push_back({x, q});
    }
};

/* Every mantissa m of a positive int32 (its odd part) at every q. */
TEST(QmCoreExhaustive, Log2WidePassAlwaysDecides) {
    if (!qmtest::exhaustive_requested())
        GTEST_SKIP() << "set VZ_QMATH_EXHAUSTIVE=1 to search every input (minutes)";
    Found found;
    qmtest::parallel_for((uint32_t)1 << 30, [&](uint32_t i) {
        const int32_t x = (int32_t)(2 * i + 1);
        const uint64_t m = mantissa_q63(x);
        const uint64_t s = log2_bits<2>(m);
        for (int q = 0; q <= 30; q++) {
            if (settled(s, 63 - q, kLog2Slack64)) continue;
            found.add(&found.undecided, x, q);
            const qmref::Rounded want = qmref::log2_ref(x, q);
            if (!settled(log2_bits<3>(m), 63 - q, kLog2Slack96) || !want.decided ||
                qm_log2(x, q) != want.value)
                found.add(&found.failed, x, q);
        }
    });
    for (const HardCase &c : found.undecided)
        printf("log2 64-bit pass undecided: x = %d, q = %d\n", (int)c.x, (int)c.q);
    EXPECT_TRUE(found.failed.empty());
    for (const HardCase &c : found.failed) ADD_FAILURE() << "qm_log2(" << c.x << ", " << c.q << ")";
}

/* exp2 depends on f / 2^q and k only: f / 2^30 covers every fraction, and k
 * goes over 0..30, more than any q can reach with that fraction. */
TEST(QmCoreExhaustive, Exp2WidePassAlwaysDecides) {
    if (!qmtest::exhaustive_requested())
        GTEST_SKIP() << "set VZ_QMATH_EXHAUSTIVE=1 to search every input (minutes)";
    const int kQ = 30;
    Found found;
    qmtest::parallel_for((uint32_t)1 << kQ, [&](uint32_t f) {
        const uint64_t g = exp2_q63<2>(f, kQ);
        for (int k = 0; k <= 30; k++) {
            if (settled(g, 62 - k, kExp2Slack64)) continue;
            found.add(&found.undecided, (int32_t)f, k);
            const uint64_t wide = exp2_q63<3>(f, kQ);
            const qmref::Rounded want = qmref::exp2_scaled_ref(f, kQ, k);
            const int64_t got = (int64_t)(((wide >> (62 - k)) + 1) >> 1);
            if (!settled(wide, 62 - k, kExp2Slack96) || !want.decided ||
                std::min<int64_t>(got, INT32_MAX) != want.value)
                found.add(&found.failed, (int32_t)f, k);
        }
    });
    for (const HardCase &c : found.undecided)
        printf("exp2 64-bit pass undecided: f = %d / 2^30, k = %d\n", (int)c.x, (int)c.q);
    EXPECT_TRUE(found.failed.empty());
    for (const HardCase &c : found.failed)
        ADD_FAILURE() << "exp2 of f = " << c.x << " / 2^30 scaled by 2^" << c.q;
}

} // namespace
