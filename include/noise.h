/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * vuzudovu: temporal noise estimation for 8-bit video.
 *
 * One estimator measures one colour channel of a stream of frames. Create it
 * with noise_create, hand it every frame in order with noise_estimate, read
 * the level with noise_get_level and release it with noise_delete.
 *
 * Levels are Q24 fractions of the full pixel range: 16777216 (1.0) stands for
 * 255 pixel levels, so the noise standard deviation in pixel levels is
 * level * 255 / 2^24. noise_estimate returns 0 for the first frame of a
 * stream and on every failure; failures are logged through libdiag.
 *
 * Threads: no locks. An estimator is used by one thread at a time; different
 * estimators may run in different threads.
 */
#ifndef VUZUDOVU_NOISE_H
#define VUZUDOVU_NOISE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define NOISE_API
#elif defined(__GNUC__)
#define NOISE_API __attribute__((visibility("default")))
#else
#define NOISE_API
#endif

/* Parameters. Pass null to noise_create for the defaults, given here. The
 * ring holds 2^hist_bits x hist_fill entries; a block is block_size rows,
 * each pxo_align(block_size) pixels wide (libpxops). */
typedef struct noise_param {
    int32_t hist_bits;   /* log2 of the histogram bins, 0..8 (7) */
    int32_t hist_fill;   /* sample-ring entries per bin, >= 1, ring <= 65535 (4) */
    int32_t block_size;  /* block height in rows, block 2..32767 pixels (4) */
    int32_t sat_margin;  /* distance from black and white, levels (16) */
    int32_t min_level;   /* Q24, 0 < min_level < 0.5 (0.0001) */
    int32_t max_level;   /* Q24, bound on a block's mean change (0.05) */
    int32_t max_tries;   /* Q24, block tries per wanted sample (4.0) */
    int32_t smooth_win;  /* Q24, smoothing window / bins (0.1) */
    int32_t peak_height; /* Q24, relative height of the peak's top (0.25) */
} noise_param_t;

typedef struct noise noise_t;

/* An image of the platform's image library (libimgcore). */
struct ic_image;

/* A new estimator for colour channel 0..2, or null (logged) for an invalid
 * channel, parameters outside the limits above, or lack of memory. */
NOISE_API noise_t *noise_create(int32_t channel, const noise_param_t *param);

/* Releases an estimator and everything it holds; null is accepted. */
NOISE_API void noise_delete(noise_t *noise);

/* The current level (Q24); 0 before the first estimate and for null. */
NOISE_API int32_t noise_get_level(const noise_t *noise);

/* Feeds the next frame. The first call stores it and returns 0; later calls
 * compare it with the previous frame (or with ref, when not null) and return
 * the new level. count >= 1 is the filter's time constant in frames. The
 * caller's images are only read. */
NOISE_API int32_t noise_estimate(noise_t *noise, const struct ic_image *frame,
                                 const struct ic_image *ref, int32_t count);

/* Box-filters the bins-long histogram src with a window of win bins into dst
 * (which must not overlap src). Bins outside the histogram count as 0. A null
 * dst or src is refused: one "Invalid parameters" record through libdiag,
 * nothing written. */
NOISE_API void noise_hist_smooth(uint16_t *dst, const uint16_t *src, int32_t bins, int32_t win);

/* The centre of the dominant peak of src in bins with 8 fraction bits, the
 * peak's top being the bins at or above (1 - height) of its maximum (height
 * Q16); 0 when there is none. A null src is refused: one "Invalid
 * parameters" record through libdiag, and 0. */
NOISE_API int32_t noise_hist_peak(const uint16_t *src, int32_t bins, int32_t height);

/* Fills lut[256] with noise thresholds for logarithmically coded pixels from
 * the amplitude level x factor (fraction bits adding up to 40) and the code
 * `offset` (Q16, 0 <= offset < 255.0) of pixel value 0, then applies lut to
 * channel 0 of image in place. A null image or an offset outside its range
 * leaves lut and image as they were, without a log record; a null lut (with
 * an image) is refused with one "Invalid parameters" record through libdiag,
 * the image left as it was. */
NOISE_API void noise_compute_log_thresholds(struct ic_image *image, int32_t level, int32_t factor,
                                            int32_t offset, uint8_t *lut);

#ifdef __cplusplus
}
#endif

#endif
