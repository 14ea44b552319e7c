// SPDX-License-Identifier: BSD-2-Clause
// Block sampling: turns blocks of the current frame and its reference into
// samples of the noise level, quantised to histogram bins.
#include <cstddef>

#include "block_tests.h"
#include "estimator.h"
#include "fixed.h"
#include "pxops.h"
#include "qmath.h"

namespace vz {
namespace {

constexpr int32_t kHalfDiffZero = 128;           // half-difference byte of equal pixels
constexpr int32_t kVarianceScale = 16;           // the variance term carries 4 fraction bits
constexpr int kTryBudgetShift = kQ24;            // max_tries is Q24
constexpr int kAreaInvShift = 27;                // 16 * D^2 / N from Q31 1/N
constexpr int kVarScaleShift = kQ16;             // var_scale is Q16
constexpr int kDitherShift = 16;                 // u is a 16-bit fraction
constexpr int kLogScaleShift = 32;               // Q16 x Q31 >> 31 is Q16; one more bit halves
                                                 // v, twice the log of the level ratio
constexpr int kFractionBits = kQ16;              // histogram fraction is Q16
constexpr int kLogQ = kQ16;                      // the term and its log2 are taken as Q16
constexpr int32_t kLogTermOffset = 12 * kQ16One; // the variance term is Q4, log2 is Q16
constexpr uint32_t kDitherMul = 1103515245u;
constexpr uint32_t kDitherAdd = 12345u;
constexpr int32_t kLookAhead = 4; // tries between asking for a block's rows and using them

const uint8_t *pixel_at(const ic_image_t *image, int32_t channel, noise_block_pos pos,
                        int32_t *stride) {
    const uint8_t *base = ic_image_read_pixels_c(image, channel, stride);
    return base + static_cast<ptrdiff_t>(pos.y) * *stride + pos.x;
}

// The dither generator: advances seed, returns its upper 16 bits.
uint32_t next_dither(noise_t *noise) {
    noise->seed = noise->seed * kDitherMul + kDitherAdd;
    return noise->seed >> 16;
}

// 16 x the sum of squared deviations of the half-differences, from the sum
// of squares s2 of the half-difference bytes and d, the sum of the signed
// half-differences (byte - 128).
int32_t squared_deviations(const noise_t *noise, int32_t s2, int32_t d) {
    const int32_t n = block_area(noise);
    // With b = 128 + d: sum d^2 = sum b^2 - 256 sum d - 128^2 N.
    const int32_t sum_sq = wrap32(int64_t{s2} - 2 * kHalfDiffZero * int64_t{d} -
                                  kHalfDiffZero * kHalfDiffZero * int64_t{n});
    const int32_t mean_corr =
        round_shift32(mul64(wrap32(mul64(d, d)), noise->block.area_inv), kAreaInvShift);
    return wrap32(int64_t{sum_sq} * kVarianceScale - mean_corr);
}

// Examines the block at pos. False when its reference is near black or
// white, or its mean changed too much; otherwise *fraction is its noise level
// as a Q16 fraction of the logarithmic histogram range.
bool examine_block(noise_t *noise, const ic_image_t *frame, noise_block_pos pos,
                   int32_t *fraction) {
    const int32_t width = noise->block.width;
    const int32_t rows = noise->param.block_size;
    const int32_t n = block_area(noise);

    int32_t ref_stride;
    const uint8_t *ref = pixel_at(noise->image, noise->channel, pos, &ref_stride);
    const int32_t sum = pxo_sum_u8(ref, ref_stride, width, rows);
    if (near_black_or_white(sum, noise->block.sum_min, noise->block.sum_max)) return false;

    int32_t cur_stride;
    const uint8_t *cur = pixel_at(frame, noise->channel, pos, &cur_stride);
    pxo_copy_bits(noise->block.buf, width, 0, ref, ref_stride, 0, 8 * width, rows);
    pxo_sub_half_u8(noise->block.buf, width, cur, cur_stride, width, rows);
    uint64_t sums[2];
    pxo_sum_sq_u8(noise->block.buf, n, n, 1, sums);
    const int32_t s1 = wrap32(static_cast<int64_t>(sums[0] & 0xFFFFFFFFu));
    const int32_t s2 = wrap32(static_cast<int64_t>(sums[1] & 0xFFFFFFFFu));

    const int32_t d = sub32(s1, kHalfDiffZero * n);
    if (mean_changed(d, noise->block.diff_max)) return false;

    const int32_t u = squared_deviations(noise, s2, d);
    const int32_t term = round_shift32(mul64(u, noise->block.var_scale), kVarScaleShift);
    const int32_t dither =
        round_shift32(mul64(noise->block.dither, next_dither(noise)), kDitherShift);
    const int32_t log_term = add32(qm_log2(add32(term, dither), kLogQ), kLogTermOffset);
    *fraction = round_shift32(mul64(log_term, noise->block.log_scale), kLogScaleShift);
    return true;
}

// The list visits blocks in shuffled order, so on a frame larger than the
// caches every try waits for memory twice, for the reference rows and for the
// current ones. The look-ahead asks for the rows of the block kLookAhead tries
// ahead while the present one is worked on; it reads nothing itself.
class look_ahead {
public:
    look_ahead(const noise_t *noise, const ic_image_t *frame)
        : list_(noise->block.list), count_(noise->block.count), rows_(noise->param.block_size) {
        ref_ = ic_image_read_pixels_c(noise->image, noise->channel, &ref_stride_);
        cur_ = ic_image_read_pixels_c(frame, noise->channel, &cur_stride_);
    }

