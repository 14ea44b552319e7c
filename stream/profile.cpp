// SPDX-License-Identifier: BSD-2-Clause
// The noise profile's gathering: the blocks of each frame pair that pass the
// estimator's tests, in integers, summed by brightness band and octave of
// their variance. What is made of the sums is in profile_model.cpp, their
// text in profile_codec.cpp, their JSON in profile_json.cpp;
// stream/README.md ("Noise profile") gives the definitions.
#include "profile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "block_tests.h"
#include "params.h"

namespace vz::stream {
namespace {

// A frame pair gathers at most about this many blocks, whatever the frame
// size: a fixed subset that moves on every frame (see the stride below).
constexpr int64_t kBlocksPerFrame = 3072;
constexpr int32_t kRun = 16; // blocks side by side, visited together

// A block whose mean moved by this many levels or more between the frames
// of a pair shows a change of picture, not noise (the mean of the default
// block's differences of noise of sigma 8 scatters by 2.8 levels).
constexpr int32_t kCutLevels = 12;

int64_t gcd(int64_t a, int64_t b) {
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The product sum of one block's deviations dev (w x h, row-major) at lag
// (dx, dy); 0 when the block holds no pair that far apart.
template <typename Acc>
int64_t lag_product(const int32_t *dev, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    if (std::abs(dx) >= w || dy >= h) return 0;
    const int32_t x0 = std::max(0, -dx), x1 = w - std::max(0, dx);
    Acc acc = 0;
    for (int32_t y = 0; y + dy < h; y++) {
        const int32_t *a = dev + y * w;
        const int32_t *b = dev + (y + dy) * w + dx;
        for (int32_t x = x0; x < x1; x++) acc += static_cast<Acc>(a[x]) * b[x];
    }
    return acc;
}

// Every gathered lag, for blocks of any size.
void lag_products(const int32_t *dev, int32_t w, int32_t h, int64_t products[kGatheredLags]) {
    for (int k = 0; k < kGatheredLags; k++)
        products[k] = lag_product<int64_t>(dev, w, h, kLags[k].dx, kLags[k].dy);
}

// Every gathered lag for a block size and lags known at compile time, so
// that each loop unrolls.
template <typename Acc, int32_t W, int32_t H, size_t... K>
void lag_products(const int32_t *dev, int64_t products[kGatheredLags], std::index_sequence<K...>) {
    ((products[K] = lag_product<Acc>(dev, W, H, kLags[K].dx, kLags[K].dy)), ...);
}

// The default 4 x 4 block: |N e| < 16 x 510, so a sum of 16 products stays
// below 2^31 and 32-bit sums are exact.
constexpr int32_t kSmallBlock = 4;
static_assert(int64_t{kSmallBlock * kSmallBlock} * (kSmallBlock * kSmallBlock * 510) *
                      (kSmallBlock * kSmallBlock * 510) <
                  (int64_t{1} << 31),
              "32-bit lag sums suffice for the small block");

} // namespace

double Sum128::value() const {
    return std::ldexp(static_cast<double>(hi), 64) + static_cast<double>(lo);
}

FineSum FineSum::of(bool settled, double sigma) {
    FineSum f;
    if (!settled || !std::isfinite(sigma) || !(sigma > 0.0)) return f;
    const double v = std::ldexp(sigma * sigma, kFraction);
    f.readings = 1;
    f.variance = v < static_cast<double>(kMaxVariance) ? static_cast<uint64_t>(std::llround(v))
                                                       : kMaxVariance;
    return f;
}

bool FineSum::add(const FineSum &o) {
    FineSum sum;
    if (__builtin_add_overflow(readings, o.readings, &sum.readings) ||
        __builtin_add_overflow(variance, o.variance, &sum.variance))
        return false;
    *this = sum;
    return true;
}

double FineSum::sigma() const {
    if (readings == 0) return 0.0;
    return std::sqrt(std::ldexp(static_cast<double>(variance), -kFraction) /
                     static_cast<double>(readings));
}

std::unique_ptr<Profile> Profile::make(int32_t width, int32_t height, int32_t sum_min,
                                       int32_t sum_max, int32_t diff_max, int32_t bands) {
    std::unique_ptr<Profile> p(new (std::nothrow) Profile);
    if (!p) return nullptr;
    try {
        p->cells_.resize(static_cast<size_t>(bands) * kOctaves);
        p->dev_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        p->diff_.resize(p->dev_.size());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    p->width_ = width;
    p->height_ = height;
    p->area_ = width * height;
    p->sum_min_ = sum_min;
    p->sum_max_ = sum_max;
    p->diff_max_ = diff_max;
    p->bands_ = bands;
    return p;
}

std::unique_ptr<Profile> Profile::create(const noise_param_t &param, int32_t bands) {
    derived_consts dc;
    const int32_t width = vzs_block_width(param.block_size);
    if (!derive_constants(param, width, &dc)) return nullptr;
    return make(width, param.block_size, dc.sum_min, dc.sum_max, dc.diff_max, bands);
}

// One block: the estimator's saturation test on the reference's pixel sum
// and its mean-change test on the sum of half-differences floor((r - c) / 2),
// then the lag products of N x (difference - block mean), exact in 64 bits
// for every block size (|N e| < 2 x 255 N, so a sum of N products stays
// below 2^63 for N up to 32767).
// Written for any size; W and H, when not 0, fix the size at compile time
// for the default block, whose loops then unroll.
template <int32_t W, int32_t H>
Profile::BlockTest Profile::add_block(const uint8_t *ref, int32_t ref_stride, const uint8_t *cur,
                                      int32_t cur_stride) {
    const int32_t w = W ? W : width_, h = H ? H : height_, n = w * h;
    int32_t ref_sum = 0;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *r = ref + static_cast<ptrdiff_t>(y) * ref_stride;
        for (int32_t x = 0; x < w; x++) ref_sum += r[x];
    }
    if (near_black_or_white(ref_sum, sum_min_, sum_max_)) return BlockTest::saturated;

    int32_t half = 0, sum = 0;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *r = ref + static_cast<ptrdiff_t>(y) * ref_stride;
        const uint8_t *c = cur + static_cast<ptrdiff_t>(y) * cur_stride;
        int32_t *d = &diff_[static_cast<size_t>(y) * w];
        for (int32_t x = 0; x < w; x++) {
            // (r - c + 256) >> 1 is 128 + floor((r - c) / 2), as the estimator forms it.
            half += ((r[x] - c[x] + 256) >> 1) - 128;
            d[x] = c[x] - r[x];
            sum += d[x];
        }
    }
    const BlockTest tested = std::abs(sum) >= kCutLevels * n ? BlockTest::changed : BlockTest::kept;
    if (mean_changed(half, diff_max_)) return tested;

