// SPDX-License-Identifier: BSD-2-Clause
// The estimator's two tests of a block, in one place for the estimator and
// for the stream layer's readings that pool the very blocks it accepts: a
// reference near black or white, and a mean that changed too much between
// the frames. The bounds come from the parameters (params.h:
// derived_consts).
#ifndef NOISE_BLOCK_TESTS_H
#define NOISE_BLOCK_TESTS_H

#include <cstdint>

#include "fixed.h"

namespace vz {

// The reference block's pixel sum lies outside [sum_min, sum_max].
constexpr bool near_black_or_white(int32_t ref_sum, int32_t sum_min, int32_t sum_max) {
    return ref_sum < sum_min || ref_sum > sum_max;
}

// The sum of the block's half-differences floor((ref - cur) / 2) is at
// diff_max or beyond, either way.
constexpr bool mean_changed(int64_t half_sum, int32_t diff_max) {
    return abs64(half_sum) >= diff_max;
}

} // namespace vz

#endif