    // Asks for the rows of the block `ahead` entries after list position pos.
    // Inlined by force: GCC takes a function that only prefetches for one
    // without effect and drops the calls.
    [[gnu::always_inline]] void request(int32_t pos, int32_t ahead) const {
        int32_t entry = pos + ahead;
        if (entry >= count_) entry %= count_;
        const noise_block_pos block = list_[entry];
        for (int32_t row = 0; row < rows_; ++row) {
            const int32_t y = block.y + row;
            __builtin_prefetch(ref_ + static_cast<ptrdiff_t>(y) * ref_stride_ + block.x);
            __builtin_prefetch(cur_ + static_cast<ptrdiff_t>(y) * cur_stride_ + block.x);
        }
    }

private:
    const noise_block_pos *list_;
    int32_t count_, rows_;
    const uint8_t *ref_, *cur_;
    int32_t ref_stride_ = 0, cur_stride_ = 0;
};

// Replaces the oldest ring entry by bin, keeping the histogram in step.
void store_sample(noise_t *noise, int32_t bin) {
    uint8_t &entry = noise->sample.buf[noise->sample.pos];
    --noise->hist.sample[entry];
    ++noise->hist.sample[bin];
    entry = static_cast<uint8_t>(bin);
    if (++noise->sample.pos == noise->sample.len) noise->sample.pos = 0;
}

} // namespace

void sample_blocks(noise_t *noise, const ic_image_t *frame, int32_t c) {
    int32_t goal = noise->sample.len / c;
    if (goal <= 0) goal = 1;
    const int32_t budget = round_shift32(mul64(goal, noise->param.max_tries), kTryBudgetShift);
    const bool marking = debug_view_begin_call(noise, goal);

    const look_ahead rows(noise, frame);
    for (int32_t ahead = 0; ahead < kLookAhead && ahead < budget; ++ahead)
        rows.request(noise->block.pos, ahead);

    int32_t stored = 0;
    for (int32_t tries = 0; tries < budget; ++tries) {
        if (tries + kLookAhead < budget) rows.request(noise->block.pos, kLookAhead);
        const noise_block_pos pos = noise->block.list[noise->block.pos];
        if (++noise->block.pos >= noise->block.count) noise->block.pos = 0;

        int32_t fraction;
        if (!examine_block(noise, frame, pos, &fraction)) continue;
        if (marking) debug_view_mark(noise, pos);

        const int32_t bin = scale_pow2(fraction, noise->param.hist_bits - kFractionBits);
        if (bin <= 0 || bin >= noise->hist.bins) continue;
        store_sample(noise, bin);
        if (++stored == goal) break;
    }
}

} // namespace vz