    for (int32_t i = 0; i < n; i++) dev_[i] = n * diff_[i] - sum;
    int64_t products[kGatheredLags] = {};
    if (W == kSmallBlock && H == kSmallBlock)
        lag_products<int32_t, kSmallBlock, kSmallBlock>(dev_.data(), products,
                                                        std::make_index_sequence<kGatheredLags>());
    else
        lag_products(dev_.data(), w, h, products);

    const uint64_t squares = static_cast<uint64_t>(products[0]);
    const int32_t octave = squares ? 64 - __builtin_clzll(squares) : 0;
    const int32_t band = std::min(
        bands_ - 1, static_cast<int32_t>(int64_t{ref_sum} * bands_ / (int64_t{kLevels} * n)));
    Cell &c = cell(band, octave);
    c.blocks++;
    c.brightness += static_cast<uint64_t>(ref_sum);
    for (int k = 0; k < kGatheredLags; k++) c.lag[k].add(products[k]);
    blocks_++;
    return tested;
}

// The grid's blocks go in runs of kRun side by side (for the default
// block, 64 pixels: whole cache lines of every row). A pair visits the runs
// whose raster index is congruent to the pair's number modulo a stride: one
// in stride runs per pair, all of them over stride pairs. The stride is
// prime to the number of runs per row, so the runs of a pair fall on a
// slanted lattice rather than in columns.
Profile::PairShares Profile::add(const ic_image_t *ref, const ic_image_t *cur, int64_t pair) {
    return add_runs(ref, cur, pair, 0);
}

Profile::PairShares Profile::add_whole(const ic_image_t *ref, const ic_image_t *cur) {
    return add_runs(ref, cur, 0, 1);
}

// The runs from the pair's first on, every step-th (0: the stride's).
Profile::PairShares Profile::add_runs(const ic_image_t *ref, const ic_image_t *cur, int64_t pair,
                                      int64_t step) {
    const int32_t columns = ic_image_get_width(cur) / width_;
    const int32_t rows = ic_image_get_height(cur) / height_;
    const int32_t runs_per_row = (columns + kRun - 1) / kRun;
    const int64_t runs = int64_t{runs_per_row} * rows;
    PairShares shares;
    if (runs == 0) return shares;
    int64_t stride = (runs * kRun + kBlocksPerFrame - 1) / kBlocksPerFrame;
    while (gcd(stride, runs_per_row) != 1) stride++;

    int32_t ref_stride, cur_stride;
    const uint8_t *r = ic_image_read_pixels_c(ref, 0, &ref_stride);
    const uint8_t *c = ic_image_read_pixels_c(cur, 0, &cur_stride);
    if (!r || !c) return shares;
    if (step > 0) stride = step;
    for (int64_t j = pair % stride; j < runs; j += stride) {
        const int32_t first = static_cast<int32_t>(j % runs_per_row) * kRun;
        const int32_t last = std::min(columns, first + kRun);
        const int32_t y = static_cast<int32_t>(j / runs_per_row) * height_;
        const bool small = width_ == kSmallBlock && height_ == kSmallBlock;
        for (int32_t column = first; column < last; column++) {
            const int32_t x = column * width_;
            const uint8_t *rb = r + static_cast<ptrdiff_t>(y) * ref_stride + x;
            const uint8_t *cb = c + static_cast<ptrdiff_t>(y) * cur_stride + x;
            const BlockTest t =
                small ? add_block<kSmallBlock, kSmallBlock>(rb, ref_stride, cb, cur_stride)
                      : add_block<0, 0>(rb, ref_stride, cb, cur_stride);
            shares.tested += t != BlockTest::saturated;
            shares.changed += t == BlockTest::changed;
        }
    }
    frames_++;
    return shares;
}

bool Profile::same_blocks(const Profile &o) const {
    return o.width_ == width_ && o.height_ == height_ && o.sum_min_ == sum_min_ &&
           o.sum_max_ == sum_max_ && o.diff_max_ == diff_max_ && o.bands_ == bands_ &&
           o.lags_ == lags_;
}

// The cells' blocks add up to blocks_, and a cell's lag sums are of at most
// 2^63 per block (see decode): while blocks_ fits, no sum of cells
// overflows either.
bool Profile::merge(const Profile &o) {
    int64_t frames = 0, blocks = 0;
    FineSum fine = fine_;
    if (!same_blocks(o) || __builtin_add_overflow(frames_, o.frames_, &frames) ||
        __builtin_add_overflow(blocks_, o.blocks_, &blocks) || !fine.add(o.fine_))
        return false;
    for (size_t i = 0; i < cells_.size(); i++) {
        Cell &c = cells_[i];
        const Cell &d = o.cells_[i];
        c.blocks += d.blocks;
        c.brightness += d.brightness;
        for (int k = 0; k < kGatheredLags; k++) c.lag[k].add(d.lag[k]);
    }
    frames_ = frames;
    blocks_ = blocks;
    fine_ = fine;
    return true;
}

void Profile::clear() {
    std::fill(cells_.begin(), cells_.end(), Cell());
    frames_ = blocks_ = 0;
    fine_ = FineSum();
}
} // namespace vz::stream
