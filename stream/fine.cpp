// SPDX-License-Identifier: BSD-2-Clause
// The fine reading: gathering tiles of a frame pair in integers, pooling
// the flattest of them when the reading is asked for. stream/README.md ("The
// fine reading") gives the definitions; the comments here say how they are
// computed.
#include "fine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numeric>
#include <utility>

#include "params.h"
#include "vzstream.h"

namespace vz::stream {
namespace {

// A frame pair visits at most about this many tiles, whatever the frame
// size: a fixed subset that moves on every pair, as the profile's runs do.
constexpr int64_t kTilesPerPair = 192;

// Of each brightness band, the tiles of least texture that make up at
// least this share of the band's tiles are pooled.
constexpr double kChosenShare = 0.125;

// A band's chosen tiles lie at most this many half octaves of texture
// above the median step of all chosen tiles: a factor of 4, which leaves
// room for noise whose variance grows with the brightness.
constexpr int32_t kReachSteps = 4;

// A band's variance may lie up to this factor above the bands' median: room
// for noise that grows with the brightness (the brightest band of noise
// whose variance grows by 3/4 from mid grey to white lies 1.35 times above
// the median).
constexpr double kBandReach = 1.4;

// A band's variance may stand this share and this many of its standard
// deviations above the line of the others' (Fine::drop_bumps).
constexpr double kBumpShare = 0.05;
constexpr double kBumpDeviations = 5.0;


// The squares' slope over the texture is taken where it stands this many
// of its standard deviations for noise alone above nothing.
constexpr double kSlopeDeviations = 3.0;

// The cells are scaled down when the weight of new tiles passes this.
constexpr double kMaxWeight = 1e100;

// Where the ratio of a tile's variance to its activity has the step of white
// noise (1/2), and how many half octaves above the median step a tile may
// lie: a factor of 4, some 10 standard deviations of the ratio of a default
// tile of noise.
constexpr int32_t kRatioOfWhite = 6;
constexpr int32_t kRatioReach = 4;
constexpr double kHalfOctave = 0.70710678118654752440; // 2^-1/2

// A reading needs at least this weight of chosen tiles (each tile holds
// the 15 x 16 degrees of freedom of 16 default blocks).
constexpr double kMinTiles = 32.0;

// A tile whose mean moved by this many levels or more between the frames of
// a pair shows a change of picture, not noise (as the profile's cut: the
// mean of a default tile's differences of noise of sigma 20 scatters by 1.8
// levels).
constexpr int32_t kCutLevels = 12;

// A tile's texture is its activity plus the coarse activity (of the sums
// of s over its blocks) times v / kCoarseNoise, v the noise's variance as
// last read. The activity sees fine texture, where a delayed reference errs
// most, but from about sigma 4 on its noise part hides flat picture from
// textured; the differences of block sums hold a slope's texture 256 times
// as strongly against their noise (a 4 x 4 block's sum of noise has 16
// times a pixel's variance, its slope 16 x 4 times a pixel's step), and
// they lead from v = kCoarseNoise on. Tiles are chosen by s alone, so
// neither biases the variance of d.
constexpr double kCoarseNoise = 64.0;

// Standard deviations of a block's mean difference that the block test
// allows (2e-9 of blocks of Gaussian noise lie beyond).
constexpr double kBlockDeviations = 6.0;

// Rounding a warped reference to whole levels again adds a white noise of
// up to 1/12 level^2 to the difference of its tiles.
constexpr double kLevelRounding = 1.0 / 12.0;
constexpr double kPi = 3.14159265358979323846;

// Lag-1 correlations are taken as at most this in the model of the
// correlation's reach (the tile mean's share), whose sums stay finite.
constexpr double kMaxRho = 0.95;

// Iterations of the correlation model; it converges in three or four.
constexpr int kModelIterations = 8;

// The aligner's tile grid, its fraction bits, its phases and its rule for
// drawing a tile from an earlier frame (see align/README.md).
constexpr int32_t kGrid = VZ_ALIGN_FILL_GRID;
constexpr int32_t kPhaseShift = VZ_ALIGN_FIELD_BITS - 5; // 1/32 pixel
constexpr int32_t kWholePhase = 16;
constexpr int32_t kCloser = 2;
constexpr int32_t kWholeTolerance = 1 << (VZ_ALIGN_FIELD_BITS - 4);

int64_t gcd(int64_t a, int64_t b) {
    while (b != 0) a = std::exchange(b, a % b);
    return a;
}

// The displacement of field at (u2, v2), twice the place relative to the
// frame's centre, in 1/256 pixel.
void displacement_at(const vz_field_t &f, int64_t u2, int64_t v2, int64_t *dx, int64_t *dy) {
    constexpr int32_t shift = VZ_ALIGN_SLOPE_BITS + 1 - VZ_ALIGN_FIELD_BITS;
    constexpr int64_t half = int64_t{1} << (shift - 1);
    *dx = f.fx + ((int64_t{f.xx} * u2 + int64_t{f.xy} * v2 + half) >> shift);
    *dy = f.fy + ((int64_t{f.yx} * u2 + int64_t{f.yy} * v2 + half) >> shift);
}

// The phase of a displacement's delay, 1/32 pixel, kWholePhase for whole
// pixels.
int32_t phase_of(int64_t d) {
    const int64_t q = (d + (1 << (kPhaseShift - 1))) >> kPhaseShift;
    const int64_t base = (q - 16) >> 5;
    return static_cast<int32_t>(q - 16 - base * 32);
}

// The median of n values with weights (the lowest at which half the weight
// is reached).
double weighted_median(const double *v, const double *w, int n) {
    int order[64];
    double total = 0.0;
    for (int i = 0; i < n; i++) {
        order[i] = i;
        total += w[i];
    }
    std::sort(order, order + n, [&](int a, int b) { return v[a] < v[b]; });
    double below = 0.0;
    for (int i = 0; i < n; i++)
        if ((below += w[order[i]]) >= total / 2.0) return v[order[i]];
    return v[order[n - 1]];
}

// The sum over a tile's pixel pairs along one axis of the model's
// correlation at their distance: sum over k of (n - |k|) g(k), g(0) = 1.
double reach(double rho, int32_t n) {
    double sum = n;
    if (rho <= 0.0) return sum + 2.0 * (n - 1) * rho;
    rho = std::min(rho, kMaxRho);
    for (int32_t k = 1; k < n; k++) {
        const double g = std::pow(rho, static_cast<double>(k) * k);
        if (g < 1e-12) break;
        sum += 2.0 * (n - k) * g;
    }
    return sum;
}

} // namespace

// The stream's reading pools the flattest tiles of each band and leaves out
// bands of moving picture.
const Fine::Choice Fine::kStreamChoice{kChosenShare, true, true};

// A pair read on its own (read_pair) takes every tile of each band, within
// the reach above, and keeps every band. A compressed picture keeps less
// noise in its flat parts, whose small coefficients the encoder drops, than
// in texture: the flattest eighth of a keyframe pair reads up to 44% below
// the noise the whole picture holds (bench/keyframe_accuracy). And the
// encoder keeps more noise at some brightnesses than at others: the band
// tests, made for a moving object's band, left out the bands that kept the
// most (x264 CRF 23 and MPEG-2 q 3 at sigma 2 on the synthetic panels of
// scripts/lossy-table.sh read 11% and 19% below what their keyframes hold
// with them, 8% and 9% above without).
const Fine::Choice Fine::kPairChoice{1.0, false, false};

std::unique_ptr<Fine> Fine::create(const noise_param_t &param) {
    return make(param, kStreamChoice);
}

std::unique_ptr<Fine> Fine::create_pair_reader(const noise_param_t &param) {
    return make(param, kPairChoice);
}

std::unique_ptr<Fine> Fine::make(const noise_param_t &param, const Choice &choice) {
    derived_consts dc;
    const int32_t width = vzs_block_width(param.block_size);
    if (!derive_constants(param, width, &dc)) return nullptr;
    std::unique_ptr<Fine> f(new (std::nothrow) Fine(choice));
    if (!f) return nullptr;
    f->block_w_ = width;
    f->block_h_ = param.block_size;
    f->tile_w_ = kTileBlocks * width;
    f->tile_h_ = kTileBlocks * param.block_size;
    f->sum_min_ = dc.sum_min;
    f->sum_max_ = dc.sum_max;
    f->diff_max_ = dc.diff_max;
    try {
        f->cells_.resize(static_cast<size_t>(kBands) * kSteps * kRatios);
        f->view_.resize(static_cast<size_t>(kBands) * kSteps);
        if (choice.texture_fit) {
            f->plain_.resize(f->cells_.size());
            f->plain_view_.resize(f->view_.size());
        }
        f->row_d_.resize(static_cast<size_t>(f->tile_w_));
        f->row_s_.resize(static_cast<size_t>(f->tile_w_));
        f->block_ref_.resize(kTileBlocks);
        f->block_diff_.resize(kTileBlocks);
        f->block_sum_.resize(kTileBlocks);
        f->above_sum_.resize(kTileBlocks);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return f;
}

// One tile: the estimator's saturation test on each of its blocks (the
// reference's pixel sum within its bounds) and a cut at a mean change of
// kCutLevels over the whole tile, then, of the difference d = c - r, the
// sums the reading needs, and the activity of the sum s = c + r on pixels
// and on blocks (the coarse activity: squared differences of neighbouring
// blocks' sums), whose noise is independent of the difference's: choosing
// tiles by them does not bias their variance. The estimator's own
// mean-change test, on each block, would: it bounds the block means, which
// the tile's variance about its own mean holds (1/16 of it for white
// noise), and rejects most blocks of noise beyond sigma 12.
Fine::Tile Fine::measure(const uint8_t *ref, int32_t ref_stride, const uint8_t *cur,
                         int32_t cur_stride) {
    Tile t;
    const int32_t w = tile_w_, h = tile_h_;
    int64_t sum = 0, squares = 0, lag_x = 0, lag_y = 0, activity = 0, brightness = 0;
    int64_t first_col = 0, last_col = 0, first_row = 0, last_row = 0, coarse = 0;
    for (int32_t y = 0; y < h; y++) {
        if (y % block_h_ == 0) {
            std::fill(block_ref_.begin(), block_ref_.end(), 0);
            std::fill(block_diff_.begin(), block_diff_.end(), 0);
            std::fill(block_sum_.begin(), block_sum_.end(), 0);
        }
        const uint8_t *r = ref + static_cast<ptrdiff_t>(y) * ref_stride;
        const uint8_t *c = cur + static_cast<ptrdiff_t>(y) * cur_stride;
        int64_t row_sum = 0;
        int32_t left_d = 0, left_s = 0;
        for (int32_t x = 0; x < w; x++) {
            const int32_t b = x / block_w_;
            block_ref_[b] += r[x];
            block_diff_[b] += c[x] - r[x];
            const int32_t d = c[x] - r[x], s = c[x] + r[x];
            block_sum_[b] += s;
            row_sum += d;
            squares += d * d;
            brightness += s;
            if (x > 0) {
                lag_x += d * left_d;
                activity += (s - left_s) * (s - left_s);
            }
            if (y > 0) {
                // The row above, until this pixel replaces it.
                lag_y += d * row_d_[x];
                activity += (s - row_s_[x]) * (s - row_s_[x]);
            }
            row_d_[x] = left_d = d;
            row_s_[x] = left_s = s;
        }
        first_col += row_d_[0];
        last_col += row_d_[w - 1];
        if (y == 0) first_row = row_sum;
        if (y == h - 1) last_row = row_sum;
        sum += row_sum;
        if ((y + 1) % block_h_ == 0) {
            for (int32_t b = 0; b < kTileBlocks; b++) {
                t.clipped = block_ref_[b] < sum_min_ || block_ref_[b] > sum_max_;
                if (t.clipped || std::abs(block_diff_[b]) > block_bound_) return t;
                const int64_t left = b > 0 ? block_sum_[b] - block_sum_[b - 1] : 0;
                const int64_t up = y >= block_h_ ? block_sum_[b] - above_sum_[b] : 0;
                coarse += left * left + up * up;
            }
            std::copy(block_sum_.begin(), block_sum_.end(), above_sum_.begin());
        }
    }
    if (std::abs(sum) >= int64_t{kCutLevels} * w * h) return t;
    // What the tile is chosen by: its activity and, weighed by the noise,
    // its coarse activity (kCoarseNoise), beyond the last step at 2^62.
    const int64_t texture = static_cast<int64_t>(std::min(
        0x1p62, static_cast<double>(activity) + coarse_weight_ * static_cast<double>(coarse)));
    // Mean-removed sums: with m the tile mean, the sum over the pairs (i, j)
    // of (d_i - m)(d_j - m) is the sum of d_i d_j, less m times the sums of
    // the pairs' first and second pixels, plus the pairs' count times m^2.
    const double n = static_cast<double>(w) * h, m = static_cast<double>(sum) / n;
    const double pairs_x = static_cast<double>(w - 1) * h, pairs_y = static_cast<double>(h - 1) * w;
    const double total = static_cast<double>(sum);
    t.accepted = true;
    t.squares = static_cast<double>(squares) - total * m;
    t.lag_x = static_cast<double>(lag_x) -
              m * (2.0 * total - static_cast<double>(first_col + last_col)) + pairs_x * m * m;
    t.lag_y = static_cast<double>(lag_y) -
              m * (2.0 * total - static_cast<double>(first_row + last_row)) + pairs_y * m * m;
    t.band = static_cast<int32_t>(
        std::min<int64_t>(kBands - 1, brightness * kBands / (2 * int64_t{256} * w * h)));
    t.texture = static_cast<double>(texture);
    if (texture > 0) {
        const int32_t bits = 64 - __builtin_clzll(static_cast<uint64_t>(texture));
        const int64_t top = bits >= 2 ? texture >> (bits - 2) : texture << (2 - bits);
        t.step = std::min(kSteps - 1, 2 * (bits - 1) + static_cast<int32_t>(top & 1));
    }
    // The variance of the difference over the activity of the sum, per
    // pixel and per neighbour pair: 1/2 for white noise, the same for every
    // tile of any noise, far more where the difference shows moving
    // picture that the sum does not. Half octaves, 1/2 in the step
    // kRatioOfWhite.
    const double ratio = t.squares / n * (pairs_x + pairs_y) / std::max<double>(1.0, activity);
    if (ratio > 0.0) {
        int e = 0;
        const double mantissa = std::frexp(ratio, &e);
        t.ratio = std::clamp(2 * e + (mantissa < kHalfOctave ? -2 : -1) + kRatioOfWhite + 2, 0,
                             kRatios - 1);
    }
    return t;
}

// What rounding the aligner's reference tile at (x0, y0) to whole levels
// again adds to the variance of the difference: nothing for a copy; for a
// filtered tile, the same choice among the previous frame and the earlier
// ones as the aligner makes, from the fields alone, then the delay's taps.
// The filtered value y moves off its nearest pixel x by e = y - x, which
// for noise of variance v has the variance s^2 = 2 v (1 - h), h the
// product of the two passes' largest taps (1 - a^2 for the delay's a).
// Where s is well above a level the rounding error is uniform and
// independent of y, 1/12; where it is far below, y rounds back to x, whose
// noise has the variance y's has, and nothing is added. Between, the error
// departs from uniform by the characteristic function of e at 2 pi:
// 1/12 (1 - exp(-2 pi^2 s^2)).
double Fine::rounding(const vz_field_t &field, int32_t x0, int32_t y0, int32_t width,
                      int32_t height, double variance) const {
    const int64_t u2 = 2 * int64_t{x0} + kGrid - width, v2 = 2 * int64_t{y0} + kGrid - height;
    int64_t dx = 0, dy = 0;
    int32_t best = -1, phase_x = kWholePhase, phase_y = kWholePhase;
    for (int i = 0; i <= history_; i++) {
        // Chained fields add their displacements (to far below 1/32 pixel
        // for the motions a field describes).
        int64_t x, y;
        displacement_at(i == 0 ? field : earlier_[i - 1], u2, v2, &x, &y);
        dx += x;
        dy += y;
        const int32_t px = phase_of(dx), py = phase_of(dy);
        const int32_t distance = std::abs(px - kWholePhase) + std::abs(py - kWholePhase);
        if (best < 0 || distance + kCloser <= best) {
            best = distance;
            phase_x = px;
            phase_y = py;
        }
    }
    if (best == 0) return 0.0;
    // The delay D = (phase + 16) / 32 in [1/2, 3/2), a = (1 - D) / (1 + D).
    const auto largest_tap = [](int32_t phase) {
        const double d = (phase + 16) / 32.0, a = (1.0 - d) / (1.0 + d);
        return 1.0 - a * a;
    };
    const double spread = 2.0 * variance * (1.0 - largest_tap(phase_x) * largest_tap(phase_y));
    return kLevelRounding * (1.0 - std::exp(-2.0 * kPi * kPi * spread));
}

void Fine::add(const ic_image_t *ref, const ic_image_t *cur, const Motion &motion, int32_t count) {
    const int32_t width = ic_image_get_width(cur), height = ic_image_get_height(cur);
    int32_t ref_stride, cur_stride;
    const uint8_t *r = ic_image_read_pixels_c(ref, 0, &ref_stride);
    const uint8_t *c = ic_image_read_pixels_c(cur, 0, &cur_stride);
    const int32_t columns = width / tile_w_, rows = height / tile_h_;
    const int64_t tiles = int64_t{columns} * rows;
    // A warped reference: a field that moves some of the frame by more than
    // 1/16 pixel off the whole-pixel shift.
    bool warped = false;
    if (motion.aligned && motion.has_field)
        for (const int32_t u2 : {1 - width, width - 1})
            for (const int32_t v2 : {1 - height, height - 1}) {
                int64_t x, y;
                displacement_at(motion.field, u2, v2, &x, &y);
                warped =
                    warped ||
                    std::abs(x - int64_t{motion.dx} * (1 << VZ_ALIGN_FIELD_BITS)) >
                        kWholeTolerance ||
                    std::abs(y - int64_t{motion.dy} * (1 << VZ_ALIGN_FIELD_BITS)) > kWholeTolerance;
            }
    // A block's difference may change its mean by the estimator's bound
    // (2 diff_max on the sum of whole differences), or by kBlockDeviations
    // standard deviations of the sum for the noise as last read (the
    // estimator's sigma as white noise before the first reading), whichever
    // is more: enough to leave out moving picture that the tile's cut lets
    // through, too wide to bound the block means of noise.
    const double block_sum_variance =
        last_.valid
            ? 2.0 * last_.variance * reach(last_.rho_x, block_w_) * reach(last_.rho_y, block_h_)
            : 2.0 * motion.sigma * motion.sigma * block_w_ * block_h_;
    coarse_weight_ = (last_.valid ? last_.variance : motion.sigma * motion.sigma) / kCoarseNoise;
    block_bound_ = static_cast<int32_t>(
        std::min(1e9, std::max(2.0 * diff_max_, kBlockDeviations * std::sqrt(block_sum_variance))));
    if (r && c && tiles > 0) {
        // Rather than decaying every cell by 1 - 1/count, the new tiles
        // weigh count / (count - 1) times the last pair's.
        if (pairs_ > 0) weight_ = count > 1 ? weight_ * count / (count - 1) : weight_ * kMaxWeight;
        if (weight_ >= kMaxWeight) {
            for (Cell &cell : cells_) {
                cell.tiles /= weight_;
                cell.delayed /= weight_;
                cell.squares /= weight_;
                cell.lag_x /= weight_;
                cell.lag_y /= weight_;
            }
            for (Plain &plain : plain_) {
                plain.tiles /= weight_;
                plain.texture /= weight_;
                plain.squares /= weight_;
            }
            weight_ = 1.0;
        }
        int64_t stride = whole_ ? 1 : (tiles + kTilesPerPair - 1) / kTilesPerPair;
        while (gcd(stride, columns) != 1) stride++;
        for (int64_t j = pairs_ % stride; j < tiles; j += stride) {
            const int32_t x0 = static_cast<int32_t>(j % columns) * tile_w_;
            const int32_t y0 = static_cast<int32_t>(j / columns) * tile_h_;
            const Tile t = measure(r + static_cast<ptrdiff_t>(y0) * ref_stride + x0, ref_stride,
                                   c + static_cast<ptrdiff_t>(y0) * cur_stride + x0, cur_stride);
            tested_ += !t.clipped;
            changed_ += !t.clipped && !t.accepted;
            if (!t.accepted) continue;
            const size_t i = at(t.band, t.step, t.ratio);
            Cell &cell = cells_[i];
            const double w = weight_;
            cell.tiles += w;
            if (warped)
                cell.delayed +=
                    w * rounding(motion.field, x0, y0, width, height, motion.sigma * motion.sigma);
            cell.squares += w * t.squares;
            cell.lag_x += w * t.lag_x;
            cell.lag_y += w * t.lag_y;
            if (!warped && !plain_.empty()) {
                Plain &plain = plain_[i];
                plain.tiles += w;
                plain.texture += w * t.texture;
                plain.squares += w * t.squares;
            }
        }
        pairs_++;
    }
    // The aligner keeps earlier frames while every pair has a confident field.
    if (motion.has_field) {
        std::copy_backward(earlier_, earlier_ + (VZ_ALIGN_HISTORY - 2),
                           earlier_ + (VZ_ALIGN_HISTORY - 1));
        earlier_[0] = motion.field;
        history_ = std::min(history_ + 1, VZ_ALIGN_HISTORY - 1);
    } else {
        history_ = 0;
    }
}

// The step of texture at which the tiles chosen per band reach half their
// weight: the texture of the noise, where most bands show flat picture.
// view holds kBands x kSteps cells.
int32_t Fine::median_step(const Cell *view, double share) {
    double chosen[kSteps] = {}, sum = 0.0;
    for (int32_t b = 0; b < kBands; b++) {
        const Cell *band = view + b * kSteps;
        double total = 0.0, taken = 0.0;
        for (int32_t s = 0; s < kSteps; s++) total += band[s].tiles;
        for (int32_t s = 0; s < kSteps && taken < share * total; s++) {
            taken += band[s].tiles;
            chosen[s] += band[s].tiles;
        }
        sum += taken;
    }
    double below = 0.0;
    for (int32_t s = 0; s < kSteps; s++)
        if ((below += chosen[s]) >= sum / 2.0) return s;
    return kSteps - 1;
}

// A band whose variance stands out of the line the other bands give
// (least squares over the band's index, weighted by their chosen tiles) by
// more than kBumpShare and kBumpDeviations of its own spread is the moving
// picture of a brightness the scene's flat picture lacks: left out. Noise
// that grows with the brightness lies on the line, an object's band above
// it. A tile's variance has the spread of 1/beta independent samples.
void Fine::drop_bumps(double beta, const double *squares, double *tiles, double *all) const {
    double v[kBands] = {};
    for (int32_t b = 0; b < kBands; b++)
        if (tiles[b] > 0.0) v[b] = squares[b] / tiles[b];
    bool drop[kBands] = {};
    for (int32_t b = 0; b < kBands; b++) {
        if (tiles[b] <= 0.0) continue;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, t0 = 0.0, t1 = 0.0;
        int others = 0;
        for (int32_t k = 0; k < kBands; k++) {
            if (k == b || tiles[k] <= 0.0) continue;
            s0 += tiles[k];
            s1 += tiles[k] * k;
            s2 += tiles[k] * k * k;
            t0 += tiles[k] * v[k];
            t1 += tiles[k] * k * v[k];
            others++;
        }
        if (others == 0) continue;
        const double det = s0 * s2 - s1 * s1;
        double line = t0 / s0;
        if (others > 1 && det > 0.0) {
            const double slope = (s0 * t1 - s1 * t0) / det;
            line = (t0 - slope * s1) / s0 + slope * b;
        }
        const double spread = std::sqrt(2.0 * beta * weight_ / tiles[b]);
        drop[b] = v[b] > line * (1.0 + kBumpShare + kBumpDeviations * spread);
    }
    for (int32_t b = 0; b < kBands; b++)
        if (drop[b]) tiles[b] = all[b] = 0.0;
}

// The texture a tile of noise alone has, d's variance per pixel being
// variance and its lag-1 correlations rho_x, rho_y (s's noise has the same):
// its activity, the neighbour pairs' expected squared difference, 2 variance
// (1 - rho) each; and its coarse activity, the neighbouring blocks'
// (2 (k - 1) k of a tile of k x k blocks), twice the variance of a block's
// sum each, times this pair's weight of it.
double Fine::noise_texture(double variance, double rho_x, double rho_y) const {
    const double pairs_x = static_cast<double>(tile_w_ - 1) * tile_h_;
    const double pairs_y = static_cast<double>(tile_h_ - 1) * tile_w_;
    const double activity = 2.0 * variance * (pairs_x * (1.0 - rho_x) + pairs_y * (1.0 - rho_y));
    const double block_pairs = 2.0 * (kTileBlocks - 1) * kTileBlocks;
    const double block = variance * reach(rho_x, block_w_) * reach(rho_y, block_h_);
    return activity + coarse_weight_ * block_pairs * 2.0 * block;
}

bool Fine::pool(double *variance, Pooled *out) {
    // Tiles whose variance stands far above their activity show moving
    // picture in the difference (an object the aligner did not follow):
    // only those within kRatioReach of the median ratio of the flat tiles
    // (the ones each band's choice takes without this test, up to
    // kReachSteps above their median step) count. Textured tiles, whose
    // activity the picture raises, have lower ratios; a median over them
    // would cut into the noise's own spread and bias the reading low (as it
    // did for blurred noise at sigma 8, whose coarse activity, grown by the
    // blur, makes texture hard to tell apart beyond the flattest tiles).
    std::vector<Cell> &view = view_;
    const bool fit = !plain_.empty();
    const auto make_view = [&](int32_t cut) {
        std::fill(view.begin(), view.end(), Cell());
        std::fill(plain_view_.begin(), plain_view_.end(), Plain());
        for (int32_t b = 0; b < kBands; b++)
            for (int32_t s = 0; s < kSteps; s++) {
                const size_t i = static_cast<size_t>(b * kSteps + s);
                Cell &v = view[i];
                for (int32_t q = 0; q <= cut; q++) {
                    const Cell &c = cell(b, s, q);
                    v.tiles += c.tiles;
                    v.delayed += c.delayed;
                    v.squares += c.squares;
                    v.lag_x += c.lag_x;
                    v.lag_y += c.lag_y;
                    if (!fit) continue;
                    const Plain &p = plain_[at(b, s, q)];
                    plain_view_[i].tiles += p.tiles;
                    plain_view_[i].texture += p.texture;
                    plain_view_[i].squares += p.squares;
                }
            }
    };
    make_view(kRatios - 1);
    const int32_t flat = std::min(kSteps - 1, median_step(view.data(), choice_.share) + kReachSteps);
    double ratios[kRatios] = {}, all_ratios = 0.0;
    for (int32_t b = 0; b < kBands; b++) {
        const Cell *band = view.data() + b * kSteps;
        double total = 0.0, taken = 0.0;
        for (int32_t s = 0; s < kSteps; s++) total += band[s].tiles;
        for (int32_t s = 0; s <= flat && taken < choice_.share * total; s++) {
            taken += band[s].tiles;
            for (int32_t q = 0; q < kRatios; q++) ratios[q] += cell(b, s, q).tiles;
        }
    }
    for (double r : ratios) all_ratios += r;
    int32_t cut = 0;
    for (double below = ratios[0]; below < all_ratios / 2.0 && cut < kRatios - 1;)
        below += ratios[++cut];
    cut = std::min(kRatios - 1, cut + kRatioReach);
    make_view(cut);
    // A band whose flattest tiles lie far above the others' shows moving
    // picture as well: its tiles are only taken up to kReachSteps above the
    // median step, and a band with none left is left out.
    const int32_t top = std::min(kSteps - 1, median_step(view.data(), choice_.share) + kReachSteps);
    double band_squares[kBands] = {}, band_tiles[kBands] = {}, band_delayed[kBands] = {},
           band_all[kBands] = {}, band_lag_x[kBands] = {}, band_lag_y[kBands] = {};
    // The texture fit: per band, of its plain tiles within the reach, the
    // centred sums of texture squared and of texture times squares (over
    // the cells' means); of its chosen plain tiles, their weight and
    // texture.
    double fit_xx[kBands] = {}, fit_xy[kBands] = {}, fit_w[kBands] = {}, fit_y[kBands] = {},
           chosen_plain[kBands] = {}, chosen_texture[kBands] = {};
    double squares = 0.0, lag_x = 0.0, lag_y = 0.0, chosen = 0.0, delayed = 0.0, all = 0.0;
    for (int32_t b = 0; b < kBands; b++) {
        double total = 0.0;
        const Cell *band = view.data() + b * kSteps;
        const Plain *plain = fit ? plain_view_.data() + b * kSteps : nullptr;
        for (int32_t s = 0; s < kSteps; s++) total += band[s].tiles;
        band_all[b] = total;
        all += total;
        // Each texture step's plain tiles are a point of the fit, (mean
        // texture, mean squares), weighing as they do; the sums are centred
        // on the band's means in a second pass, so that a band of one step
        // fits nothing, where sums taken about zero and differenced would
        // leave their rounding.
        double w = 0.0, x = 0.0, y = 0.0;
        int32_t points = 0;
        for (int32_t s = 0; fit && s <= top; s++) {
            const Plain &p = plain[s];
            if (p.tiles <= 0.0) continue;
            w += p.tiles;
            x += p.texture;
            y += p.squares;
            points++;
        }
        for (int32_t s = 0; points >= 2 && s <= top; s++) {
            const Plain &p = plain[s];
            if (p.tiles <= 0.0) continue;
            const double dx = p.texture / p.tiles - x / w;
            fit_xx[b] += p.tiles * dx * dx;
            fit_xy[b] += dx * (p.squares - p.tiles * (y / w));
        }
        fit_w[b] = w;
        fit_y[b] = y;
        for (int32_t s = 0; s <= top && band_tiles[b] < choice_.share * total; s++) {
            const Cell &c = band[s];
            band_tiles[b] += c.tiles;
            band_delayed[b] += c.delayed;
            band_squares[b] += c.squares;
            band_lag_x[b] += c.lag_x;
            band_lag_y[b] += c.lag_y;
            if (!fit) continue;
            chosen_plain[b] += plain[s].tiles;
            chosen_texture[b] += plain[s].texture;
        }
    }
    // A band whose variance stands above kBandReach times the bands'
    // median (weighted by their tiles) is all moving picture: left out.
    double raw[kBands], weights[kBands];
    int bands = 0;
    for (int32_t b = 0; b < kBands; b++)
        if (band_tiles[b] > 0.0) {
            raw[bands] = band_squares[b] / band_tiles[b];
            weights[bands++] = band_all[b];
        }
    const double median = bands ? weighted_median(raw, weights, bands) : 0.0;
    for (int32_t b = 0; b < kBands; b++) {
        if (choice_.band_tests && band_tiles[b] > 0.0 &&
            band_squares[b] / band_tiles[b] > kBandReach * median)
            band_tiles[b] = band_all[b] = 0.0;
        if (band_tiles[b] <= 0.0) continue;
        chosen += band_tiles[b];
        delayed += band_delayed[b];
        squares += band_squares[b];
        lag_x += band_lag_x[b];
        lag_y += band_lag_y[b];
    }
    out->tiles = chosen / weight_;
    out->all_tiles = all / weight_;
    if (out->tiles < kMinTiles || squares <= 0.0) return false;

    // The tile mean takes the share beta = sum over the tile's pixel pairs
    // of rho(i - j) / N^2 of the variance, and the mean-removed lag products
    // read rho less beta, scaled by 1 - beta: a fixed point, with the
    // correlation modelled as rho_x^(dx^2) rho_y^(dy^2) (white noise: 0
    // beyond the origin, beta 1/N).
    const double n = static_cast<double>(tile_w_) * tile_h_;
    const double c0 = squares / (chosen * n);
    const double seen_x = tile_w_ > 1 ? lag_x / (chosen * (tile_w_ - 1) * tile_h_) / c0 : 0.0;
    const double seen_y = tile_h_ > 1 ? lag_y / (chosen * (tile_h_ - 1) * tile_w_) / c0 : 0.0;
    double beta = 1.0 / n, rho_x = 0.0, rho_y = 0.0;
    for (int i = 0; i < kModelIterations; i++) {
        rho_x = seen_x * (1.0 - beta) + beta;
        rho_y = seen_y * (1.0 - beta) + beta;
        beta = reach(rho_x, tile_w_) * reach(rho_y, tile_h_) / (n * n);
    }
    const double keep = 1.0 - beta;
    // Then the bands that stand out of the others' line (the correlation
    // is the chosen tiles' before; a moving object's barely moves it); a
    // pair read on its own keeps every band (kPairChoice).
    if (choice_.band_tests) drop_bumps(beta, band_squares, band_tiles, band_all);
    double left = 0.0;
    for (int32_t b = 0; b < kBands; b++) left += band_tiles[b];
    out->tiles = left / weight_;
    if (out->tiles < kMinTiles) return false;
    out->rho_x = rho_x;
    out->rho_y = rho_y;
    out->keep = keep;
    out->rounding = delayed / chosen;

    // A reference the picture moved against (a motion the aligner did not
    // follow) leaves in d the picture's texture times the motion; where the
    // noise hides that texture from s, the flattest tiles still hold some,
    // and their squares grow with their texture. The slope of squares over
    // texture, within the bands, over their plain tiles up to the reach,
    // takes the chosen plain tiles back to the texture of noise alone. The
    // noise of s is uncorrelated with that of d: for noise alone the slope
    // is nothing but its spread, and it is taken only where it stands
    // kSlopeDeviations of that above nothing, and only to take away. A
    // warped reference's tiles keep theirs: its error grows faster than the
    // texture from flat picture on, and the line from textured tiles would
    // take too much away (a sub-pixel pan at sigma 1 read 0.7% low).
    double sxx = 0.0, sxy = 0.0, fit_tiles = 0.0, fit_squares = 0.0;
    for (int32_t b = 0; b < kBands; b++)
        if (band_tiles[b] > 0.0) {
            sxx += fit_xx[b];
            sxy += fit_xy[b];
            fit_tiles += fit_w[b];
            fit_squares += fit_y[b];
        }
    double slope = fit && sxx > 0.0 ? sxy / sxx : 0.0;
    // The slope's spread for noise alone: a tile's squares spread as
    // 1/beta independent samples (sqrt(2 beta) of their mean), over the
    // textures' spread, the tiles counted as the latest pair's weigh.
    const double slope_spread =
        sxx > 0.0 && fit_tiles > 0.0
            ? std::sqrt(2.0 * beta) * fit_squares / fit_tiles / std::sqrt(sxx / weight_)
            : 0.0;
    if (!(slope > kSlopeDeviations * slope_spread)) slope = 0.0;
    for (int32_t b = 0; b < kBands; b++) {
        if (band_tiles[b] <= 0.0 || chosen_plain[b] <= 0.0 || slope <= 0.0) continue;
        const double noise = band_squares[b] / (band_tiles[b] * n * keep);
        const double above =
            chosen_texture[b] - chosen_plain[b] * noise_texture(noise, rho_x, rho_y);
        band_squares[b] -= slope * std::max(0.0, above);
    }

    // Each band's variance of the difference, less the re-rounding of its
    // warped tiles (white: the mean takes 1/N of it), weighted by all the
    // band's tiles, so that choosing flat tiles keeps the frame's mix of
    // brightnesses. Half of it is one frame's noise.
    double sum = 0.0, weight = 0.0;
    for (int32_t b = 0; b < kBands; b++) {
        if (band_tiles[b] <= 0.0) continue;
        const double v = (band_squares[b] / (band_tiles[b] * n) -
                          band_delayed[b] / band_tiles[b] * (1.0 - 1.0 / n)) /
                         keep;
        sum += band_all[b] * v;
        weight += band_all[b];
    }
    *variance = std::max(0.0, sum / weight / 2.0);
    return true;
}

bool Fine::read(int32_t count, double *sigma) {
    if (pairs_ < count) return false;
    double variance = 0.0;
    Pooled p;
    if (!pool(&variance, &p)) return false;
    last_ = {true, variance, p.rho_x, p.rho_y};
    *sigma = std::sqrt(variance);
    return true;
}

// Everything gathered, and the last reading, forgotten: a new set of cells.
void Fine::forget() {
    std::fill(cells_.begin(), cells_.end(), Cell());
    std::fill(plain_.begin(), plain_.end(), Plain());
    pairs_ = 0;
    weight_ = 1.0;
    last_ = Last();
    history_ = 0;
    tested_ = changed_ = 0;
}

// A first pass over the stream's subset of tiles bounds a block's
// difference by the estimator's test and motion.sigma and models the
// re-rounding with motion.sigma; the pass over every tile takes the bounds
// of the noise the first one read, as the stream's reading takes those of
// its last reading (the first one's are too narrow for noise above
// motion.sigma, and its rounding model wrong by as much). Where the subset
// gives no reading, the whole pass keeps motion.sigma's bounds.
Fine::Single Fine::read_pair(const ic_image_t *ref, const ic_image_t *cur, Motion motion) {
    Single out;
    forget();
    double variance = 0.0;
    Pooled p;
    add(ref, cur, motion, 1);
    if (pool(&variance, &p)) {
        motion.sigma = std::sqrt(variance);
        const Last first = {true, variance, p.rho_x, p.rho_y};
        forget();
        last_ = first;
    } else {
        forget();
    }
    whole_ = true;
    add(ref, cur, motion, 1);
    out.tested = tested_;
    out.changed = changed_;
    out.valid = pool(&variance, &p);
    if (out.valid) {
        out.sigma = std::sqrt(variance);
        out.tiles = p.tiles;
    }
    whole_ = false;
    forget();
    return out;
}

} // namespace vz::stream
