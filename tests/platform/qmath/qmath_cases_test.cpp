// SPDX-License-Identifier: BSD-2-Clause
/* Fixed values: results the estimator's constants rest on, exact cases and
 * the defined results outside the functions' ranges. */
#include <gtest/gtest.h>

#include <cmath>

#include "qmath.h"

namespace {

enum Function { kSqrt, kLog2, kExp2 };

struct Case {
    Function fn;
    int32_t x;
    int32_t q;
    int32_t want;
};

int32_t call(Function fn, int32_t x, int32_t q) {
    switch (fn) {
    case kSqrt:
        return qm_sqrt(x, q);
    case kLog2:
        return qm_log2(x, q);
    case kExp2:
        return qm_exp2(x, q);
    }
    return 0;
}

const char *name(Function fn) {
    static const char *const kNames[] = {"qm_sqrt", "qm_log2", "qm_exp2"};
    return kNames[fn];
}

const int32_t kQ16One = 1 << 16;
const int32_t kQ30One = 1 << 30;

const Case kCases[] = {
    /* Values the estimator's derivations and worked examples use. */
    {kLog2, 1678, 24, -222926805}, /* default min_level */
    {kLog2, 209901, 16, 110058},   /* a block term */
    {kLog2, 1, 24, -402653184},    /* -24.0 */
    {kSqrt, 16 * kQ16One, 16, 4 * kQ16One},
    {kSqrt, 64 * kQ16One, 16, 8 * kQ16One},
    {kExp2, 408191, 16, 4914116}, /* a histogram peak's level */
    /* Exact cases. */
    {kSqrt, 1, 0, 1},
    {kSqrt, 1, 30, 1 << 15}, /* sqrt(2^-30) = 2^-15 */
    {kSqrt, kQ30One, 30, kQ30One},
    {kSqrt, 2, 0, 1},                   /* 1.414 */
    {kSqrt, 3, 0, 2},                   /* 1.732 */
    {kSqrt, INT32_MAX, 30, 1518500250}, /* the largest result */
    {kLog2, kQ16One, 16, 0},
    {kLog2, 2 * kQ16One, 16, kQ16One},
    {kLog2, kQ16One / 2, 16, -kQ16One},
    {kLog2, INT32_MAX, 0, 31},       /* 30.9999... */
    {kLog2, 1 << 28, 30, INT32_MIN}, /* -2.0 fits exactly */
    {kExp2, 0, 0, 1},
    {kExp2, 0, 30, kQ30One},
    {kExp2, 30, 0, 1 << 30},
    {kExp2, -kQ16One, 16, kQ16One / 2},
    {kExp2, -1, 0, 1},                 /* one half rounds up */
    {kExp2, -17 * kQ16One, 16, 1},     /* 2^-17 is one half of 2^-16 */
    {kExp2, -17 * kQ16One - 1, 16, 0}, /* just below one half */
    {kExp2, -2, 0, 0},                 /* a quarter */
    /* Saturation. */
    {kLog2, 1, 30, INT32_MIN}, /* -30.0 */
    {kLog2, (1 << 27) + 1, 30, INT32_MIN},
    {kLog2, 1, 27, INT32_MIN},       /* -27.0 */
    {kLog2, 1, 26, -26 * (1 << 26)}, /* -26.0 still fits */
    {kExp2, 31, 0, INT32_MAX},       /* 2^31 */
    {kExp2, 15 * kQ16One, 16, INT32_MAX},
    {kExp2, INT32_MAX, 30, INT32_MAX},
    {kExp2, INT32_MAX, 0, INT32_MAX},
    {kExp2, INT32_MIN, 0, 0},
    {kExp2, INT32_MIN, 16, 0},
    {kExp2, INT32_MIN, 30, 1 << 28}, /* 2^-2.0 */
    /* Arguments outside the domain. */
    {kSqrt, 0, 16, 0},
    {kSqrt, -1, 16, 0},
    {kSqrt, INT32_MIN, 0, 0},
    {kLog2, 0, 16, INT32_MIN},
    {kLog2, -1, 24, INT32_MIN},
    {kLog2, INT32_MIN, 0, INT32_MIN},
    /* q outside 0..30. */
    {kSqrt, kQ16One, -1, 0},
    {kSqrt, kQ16One, 31, 0},
    {kLog2, kQ16One, 31, 0},
    {kLog2, 0, 31, 0},
    {kLog2, kQ16One, INT32_MIN, 0},
    {kExp2, 0, -1, 0},
    {kExp2, 0, 31, 0},
    {kExp2, 0, INT32_MAX, 0},
};

TEST(QmCases, FixedValues) {
    for (const Case &c : kCases)
        EXPECT_EQ(call(c.fn, c.x, c.q), c.want) << name(c.fn) << "(" << c.x << ", " << c.q << ")";
}

TEST(QmToFloatTab, HoldsNegativePowersOfTwo) {
    for (int q = 0; q < 32; q++)
        EXPECT_EQ(qm_to_float_tab[q], std::ldexp(1.0f, -q)) << "entry " << q;
    EXPECT_EQ(qm_to_float_tab[24], 5.9604645e-8f);
}

} // namespace
