/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Fast path of qm_log2: a table lookup and a short series in 64-bit fixed
 * point with a proven error bound, and a rounding step that gives up when
 * that bound does not decide the result. qmath.cpp then takes the exact
 * two-pass routine of qmath_core.h, which gives the same correctly rounded
 * result; the fast path only decides sooner.
 *
 * The tests include this header: they check the table, the rounding step
 * at its boundaries and how rarely it gives up, and on request compare the
 * fast path with the exact routine for every input.
 */
#ifndef VUZUDOVU_QMATH_FAST_H
#define VUZUDOVU_QMATH_FAST_H

#include <stdint.h>

#include "qmath_log2_table.h"

namespace qmath_fast {

/* floor(a * b / 2^64): the top half of the 128-bit product (one multiply
 * where the compiler offers 128-bit integers, four on 32-bit targets). */
inline uint64_t mul_hi64(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
    return (uint64_t)(((unsigned __int128)a * b) >> 64);
#else
    const uint64_t a_lo = (uint32_t)a, a_hi = a >> 32;
    const uint64_t b_lo = (uint32_t)b, b_hi = b >> 32;
    const uint64_t lo_lo = a_lo * b_lo;
    const uint64_t hi_lo = a_hi * b_lo;
    const uint64_t lo_hi = a_lo * b_hi;
    const uint64_t mid = (lo_lo >> 32) + (uint32_t)hi_lo + (uint32_t)lo_hi; /* < 3 * 2^32 */
    return a_hi * b_hi + (hi_lo >> 32) + (lo_hi >> 32) + (mid >> 32);
#endif
}

/*
 * round(v * 2^(q - 63)) for q in 0..30 (halves upwards) into *out, when
 * every value within err of v rounds the same; false when one does not.
 * Needs v < 2^63 and err below 2^32, half a unit of Q30.
 */
inline bool round_q63(uint64_t v, uint64_t err, int q, uint64_t *out) {
    const int shift = 63 - q;
    const uint64_t half = (uint64_t)1 << (shift - 1);
    const uint64_t lo = (v + half - err) >> shift;
    *out = lo;
    return lo == (v + half + err) >> shift;
}

/* log2(e) in Q63, rounded to nearest. */
const uint64_t kLog2E = 0xB8AA3B295C17F0BCu;

/* log2(e) / k in Q32, within 2/3 of a unit for k >= 3. */
constexpr uint32_t log2e_over_q32(uint32_t k) {
    return (uint32_t)(((kLog2E >> 30) + k) / (2 * k));
}

/* z * p in Q32, truncated, for p in Q32 and w32 = 2^8 z in Q32. */
inline uint32_t z_times_q32(uint32_t w32, uint32_t p) {
    return (uint32_t)((uint64_t)w32 * p >> 40);
}

/*
 * log2 m in Q63 for a mantissa m in [1, 2), given in Q31 (2^31 <= m_q31).
 *
 * The entry for the top 8 fraction bits gives m * recip = 1 + z exactly in
 * Q62, with 0 <= z < 2^-8 (the tests check both ends of every entry's
 * interval), and log2 m = entry.log2 + log2(1 + z), where
 *
 *   log2(1 + z) = a1 z - z^2 p2 + r,  p2 = a2 - z p3,
 *   p3 = a3 - z (a4 - z (a5 - z a6)),
 *
 * a_k = log2(e) / k, and 0 <= r < a7 z^7 (alternating, decreasing terms).
 * p3 is taken in Q32, p2 and z^2 in Q64, the rest in Q63; w = 2^8 z is
 * exact in Q64 and w32 is w truncated to Q32. a1 z and z^2 do not wait for
 * the series.
 *
 * Error bound, in units of 2^-63:
 * - p6..p3: each Q32 step truncates by less than 2^-32, its constant is
 *   within 2/3 * 2^-32 and w32 within 2^-32 of w, so the error e_k of p_k
 *   obeys e_k < 5/3 * 2^-32 + (e_(k+1) + 2^-32 a_(k+1)) / 2^8 with
 *   e_6 < 2/3 * 2^-32: e_3 < 1.675 * 2^-32. It reaches the result times
 *   z^3 < 2^-24: below 215 units.
 * - the remainder r < 0.2061 * 2^-56: below 26.4 units.
 * - the table entry: 1/2 unit; the truncations of a1 z and z^2 p2: 1 unit
 *   each; those of z p3 and z^2 and the rounding of kLog2E, all scaled by z
 *   or z^2: below 0.01.
 * In all the result lies within 244 units of 2^63 * log2 m (so in
 * [0, 2^63)). The search over every mantissa in the tests finds at most 114.
 */
const uint64_t kLog2Error = 256;

inline uint64_t log2_q63(uint32_t m_q31) {
    const Log2Entry &t = kLog2Table[(m_q31 >> (31 - kLog2TableBits)) - kLog2TableSize];
    const uint64_t z_q62 = (uint64_t)m_q31 * t.recip - ((uint64_t)1 << 62);
    const uint64_t w = z_q62 << 10; /* 2^8 z in Q64, exact */
    const uint32_t w32 = (uint32_t)(w >> 32);
    const uint64_t a1_z = mul_hi64(w, kLog2E) >> 8; /* Q63 */
    const uint64_t w2 = mul_hi64(w, w);             /* 2^16 z^2 in Q64 */
    uint32_t p3 = log2e_over_q32(6);
    p3 = log2e_over_q32(5) - z_times_q32(w32, p3);
    p3 = log2e_over_q32(4) - z_times_q32(w32, p3);
    p3 = log2e_over_q32(3) - z_times_q32(w32, p3);
    /* a2 = log2(e) / 2 is kLog2E read in Q64; z * p3 in Q64 is w * p3 / 2^40. */
    const uint64_t z_p3 = ((w >> 32) * p3 + ((uint64_t)(uint32_t)w * p3 >> 32)) >> 8;
    const uint64_t p2 = kLog2E - z_p3;
    return t.log2 + a1_z - (mul_hi64(w2, p2) >> 17);
}

} /* namespace qmath_fast */

#endif
