/*
 * libqmath: fixed-point functions in integer arithmetic only.
 *
 * Qq is a signed 32-bit integer with q fraction bits (real value x / 2^q).
 * Every function takes q in 0..30 and rounds its result to the nearest Qq
 * value (halves away from zero). Results that do not fit 32 bits saturate.
 * A q outside 0..30 gives 0.
 *
 * Threads: no state; every function may be called from any thread.
 */
#ifndef VUZUDOVU_QMATH_H
#define VUZUDOVU_QMATH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Square root of x (Qq) in Qq, rounded to nearest. x <= 0 gives 0. */
int32_t qm_sqrt(int32_t x, int32_t q);

/* Base-2 logarithm of x (Qq) in Qq, rounded to nearest; negative below 1.0.
 * x <= 0 gives INT32_MIN, the most negative value. */
int32_t qm_log2(int32_t x, int32_t q);

/* 2 raised to x (Qq) in Qq, rounded to nearest. Results above INT32_MAX give
 * INT32_MAX; results that round below one unit give 0. */
int32_t qm_exp2(int32_t x, int32_t q);

/* Entry q (0..31) holds 2^-q: multiplying a Qq integer by it gives its real
 * value in single precision. */
extern const float qm_to_float_tab[32];

#ifdef __cplusplus
}
#endif

#endif
