/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Reference values for the libqmath tests, computed independently of the
 * library: exact integer checks for the square root, and for log2 and exp2
 * series evaluated in 128-bit fixed point with a proven error bound.
 * Integer arithmetic only, so the references are the same on every target.
 */
#ifndef VUZUDOVU_TESTS_QMATH_REFERENCE_H
#define VUZUDOVU_TESTS_QMATH_REFERENCE_H

#include <stdint.h>

namespace qmref {

/* A number in [0, 2) with 127 fraction bits; w[0] is the most significant
 * limb. */
struct Q127 {
    uint32_t w[4];
};

/* A reference result: the correctly rounded value, saturated to 32 bits.
 * decided is false when the series value lies too close to a rounding
 * boundary for its error bound; no input is known to do so. */
struct Rounded {
    int32_t value;
    bool decided;
};

/* Whether r is sqrt(x * 2^q) rounded to nearest, for x > 0 (exact). */
bool is_rounded_sqrt(int32_t x, int q, int32_t r);

/* log2(x / 2^q) in Qq for x > 0; results below INT32_MIN give INT32_MIN. */
Rounded log2_ref(int32_t x, int q);

/* 2^k * 2^(f / 2^q) rounded to nearest (halves up), for 0 <= f < 2^q and
 * any k; results above INT32_MAX give INT32_MAX. */
Rounded exp2_scaled_ref(uint32_t f, int q, int k);

/* 2^(x / 2^q) in Qq. */
Rounded exp2_ref(int32_t x, int q);

/* 2^(f / 2^q) for 0 <= f < 2^q with its error bound in units of 2^-127. */
Q127 exp2_frac(uint32_t f, int q);
const uint64_t kExp2FracError = 1024;

/* Fixed-point helpers, exposed for the incremental sweeps. */
Q127 mul(const Q127 &a, const Q127 &b); /* truncated; a * b must be below 2 */

/* round(v * 2^k) for v in [1, 2), -1 <= k <= 30, given that v is within
 * error units of 2^-127 of the exact value. */
Rounded round_scaled(const Q127 &v, int k, uint64_t error);

} /* namespace qmref */

#endif
