// SPDX-License-Identifier: BSD-2-Clause
#include "reference.h"

namespace qmref {
namespace {

const int kLimbs = 4;
const int kFracBits = 127;

/* Round-to-nearest constants in Q127. */
const Q127 kLn2 = {{0x58B90BFB, 0xE8E7BCD5, 0xE4F1D9CC, 0x01F97B58}};
const Q127 kLog2E = {{0xB8AA3B29, 0x5C17F0BB, 0xBE87FED0, 0x691D3E89}};
const Q127 kOne = {{0x80000000, 0, 0, 0}};

/* Error bound of log2_frac, in units of 2^-127 (about a quarter is used). */
const uint64_t kLog2FracError = 4096;

bool is_zero(const Q127 &a) {
    for (int i = 0; i < kLimbs; i++)
        if (a.w[i] != 0) return false;
    return true;
}

Q127 add(const Q127 &a, const Q127 &b) {
    Q127 r;
    uint64_t carry = 0;
    for (int i = kLimbs - 1; i >= 0; i--) {
        const uint64_t t = (uint64_t)a.w[i] + b.w[i] + carry;
        r.w[i] = (uint32_t)t;
        carry = t >> 32;
    }
    return r;
}

/* a / d, truncated. */
Q127 div_small(const Q127 &a, uint32_t d) {
    Q127 r;
    uint64_t rem = 0;
    for (int i = 0; i < kLimbs; i++) {
        const uint64_t cur = rem << 32 | a.w[i];
        r.w[i] = (uint32_t)(cur / d);
        rem = cur % d;
    }
    return r;
}

/* n / d for n < d, truncated: long division one limb at a time gives
 * floor(n * 2^128 / d), halved to Q127. */
Q127 ratio(uint32_t n, uint32_t d) {
    uint32_t q128[kLimbs];
    uint64_t rem = n;
    for (int i = 0; i < kLimbs; i++) {
        const uint64_t cur = rem << 32;
        q128[i] = (uint32_t)(cur / d);
        rem = cur % d;
    }
    Q127 r;
    for (int i = 0; i < kLimbs; i++) r.w[i] = q128[i] >> 1 | (i > 0 ? q128[i - 1] << 31 : 0);
    return r;
}

/* f / 2^q exactly, for f < 2^q <= 2^31: it fits the top limb. */
Q127 dyadic(uint32_t f, int q) {
    Q127 r = {};
    r.w[0] = f << (31 - q);
    return r;
}

int bit(const Q127 &a, int i) { /* bit i, 0 the lowest */
    return (int)(a.w[3 - i / 32] >> (i % 32) & 1);
}

/* log2(m) for m = x / 2^e in [1, 2): ln m = 2 atanh(z), z = (m - 1) / (m + 1)
 * = (x - 2^e) / (x + 2^e) <= 1/3, summed until the terms vanish. */
Q127 log2_frac(uint32_t x, int e) {
    const uint32_t pow = (uint32_t)1 << e;
    const Q127 z = ratio(x - pow, x + pow);
    const Q127 z2 = mul(z, z);
    Q127 sum = {};
    Q127 term = z;
    for (uint32_t k = 0; !is_zero(term); k++) {
        sum = add(sum, div_small(term, 2 * k + 1));
        term = mul(term, z2);
    }
    return mul(add(sum, sum), kLog2E);
}

int32_t saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

/* floor(v / 2^shift) for 96 <= shift <= 127, and whether v is within error
 * units of a multiple of 2^shift (then the floor of the exact value may
 * differ). */
uint64_t floor_shift(const Q127 &v, int shift, uint64_t error, bool *near) {
    uint64_t hi = 0;
    for (int i = 127; i >= shift; i--) hi = hi << 1 | (uint64_t)bit(v, i);
    /* The low bits, saturated at 2^63: distances beyond that are never near. */
    const uint64_t cap = (uint64_t)1 << 63;
    uint64_t lo = 0;
    uint64_t rest = 0; /* 2^shift - lo, likewise saturated */
    for (int i = shift - 1; i >= 0; i--) {
        lo = lo >= cap ? cap : lo << 1 | (uint64_t)bit(v, i);
        rest = rest >= cap ? cap : rest << 1 | (uint64_t)(1 - bit(v, i));
    }
    rest = rest >= cap ? cap : rest + 1;
    *near = lo < error || rest <= error;
    return hi;
}

} /* namespace */

Q127 mul(const Q127 &a, const Q127 &b) {
    uint32_t p[2 * kLimbs] = {};
    for (int i = kLimbs - 1; i >= 0; i--) {
        uint64_t carry = 0;
        for (int j = kLimbs - 1; j >= 0; j--) {
            const uint64_t t = (uint64_t)a.w[i] * b.w[j] + p[i + j + 1] + carry;
            p[i + j + 1] = (uint32_t)t;
            carry = t >> 32;
        }
        p[i] = (uint32_t)carry;
    }
    /* p has 254 fraction bits; keep 127. */
    Q127 r;
    for (int i = 0; i < kLimbs; i++) r.w[i] = p[i] << 1 | p[i + 1] >> 31;
    return r;
}

bool is_rounded_sqrt(int32_t x, int q, int32_t r) {
    /* (r - 1/2)^2 < x * 2^q < (r + 1/2)^2, times 4: an even number between two
   * odd squares, all below 2^64. */
    if (r < 0) return false;
    const uint64_t four_n = (uint64_t)x << (q + 2); /* below 2^63 */
    const uint64_t below = r > 0 ? 2 * (uint64_t)r - 1 : 0;
    const uint64_t above = 2 * (uint64_t)r + 1;
    return below * below < four_n && four_n < above * above;
}

Rounded round_scaled(const Q127 &v, int k, uint64_t error) {
    bool near = false;
    const uint64_t twice = floor_shift(v, kFracBits - 1 - k, error, &near);
    Rounded r = {saturate((int64_t)((twice + 1) >> 1)), !near};
    return r;
}

Rounded log2_ref(int32_t x, int q) {
    int e = 30;
    while (((uint32_t)x >> e) == 0) e--;
    bool near = false;
    const uint64_t twice =
        floor_shift(log2_frac((uint32_t)x, e), kFracBits - 1 - q, kLog2FracError, &near);
    const int64_t frac = (int64_t)((twice + 1) >> 1); /* round(2^q log2 m) */
    const bool exact = x == (int32_t)1 << e;          /* log2 m = 0 */
    Rounded r = {saturate((int64_t)(e - q) * ((int64_t)1 << q) + frac), exact || !near};
    return r;
}

Q127 exp2_frac(uint32_t f, int q) {
    /* e^u with u = ln 2 * f / 2^q < 0.7, summed until the terms vanish. */
    const Q127 u = mul(dyadic(f, q), kLn2);
    Q127 sum = kOne;
    Q127 term = kOne;
    for (uint32_t n = 1; !is_zero(term); n++) {
        term = div_small(mul(term, u), n);
        sum = add(sum, term);
    }
    return sum;
}

Rounded exp2_scaled_ref(uint32_t f, int q, int k) {
    Rounded r = {0, true};
    if (k >= 31) { /* at least 2^31 */
        r.value = INT32_MAX;
    } else if (f == 0) { /* exactly 2^k; one half rounds up */
        r.value = k >= 0 ? (int32_t)1 << k : (k == -1 ? 1 : 0);
    } else if (k >= -1) {
        r = round_scaled(exp2_frac(f, q), k, kExp2FracError);
    } /* else below one half: 0 */
    return r;
}

Rounded exp2_ref(int32_t x, int q) {
    const int64_t one = (int64_t)1 << q;
    const int64_t f = (((int64_t)x % one) + one) % one;
    const int64_t i = ((int64_t)x - f) / one;
    const int64_t k = q + i;
    return exp2_scaled_ref((uint32_t)f, q, k > 31 ? 31 : (k < -2 ? -2 : (int)k));
}

} /* namespace qmref */
