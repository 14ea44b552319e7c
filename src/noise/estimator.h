/* SPDX-License-Identifier: BSD-2-Clause */
// The estimator record and the stages of noise_estimate.
#ifndef VUZUDOVU_NOISE_ESTIMATOR_H
#define VUZUDOVU_NOISE_ESTIMATOR_H

#include <cstdint>

#include "imgcore.h"
#include "noise.h"

// One block origin of the grid, in pixels.
struct noise_block_pos {
    uint16_t x;
    uint16_t y;
};

struct noise {
    noise_param_t param; // the parameters in force
    int32_t channel;     // colour channel of the frames, 0..2
    ic_image_t *image;   // the stored previous frame; null until the first
    int32_t level;       // Q24 noise level; 0 while there is no estimate
    int32_t level_ulp;   // Q16 level in pixel units, R(255 * level, 8)
    uint32_t seed;       // state of the dither generator

    struct {
        uint16_t *sample; // histogram of the sample ring, bins counts
        uint16_t *smooth; // smoothed copy of sample
        int32_t bins;     // 1 << param.hist_bits
        int32_t win;      // smoothing window in bins, odd, >= 1
    } hist;

    struct {
        noise_block_pos *list; // shuffled block origins; null until the grid
        uint8_t *buf;          // one block of half-differences, N bytes
        int32_t pos;           // next entry of list to visit
        int32_t count;         // entries of list in use
        int32_t width;         // block width and row length of buf
        int32_t sum_min;       // saturation bounds on a block's pixel sum
        int32_t sum_max;
        int32_t diff_max;    // bound on |sum of signed half-differences|
        int32_t area_inv;    // Q31 1/N
        int32_t var_scale;   // Q16 normalisation of the block variance term
        int32_t log_scale;   // Q31 1/(-log2 min_level)
        int32_t dither;      // amplitude of the variance dither
        int32_t capacity;    // entries allocated in list
        int32_t frame_width; // frame size the grid was laid out for
        int32_t frame_height;
    } block;

    struct {
        uint8_t *buf; // ring of bin indices
        int32_t len;  // hist.bins * param.hist_fill
        int32_t pos;  // next entry to overwrite
    } sample;

    struct {
        ic_image_t *update; // one pixel per block, marks examined blocks
    } debug;
};

namespace vz {

// Block area N = block.width x param.block_size.
inline int32_t block_area(const noise_t *noise) {
    return noise->block.width * noise->param.block_size;
}

// Samples blocks of `frame` against the stored reference; c is the call's
// effective count.
void sample_blocks(noise_t *noise, const ic_image_t *frame, int32_t c);

// Keeps `frame` as the next reference and turns the histogram into the new
// level, which it returns.
int32_t update_level(noise_t *noise, const ic_image_t *frame, int32_t c);

// Steps of the level update: the raw Q24 level of a Q8 peak position, its
// low-level correction, the recursive filter with its Q24 weight 1/c, and
// the Q16 level in pixel units.
int32_t peak_level(const noise_t *noise, int32_t peak);
int32_t correct_low_level(int32_t level);
int32_t filter_weight(int32_t c);
int32_t filter_level(int32_t level, int32_t target, int32_t c);
int32_t level_in_pixels(int32_t level);

// Debug view: at the grid set-up, once per sampling call (returns whether
// the call marks blocks), and for each examined block.
void debug_view_setup(noise_t *noise, const ic_image_t *frame);
bool debug_view_begin_call(noise_t *noise, int32_t goal);
void debug_view_mark(noise_t *noise, noise_block_pos block);

} // namespace vz

#endif
