/* SPDX-License-Identifier: BSD-2-Clause */
// Parameters: the defaults, their limits and the constants derived from them.
#ifndef VUZUDOVU_NOISE_PARAMS_H
#define VUZUDOVU_NOISE_PARAMS_H

#include <cstdint>

#include "noise.h"

namespace vz {

extern const noise_param_t kDefaultParams;

// Everything creation derives from a parameter record.
struct derived_consts {
    int32_t hist_bins;
    int32_t hist_win;
    int32_t sample_len;
    int32_t block_width;
    int32_t sum_min;
    int32_t sum_max;
    int32_t diff_max;
    int32_t area_inv;
    int32_t var_scale;
    int32_t log_scale;
    int32_t dither;
};

// Derives the constants of p for blocks block_width pixels wide (the row
// alignment of p.block_size). Returns false, and leaves *out undefined, when
// p lies outside the limits the record can represent: hist_bits 0..8,
// hist_fill >= 1 with a ring of at most 65535 entries, a block of 2..32767
// pixels, and 0 < min_level < 0.5 (so that its logarithmic scale fits Q31).
bool derive_constants(const noise_param_t &p, int32_t block_width, derived_consts *out);

// The single-precision steps of the variance normalisation, exposed for
// tests: 2 / ((255 * min_level)^2 * (N - 1)) in Q16, rounded half away from
// zero, saturated to 32 bits.
int32_t derive_var_scale(int32_t min_level, int32_t area);

} // namespace vz

#endif
