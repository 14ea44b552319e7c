/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Inner loops of libqmath: fixed-point numbers of N 32-bit limbs and the
 * bit-by-bit evaluation of log2 and exp2 on them.
 *
 * Both functions are evaluated twice at most: first with N = 2 (64-bit
 * mantissas), and again with N = 3 (96 bits) only if the first result lies
 * too close to a rounding boundary to decide which way it rounds. Each loop
 * truncates, so its result is a lower bound; the slack constants below bound
 * how far the exact value can lie above it. (qm_log2 comes here only for the
 * few inputs that its fast path, qmath_fast.h, cannot round.)
 *
 * An exhaustive search over every input (run on request by the qmath tests)
 * shows that the 96-bit pass always decides, which makes every result
 * correctly rounded. It is needed rarely: for one log2 input (318745097 in
 * Q30) and for 40 pairs of exp2 fraction and binade, reached only with q of
 * 27 or more. The tests include this header for that search.
 */
#ifndef VUZUDOVU_QMATH_CORE_H
#define VUZUDOVU_QMATH_CORE_H

#include <stdint.h>

namespace qmath_core {

/* A number in [0, 2) with 32 * N - 1 fraction bits; w[0] is the most
 * significant limb and holds the units bit in its top bit. */
template <int N>
struct Fix {
    uint32_t w[N];
};

template <int N>
inline Fix<N> fix_from_q63(uint64_t v) {
    Fix<N> r = {};
    r.w[0] = (uint32_t)(v >> 32);
    r.w[1] = (uint32_t)v;
    return r;
}

/* The top 64 bits as a Q63 number, truncated. */
template <int N>
inline uint64_t fix_to_q63(const Fix<N> &a) {
    return (uint64_t)a.w[0] << 32 | a.w[1];
}

/* *r = a * b, truncated. A product of 2 or more is halved first, and then the
 * function returns 1 (log2 squares to 2 and beyond; the exp2 products stay
 * below 2). r may alias a or b. */
template <int N>
inline int fix_mul(Fix<N> *r, const Fix<N> &a, const Fix<N> &b) {
    /* p: the full product, 2N limbs with 64N - 2 fraction bits, in [0, 4). */
    uint32_t p[2 * N] = {};
    for (int i = N - 1; i >= 0; i--) {
        uint64_t carry = 0;
        for (int j = N - 1; j >= 0; j--) {
            const uint64_t t = (uint64_t)a.w[i] * b.w[j] + p[i + j + 1] + carry;
            p[i + j + 1] = (uint32_t)t;
            carry = t >> 32;
        }
        p[i] = (uint32_t)carry;
    }
    const int halve = (int)(p[0] >> 31);
    for (int k = 0; k < N; k++) r->w[k] = halve ? p[k] : p[k] << 1 | p[k + 1] >> 31;
    return halve;
}

/* Rounding v down to a multiple of 2^shift gives the same result for every
 * value in [v, v + slack]. */
inline bool settled(uint64_t v, int shift, uint64_t slack) {
    return v >> shift == (v + slack) >> shift;
}

/*
 * log2 of m in [1, 2), given as a Q63 number: the first 64 fraction bits s of
 * the binary expansion, one bit per squaring (m^2 >= 2 gives a 1 and halves
 * m). Each squaring truncates by less than 2^(1 - 32N) relative, which moves
 * the result by less than 1.45 * 2^(1 - 32N) in all; the bits after the 64th
 * add less than 2^-64. So log2(m) lies in [s, s + 4) for N = 2 and in
 * [s, s + 2) for N = 3, in units of 2^-64: no rounding boundary above s may
 * lie closer than kLog2Slack.
 */
enum { kLog2Bits = 64 };
template <int N>
inline uint64_t log2_bits(uint64_t m_q63) {
    Fix<N> y = fix_from_q63<N>(m_q63);
    uint64_t s = 0;
    for (int i = 0; i < kLog2Bits; i++) s = s << 1 | (uint64_t)fix_mul(&y, y, y);
    return s;
}
const uint64_t kLog2Slack64 = 3;
const uint64_t kLog2Slack96 = 1;

/* kExp2Factor[j - 1] = 2^(2^-j) rounded down to 96 bits, most significant limb
 * first (Q95; the first two limbs are the Q63 value rounded down). */
enum { kExp2MaxBits = 30 };
const uint32_t kExp2Factor[kExp2MaxBits][3] = {
    {0xB504F333, 0xF9DE6484, 0x597D89B3}, {0x9837F051, 0x8DB8A96F, 0x46AD2318},
    {0x8B95C1E3, 0xEA8BD6E6, 0xFBE46287}, {0x85AAC367, 0xCC487B14, 0xC5C95B8C},
    {0x82CD8698, 0xAC2BA1D7, 0x3E2A475B}, {0x8164D1F3, 0xBC030773, 0x7BE56527},
    {0x80B1ED4F, 0xD999AB6C, 0x25335719}, {0x8058D7D2, 0xD5E5F6B0, 0x94D589F6},
    {0x802C6436, 0xD0E04F50, 0xFF8CE94A}, {0x8016302F, 0x17467628, 0x3690DFE4},
    {0x800B179C, 0x82028FD0, 0x945E54E2}, {0x80058BAF, 0x7FEE3B5D, 0x1C718B38},
    {0x8002C5D0, 0x0FDCFCB6, 0xB6566A58}, {0x800162E6, 0x1BED4A48, 0xE84C2E1A},
    {0x8000B172, 0x92F702A3, 0xAA22BEAC}, {0x800058B9, 0x2ABBAE02, 0x030C5FA5},
    {0x80002C5C, 0x8DADE4D7, 0x1776C0F4}, {0x8000162E, 0x44EAF636, 0x526BE456},
    {0x80000B17, 0x21FA7C18, 0x8307016C}, {0x8000058B, 0x90DE7E4C, 0xECFC4875},
    {0x800002C5, 0xC8678F36, 0xCBFCE50A}, {0x80000162, 0xE431DB9F, 0x80B2347B},
    {0x800000B1, 0x721872D0, 0xC7B08CF1}, {0x80000058, 0xB90C1AA8, 0xA5C3736C},
    {0x8000002C, 0x5C8605A4, 0x635F2EFC}, {0x80000016, 0x2E4300E6, 0x35CF4A10},
    {0x8000000B, 0x17217FF8, 0x1BEF9C55}, {0x80000005, 0x8B90BFDD, 0x4E39CD52},
    {0x80000002, 0xC5C85FE6, 0xF72D669E}, {0x80000001, 0x62E42FF1, 0x8F9AD351},
};

/*
 * 2^(f / 2^q) for 0 <= f < 2^q, q <= 30, as a Q63 number: the product of the
 * factors 2^(2^-j) for the bits of f, highest first. Every factor and every
 * product is rounded down by less than 2^(1 - 32N) relative, at most 60
 * times, so the exact value lies in [g, g + 120) units of 2^-63 for N = 2 and
 * in [g, g + 2) for N = 3, where only the top 64 of 96 bits are kept.
 */
template <int N>
inline uint64_t exp2_q63(uint32_t f, int q) {
    Fix<N> g = {};
    g.w[0] = 0x80000000u; /* 1.0 */
    for (int j = 1; j <= q; j++) {
        if ((f >> (q - j) & 1) == 0) continue;
        Fix<N> factor;
        for (int k = 0; k < N; k++) factor.w[k] = kExp2Factor[j - 1][k];
        fix_mul(&g, g, factor);
    }
    return fix_to_q63(g);
}
const uint64_t kExp2Slack64 = 119;
const uint64_t kExp2Slack96 = 1;

} /* namespace qmath_core */

#endif
