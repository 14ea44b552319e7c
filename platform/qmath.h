/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * libqmath: fixed-point functions in integer arithmetic only.
 *
 * Qq is a signed 32-bit integer with q fraction bits (real value x / 2^q).
 * Every function takes q in 0..30 and returns its exact result rounded to the
 * nearest Qq value (halves away from zero; only qm_exp2 can meet one). The
 * results are the same bits on every target. Results that do not fit 32 bits
 * saturate. A q outside 0..30 gives 0.
 *
 * Threads: no state; every function may be called from any thread.
 */
#ifndef VUZUDOVU_QMATH_H
#define VUZUDOVU_QMATH_H

/* The fixed-point formats the project uses: a Qn value is a signed 32-bit
 * integer with n fraction bits, QM_ONE(n) stands for 1.0 and QM_HALF(n) for
 * 0.5. Levels are Q24 fractions of the full pixel range (QM_ONE(24) = 255
 * pixel levels); values in pixel levels are Q16. */
#define QM_Q16 16
#define QM_Q24 24
#define QM_ONE(n) ((int32_t)1 << (n))
#define QM_HALF(n) ((int32_t)1 << ((n) - 1))
/* Pixel levels of the full 8-bit range, the level 1.0. */
#define QM_FULL_SCALE 255

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Square root of x (Qq) in Qq, rounded to nearest. x <= 0 gives 0. Every
 * positive x has a result in range (at most 1518500250, for INT32_MAX in
 * Q30). */
int32_t qm_sqrt(int32_t x, int32_t q);

/* Base-2 logarithm of x (Qq) in Qq, rounded to nearest; negative below 1.0.
 * x <= 0 gives INT32_MIN, the most negative value. So do results below
 * INT32_MIN, which only q of 27 or more can produce (x = 1 in Q30 would be
 * -30.0). */
int32_t qm_log2(int32_t x, int32_t q);

/* 2 raised to x (Qq) in Qq, rounded to nearest; every x is accepted. Results
 * that round above INT32_MAX give INT32_MAX: every x of 31 - q (as a real
 * value) and more, and the few just below. Results below one half of a unit
 * give 0; one half itself gives 1. */
int32_t qm_exp2(int32_t x, int32_t q);

/* Entry q (0..31) holds 2^-q: multiplying a Qq integer by it gives its real
 * value in single precision. */
extern const float qm_to_float_tab[32];

#ifdef __cplusplus
}
#endif

#endif
