/* SPDX-License-Identifier: BSD-2-Clause */
// Fixed-point helpers: the rounding rules every step of the estimator uses.
//
// Qn is a signed 32-bit integer with n fraction bits. Products of two 32-bit
// values are formed in 64 bits and only the final result is cut to 32 bits.
// Where a value wraps, it is computed wider and cut with wrap32(): signed
// overflow is never relied on.
#ifndef VUZUDOVU_NOISE_FIXED_H
#define VUZUDOVU_NOISE_FIXED_H

#include <cstdint>

#include "qmath.h"

namespace vz {

// The project's fixed-point formats (qmath.h), as the estimator names them.
constexpr int kQ16 = QM_Q16; // values in pixel levels, relative heights, factors
constexpr int kQ24 = QM_Q24; // levels, fractions of the full pixel range
constexpr int32_t kQ16One = QM_ONE(QM_Q16);
constexpr int32_t kQ24One = QM_ONE(QM_Q24);   // 1.0 in Q24: the full range
constexpr int32_t kQ24Half = QM_HALF(QM_Q24); // 0.5 in Q24
constexpr int32_t kFullScale = QM_FULL_SCALE; // pixel levels of the level 1.0

// Right shifts of negative values must propagate the sign (they do on every
// compiler we build with; C++20 guarantees it).
static_assert((-3 >> 1) == -2, "arithmetic right shift required");

// The low 32 bits of v as a signed number (two's complement).
constexpr int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// 32-bit wrapping sum and difference.
constexpr int32_t add32(int32_t a, int32_t b) {
    return wrap32(int64_t{a} + b);
}
constexpr int32_t sub32(int32_t a, int32_t b) {
    return wrap32(int64_t{a} - b);
}

// Widening product of two 32-bit values.
constexpr int64_t mul64(int64_t a, int64_t b) {
    return a * b;
}

// Rounding shift R(v, k) = (v + 2^(k-1)) >> k, halves towards plus infinity,
// written as ((v >> (k-1)) + 1) >> 1 so that it cannot overflow. k >= 0.
constexpr int64_t round_shift(int64_t v, int k) {
    if (k <= 0) return v;
    if (k > 63) return v < 0 ? -1 : 0;
    return ((v >> (k - 1)) + 1) >> 1;
}

// R(v, k) cut to 32 bits.
constexpr int32_t round_shift32(int64_t v, int k) {
    return wrap32(round_shift(v, k));
}

// v * 2^k on 32 bits: a wrapping left shift for k >= 0, R(v, -k) otherwise.
constexpr int32_t scale_pow2(int32_t v, int k) {
    if (k >= 32) return 0;
    if (k >= 0)
        return wrap32(static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(v)) << k));
    return round_shift32(v, -k);
}

// Rounding division n / d: (n + (|d| >> 1)) / d, truncating towards zero.
// For n >= 0 and d > 0 this is n / d rounded half up. d != 0.
constexpr int64_t round_div(int64_t n, int64_t d) {
    const int64_t half = (d < 0 ? -d : d) >> 1;
    return (n + half) / d;
}

// Rounding division of 2^k by d.
constexpr int64_t round_div_pow2(int k, int64_t d) {
    return round_div(int64_t{1} << k, d);
}

// Symmetric rounding division n / d: half the divisor is added to a
// non-negative dividend and subtracted from a negative one, so halves round
// away from zero. d != 0.
constexpr int64_t sym_round_div(int64_t n, int64_t d) {
    const int64_t half = (d < 0 ? -d : d) >> 1;
    return (n >= 0 ? n + half : n - half) / d;
}

constexpr int64_t abs64(int64_t v) {
    return v < 0 ? -v : v;
}

} // namespace vz

#endif
