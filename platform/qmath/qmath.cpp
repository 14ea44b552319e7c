// SPDX-License-Identifier: BSD-2-Clause
/*
 * libqmath: square root, base-2 logarithm and power of two in Qq fixed
 * point, correctly rounded, in integer arithmetic only.
 *
 * Each function splits its argument into an exact integer part and a
 * mantissa, evaluates the mantissa with guard bits (qmath_core.h) and rounds
 * once at the end. qm_log2 first tries a faster approximation with a proven
 * error bound (qmath_fast.h), which rounds nearly every input alone.
 */
#include "qmath.h"

#include "qmath_core.h"
#include "qmath_fast.h"

namespace {

const int32_t kMaxQ = 30;

bool valid_q(int32_t q) {
    return q >= 0 && q <= kMaxQ;
}

/* Index of the highest set bit of v > 0. */
int floor_log2(uint32_t v) {
#if defined(__GNUC__)
    return 31 - __builtin_clz(v);
#else
    int e = 0;
    for (int step = 16; step > 0; step >>= 1) {
        if (v >> step) {
            v >>= step;
            e += step;
        }
    }
    return e;
#endif
}

int32_t saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

/* round(2^q * log2 m) for a mantissa m in [1, 2) given in Q31, by the
 * bit-by-bit routine: floor(2^(q + 1) * log2 m) halved upwards. */
uint64_t log2_frac_exact(uint32_t m_q31, int q) {
    using namespace qmath_core;
    const uint64_t m = (uint64_t)m_q31 << 32;
    const int shift = 63 - q; /* s >> shift = floor(2^(q + 1) * log2 m) */
    uint64_t s = log2_bits<2>(m);
    if (!settled(s, shift, kLog2Slack64)) s = log2_bits<3>(m);
    return ((s >> shift) + 1) >> 1;
}

} /* namespace */

/* round(sqrt(x * 2^q)): an integer square root with remainder. */
int32_t qm_sqrt(int32_t x, int32_t q) {
    if (!valid_q(q) || x <= 0) return 0;
    uint64_t rem = (uint64_t)x << q; /* below 2^61 */
    uint64_t root = 0;
    uint64_t bit = (uint64_t)1 << 60; /* highest power of 4 that may fit */
    while (bit > rem) bit >>= 2;
    for (; bit != 0; bit >>= 2) {
        if (rem >= root + bit) {
            rem -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    /* rem = x * 2^q - root^2; the square root exceeds root + 1/2 exactly when
   * rem > root (equality would need root^2 + root + 1/4 to be an integer). */
    if (rem > root) root++;
    return (int32_t)root;
}

/*
 * With x = m * 2^e, m in [1, 2): the result is (e - q) * 2^q plus
 * round(2^q * log2 m). log2 m is never a tie: it is irrational unless m = 1.
 * The fast path rounds nearly every m; the rest, whose log2 lies within
 * kLog2Error of a rounding boundary, take the exact routine.
 */
int32_t qm_log2(int32_t x, int32_t q) {
    if (!valid_q(q)) return 0;
    if (x <= 0) return INT32_MIN;
    const int e = floor_log2((uint32_t)x);
    const uint32_t m = (uint32_t)x << (31 - e); /* the mantissa in Q31 */
    uint64_t frac;
    if (!qmath_fast::round_q63(qmath_fast::log2_q63(m), qmath_fast::kLog2Error, q, &frac))
        frac = log2_frac_exact(m, q);
    return saturate((int64_t)(e - q) * ((int64_t)1 << q) + (int64_t)frac);
}

/*
 * With x / 2^q = i + f / 2^q, 0 <= f < 2^q: the result is 2^k * 2^(f / 2^q)
 * with k = q + i, which lies in [2^k, 2^(k + 1)). A tie needs f = 0 and
 * k = -1 (exactly one half), which rounds up to 1.
 */
int32_t qm_exp2(int32_t x, int32_t q) {
    using namespace qmath_core;
    if (!valid_q(q)) return 0;
    const uint32_t f = (uint32_t)x & (((uint32_t)1 << q) - 1);
    const int64_t k = q + ((int64_t)x - f) / ((int64_t)1 << q);
    if (k > kMaxQ) return INT32_MAX;
    if (k < -1) return 0;          /* below one half */
    if (k == -1) return 1;         /* from one half to just below 1 */
    const int shift = 62 - (int)k; /* g >> shift = floor(2^(k + 1) * g) */
    uint64_t g = exp2_q63<2>(f, q);
    if (!settled(g, shift, kExp2Slack64)) g = exp2_q63<3>(f, q);
    return saturate((int64_t)(((g >> shift) + 1) >> 1));
}

const float qm_to_float_tab[32] = {
    0x1p-0f,  0x1p-1f,  0x1p-2f,  0x1p-3f,  0x1p-4f,  0x1p-5f,  0x1p-6f,  0x1p-7f,
    0x1p-8f,  0x1p-9f,  0x1p-10f, 0x1p-11f, 0x1p-12f, 0x1p-13f, 0x1p-14f, 0x1p-15f,
    0x1p-16f, 0x1p-17f, 0x1p-18f, 0x1p-19f, 0x1p-20f, 0x1p-21f, 0x1p-22f, 0x1p-23f,
    0x1p-24f, 0x1p-25f, 0x1p-26f, 0x1p-27f, 0x1p-28f, 0x1p-29f, 0x1p-30f, 0x1p-31f,
};
