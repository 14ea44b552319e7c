/*
 * Estimator parameters of the noiseestimate element.
 *
 * The element keeps the parameters in natural units, the way its properties
 * show them: integers as they are, the five fractional values as real
 * numbers (a level of 1.0 is the full pixel range). ne_params_to_noise checks
 * them against the estimator's limits and converts them to the library's
 * record, whose fractional fields are Q24.
 */
#ifndef VUZUDOVU_GST_NOISEPARAMS_H
#define VUZUDOVU_GST_NOISEPARAMS_H

#include <stdint.h>

#include "noise.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defaults: the library's own. */
#define NE_DEFAULT_HIST_BITS 7
#define NE_DEFAULT_HIST_FILL 4
#define NE_DEFAULT_BLOCK_SIZE 4
#define NE_DEFAULT_SAT_MARGIN 16
#define NE_DEFAULT_MIN_LEVEL 0.0001
#define NE_DEFAULT_MAX_LEVEL 0.05
#define NE_DEFAULT_MAX_TRIES 4.0
#define NE_DEFAULT_SMOOTH_WIN 0.1
#define NE_DEFAULT_PEAK_HEIGHT 0.25

/* Limits of the single fields (the property ranges). */
#define NE_HIST_BITS_MAX 8     /* ring entries are bytes: 256 bins at most */
#define NE_HIST_FILL_MAX 65535 /* the ring holds at most 65535 samples */
#define NE_BLOCK_SIZE_MAX 180  /* largest size whose block fits NE_BLOCK_AREA_MAX */
#define NE_SAT_MARGIN_MAX 127  /* beyond, every block counts as saturated */
/* min-level: the peak conversion overflows below 2^-15; it must stay below
 * 1.0 by at least one Q24 step. */
#define NE_MIN_LEVEL_MIN (1.0 / 32768.0)
#define NE_MIN_LEVEL_MAX (1.0 - 1.0 / 16777216.0)
#define NE_FRACTION_MAX 1.0    /* max-level, smooth-win, peak-height */
#define NE_MAX_TRIES_MAX 127.0 /* keeps the Q24 value in 32 bits */

/* Limits that tie fields together. */
#define NE_RING_MAX 65535       /* (1 << hist_bits) * hist_fill */
#define NE_BLOCK_AREA_MAX 32767 /* block width * block height, in pixels */

#define NE_Q24_ONE 16777216.0

typedef struct ne_params {
    int32_t hist_bits;
    int32_t hist_fill;
    int32_t block_size;
    int32_t sat_margin;
    double min_level;
    double max_level;
    double max_tries;
    double smooth_win;
    double peak_height;
} ne_params_t;

/* Fills p with the defaults. */
void ne_params_init(ne_params_t *p);

/* value * 2^24 rounded to the nearest integer (halves away from zero),
 * for |value| < 128. */
int32_t ne_q24_from_double(double value);

/* Checks p and converts it to out. Returns null on success, else a message
 * naming the broken limit (a static string; out may then be partly written). */
const char *ne_params_to_noise(const ne_params_t *p, noise_param_t *out);

/* The width in pixels of the estimator's blocks of block_size rows. */
int32_t ne_block_width(int32_t block_size);

/* The noise standard deviation in pixel levels of a Q24 level: the level in
 * pixel units rounded to Q16, exactly as the library keeps it. */
double ne_sigma_from_level(int32_t level);

#ifdef __cplusplus
}
#endif

#endif
