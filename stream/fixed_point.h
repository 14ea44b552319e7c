/* SPDX-License-Identifier: BSD-2-Clause */
// The fixed-point conversions of the stream layer, on the estimator's own
// rounding rules (src/noise/fixed.h) and the project's formats (qmath.h).
#ifndef VZSTREAM_FIXED_POINT_H
#define VZSTREAM_FIXED_POINT_H

#include <cmath>
#include <cstdint>

#include "fixed.h"

namespace vz::fixed {

using vz::kFullScale;
using vz::kQ16;
using vz::kQ24;
using vz::round_shift;

// A real value in Q24, rounded to nearest with halves away from zero; the
// table's ranges keep |v| below 128, where it fits.
inline int32_t q24_of(double v) {
    return static_cast<int32_t>(std::llround(std::ldexp(v, kQ24)));
}

} // namespace vz::fixed

#endif
