/*
 * Estimator parameters of the noiseestimate element: checks and conversion.
 */
#include "noiseparams.h"

#include <math.h>

#include "pxops.h"

void ne_params_init(ne_params_t *p) {
    p->hist_bits = NE_DEFAULT_HIST_BITS;
    p->hist_fill = NE_DEFAULT_HIST_FILL;
    p->block_size = NE_DEFAULT_BLOCK_SIZE;
    p->sat_margin = NE_DEFAULT_SAT_MARGIN;
    p->min_level = NE_DEFAULT_MIN_LEVEL;
    p->max_level = NE_DEFAULT_MAX_LEVEL;
    p->max_tries = NE_DEFAULT_MAX_TRIES;
    p->smooth_win = NE_DEFAULT_SMOOTH_WIN;
    p->peak_height = NE_DEFAULT_PEAK_HEIGHT;
}

int32_t ne_q24_from_double(double value) {
    /* The limit on value keeps the result in 32 bits: 127.0 gives 2130706432, while 128.0 would
       give 2^31. The default smooth-win of 0.1 comes to 1677721.6 and is stored as 1677722. */
    return (int32_t)lround(value * NE_Q24_ONE);
}

int32_t ne_block_width(int32_t block_size) {
    const int32_t align = PXO_ROW_ALIGN;
    /* Integer division rounds block_size up to a whole multiple of the row alignment; an exact
       multiple stays as it is. */
    return (block_size + align - 1) / align * align;
}

/* The histogram smoothing window in bins, as the estimator derives it:
 * bins * smooth_win rounded half up, at least 1, made odd. */
static int64_t smooth_window(int32_t bins, int32_t smooth_win_q24) {
    /* Needs 64 bits because 256 bins at 1.0 make 2^32. Adding 2^23, half a unit, rounds: 128 bins
       at 0.1 come to 12.8 and give 13, while 256 bins give 26, which is then made 27. */
    int64_t w = ((int64_t)bins * smooth_win_q24 + (1 << 23)) >> 24;
    if (w <= 0) w = 1;
    if ((w & 1) == 0) w += 1;
    return w;
}

static int in_range(double v, double lo, double hi) {
    return v >= lo && v <= hi; /* false for a NaN */
}

const char *ne_params_to_noise(const ne_params_t *p, noise_param_t *out) {
    if (p->hist_bits < 0 || p->hist_bits > NE_HIST_BITS_MAX) return "hist-bits must lie in 0..8";
    if (p->hist_fill < 1 || p->hist_fill > NE_HIST_FILL_MAX)
        return "hist-fill must lie in 1..65535";
    const int32_t bins = (int32_t)1 << p->hist_bits;
    /* With 256 bins a fill of 255 passes (65280) and 256 fails (65536). */
    if ((int64_t)bins * p->hist_fill > NE_RING_MAX)
        return "(1 << hist-bits) * hist-fill must not exceed 65535";
    if (p->block_size < 1 || p->block_size > NE_BLOCK_SIZE_MAX)
        return "block-size must lie in 1..180";
    if ((int64_t)ne_block_width(p->block_size) * p->block_size > NE_BLOCK_AREA_MAX)
        return "block-size gives a block of more than 32767 pixels";
    if (p->sat_margin < 0 || p->sat_margin > NE_SAT_MARGIN_MAX)
        return "sat-margin must lie in 0..127";
    if (!in_range(p->min_level, NE_MIN_LEVEL_MIN, NE_MIN_LEVEL_MAX))
        return "min-level must lie in 2^-15..1.0 (exclusive)";
    if (!in_range(p->max_level, 0.0, NE_FRACTION_MAX)) return "max-level must lie in 0..1.0";
    if (!in_range(p->max_tries, 0.0, NE_MAX_TRIES_MAX)) return "max-tries must lie in 0..127";
    if (!in_range(p->smooth_win, 0.0, NE_FRACTION_MAX)) return "smooth-win must lie in 0..1.0";
    if (!in_range(p->peak_height, 0.0, NE_FRACTION_MAX)) return "peak-height must lie in 0..1.0";

    /* Conversion starts only after the single-field checks, so ne_q24_from_double gets no NaN and
       no value beyond its range. */
    out->hist_bits = p->hist_bits;
    out->hist_fill = p->hist_fill;
    out->block_size = p->block_size;
    out->sat_margin = p->sat_margin;
    out->min_level = ne_q24_from_double(p->min_level);
    out->max_level = ne_q24_from_double(p->max_level);
    out->max_tries = ne_q24_from_double(p->max_tries);
    out->smooth_win = ne_q24_from_double(p->smooth_win);
    out->peak_height = ne_q24_from_double(p->peak_height);

    /* Tested on the converted value, from which the window is derived. Making it odd can push it
       past the end: 128 bins at 1.0 give 129 and are refused. */
    if (smooth_window(bins, out->smooth_win) > bins)
        return "smooth-win gives a window longer than the histogram";
    return 0;
}

double ne_sigma_from_level(int32_t level) {
    /* Q24 times 255, shifted right by 8, is Q16; the 128 rounds it. The product outgrows 32 bits
       for levels above about 0.5. A level of 167772, about 0.01, gives 167117, or about 2.55 pixel
       levels. */
    const int64_t ulp = (255 * (int64_t)level + 128) >> 8; /* Q16 */
    return (double)ulp / 65536.0;
}
