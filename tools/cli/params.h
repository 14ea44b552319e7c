/*
 * The estimator's parameters in natural units, as the options give them,
 * and their conversion to noise_param_t.
 */
#ifndef VZ_CLI_PARAMS_H
#define VZ_CLI_PARAMS_H

#include "noise.h"

#include <cstdint>

namespace vz::cli {

struct NaturalParams {
    int hist_bits = 7;
    int hist_fill = 4;
    int block_size = 4;
    int sat_margin = 16;
    double min_level = 0.0001; /* fractions of the full pixel range */
    double max_level = 0.05;
    double max_tries = 4.0;    /* block tries per wanted sample */
    double smooth_win = 0.1;   /* fraction of the histogram's bins */
    double peak_height = 0.25; /* relative */
};

/* Checks every field and the limits between them, naming the option and its
 * range in the UsageFailure it throws, and converts the fields to the
 * estimator's fixed-point formats (Q24 rounded to nearest). */
noise_param_t to_noise_param(const NaturalParams &natural);

/* A Q24 value as a real number. */
double from_q24(int32_t value);

/* The noise level in pixel levels for a Q24 level: R(255 x level, 8), the
 * estimator's own level_ulp, divided by 2^16. */
double sigma_of_level(int32_t level);

} // namespace vz::cli

#endif
