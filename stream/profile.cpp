// SPDX-License-Identifier: BSD-2-Clause
// The noise profile: gathering frame pairs in integers, and the statistics
// made of the sums when the profile is read. stream/README.md ("Noise
// profile") gives the definitions; the comments here say how they are
// computed.
#include "profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "block_tests.h"
#include "params.h"
#include "text.h"

namespace vz::stream {
namespace {

// A frame pair gathers at most about this many blocks, whatever the frame
// size: a fixed subset that moves on every frame (see the stride below).
constexpr int64_t kBlocksPerFrame = 3072;
constexpr int32_t kRun = 16; // blocks side by side, visited together

// Blocks whose sum of squared deviations lies more than this many octaves
// above the octave of the band's median are outliers (moving edges and
// the like that passed the mean-change test) and are left out. The cut lies
// between 8 and 16 times the median; of Gaussian noise with 4 or more
// degrees of freedom per block (15 for white noise in the default block,
// about 4 behind a five-tap blur) it removes less than 2e-4 of the
// variance, 2e-3 at 3.
constexpr int32_t kTrimOctaves = 3;

// A block whose mean moved by this many levels or more between the frames
// of a pair shows a change of picture, not noise (the mean of the default
// block's differences of noise of sigma 8 scatters by 2.8 levels).
constexpr int32_t kCutLevels = 12;

// A band needs this many blocks for a sigma.
constexpr int64_t kMinBandSamples = 100;

// A band agrees on the correlation when both its axis correlations lie
// within kConsensus + kConsensusSpread / sqrt(its blocks) of the bands'
// medians. kConsensus leaves room for the rounding to whole levels, a white
// noise that dilutes the correlation more in dark bands, whose noise is
// weaker: by about 0.03 between sigma 1.4 and 4.
constexpr double kConsensus = 0.05;
constexpr double kConsensusSpread = 1.5;

// The correlation model covers lags up to this far in x and in y.
constexpr int32_t kModelReach = 3;

// Iterations of the correlation model (it converges in a handful) and the
// relative change at which it stops.
constexpr int kModelIterations = 100;
constexpr double kModelTolerance = 1e-12;

// Rounding the frames to whole levels adds a white noise of 1/12 level^2 to
// each, which no filter before the rounding shaped: of the difference's
// covariance at lag 0, twice that is white. Where the noise is hardly more
// than its rounding, at most this part of c(0) is taken for it.
constexpr double kLevelRounding = 1.0 / 12.0;
constexpr double kMaxRoundingShare = 0.5;

// The estimator reads the noise through half-differences floor((r - c) / 2),
// whose rounding (0 or 1/2, evenly) adds 1/16 level^2 to their variance:
// 1/8 to the noise variance of one frame that it reads, whatever the noise.
constexpr double kHalfDifferenceRounding = 1.0 / 8.0;

// Reweightings of the variance fit.
constexpr int kFitIterations = 4;
// Weights come from the fit, but from no less than this part of the band's
// own variance, so that a fit crossing zero cannot give a band all weight.
constexpr double kFitFloor = 0.25;

// Pixel levels of the brightness scale the bands divide.
constexpr int32_t kLevels = 256;

// The length of the overlap of [a0, a1) and [b0, b1).
int32_t overlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
    return std::max(0, std::min(a1, b1) - std::max(a0, b0));
}

// Pixel pairs l apart along one axis of a block of `extent` pixels.
int32_t pairs_axis(int32_t extent, int32_t l) {
    return std::max(0, extent - std::abs(l));
}

int64_t gcd(int64_t a, int64_t b) {
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The covariance of the difference signal at every lag the model covers:
// the gathered lags solved for, the others extrapolated from them, and 0
// beyond the model's reach or the block.
class Covariance {
public:
    // Of the first `gathered` lags of kLags (sums of an earlier version
    // hold fewer), those the block holds are solved for.
    Covariance(int32_t width, int32_t height, int gathered)
        : reach_x_(std::min(kModelReach, width - 1)), reach_y_(std::min(kModelReach, height - 1)),
          gathered_(gathered) {
        for (int k = 0; k < gathered_; k++)
            present_[k] = std::abs(kLags[k].dx) <= reach_x_ && kLags[k].dy <= reach_y_;
    }

    bool present(int k) const { return present_[k]; }
    double gathered(int k) const { return c_[k]; }
    void set(int k, double v) { c_[k] = v; }

    // The index of lag (dx, dy) or -(dx, dy) among the gathered lags, or -1.
    int index(int32_t dx, int32_t dy) const {
        if (dy < 0 || (dy == 0 && dx < 0)) {
            dx = -dx;
            dy = -dy;
        }
        for (int k = 0; k < gathered_; k++)
            if (kLags[k].dx == dx && kLags[k].dy == dy) return k;
        return -1;
    }

    bool covers(int32_t dx, int32_t dy) const {
        return std::abs(dx) <= reach_x_ && std::abs(dy) <= reach_y_;
    }

    // The covariance at a lag the model covers but does not gather: the
    // product of the axis correlations, as for separable noise.
    double extrapolated(int32_t dx, int32_t dy) const {
        const double c0 = c_[0];
        if (c0 <= 0.0) return 0.0;
        return c_[index(dx, 0)] * c_[index(0, dy)] / c0;
    }

    double at(int32_t dx, int32_t dy) const {
        if (!covers(dx, dy)) return 0.0;
        const int k = index(dx, dy);
        return k >= 0 ? c_[k] : extrapolated(dx, dy);
    }

    int32_t reach_x() const { return reach_x_; }
    int32_t reach_y() const { return reach_y_; }

private:
    int32_t reach_x_, reach_y_;
    int gathered_;
    bool present_[kGatheredLags] = {};
    double c_[kGatheredLags] = {};
};

// The expected mean-removed lag products of one block in terms of the
// covariance. With e_i the differences and m their block mean, the sum of
// (e_i - m)(e_(i+L) - m) over the n_L pairs at lag L has the expectation
// sum over lags D of g_L(D) c(D), where
//   g_L(D) = n_L [D = L] - (C1 + C2) / N + n_L P(D) / N^2,
// C1 counting pairs (i, k) with i a first pixel of lag L and i - k = D, C2
// those with i + L - k = D, P(D) the pairs of the block at lag D. Every
// count is a product of counts along x and y.
class BlockGeometry {
public:
    BlockGeometry(int32_t width, int32_t height) : w_(width), h_(height), n_(width * height) {}

    double pairs(Lag l) const {
        return static_cast<double>(pairs_axis(w_, l.dx)) * pairs_axis(h_, l.dy);
    }

    double coefficient(Lag l, int32_t dx, int32_t dy) const {
        const double n = n_;
        const double nl = pairs(l);
        const double direct = (dx == l.dx && dy == l.dy) ? nl : 0.0;
        const double c1 =
            static_cast<double>(first_axis(w_, l.dx, dx, 0)) * first_axis(h_, l.dy, dy, 0);
        const double c2 =
            static_cast<double>(first_axis(w_, l.dx, dx, l.dx)) * first_axis(h_, l.dy, dy, l.dy);
        const double all = static_cast<double>(pairs_axis(w_, dx)) * pairs_axis(h_, dy);
        return direct - (c1 + c2) / n + nl * all / (n * n);
    }

    int32_t area() const { return n_; }
    int32_t width() const { return w_; }
    int32_t height() const { return h_; }

private:
    // First pixels i of lag l along an axis (those with i + l in the block
    // too, [max(0, -l), extent - max(0, l))) for which i + shift - d lies in
    // the block.
    static int32_t first_axis(int32_t extent, int32_t l, int32_t d, int32_t shift) {
        const int32_t lo = std::max(0, -l), hi = extent - std::max(0, l);
        return overlap(lo, hi, d - shift, extent + d - shift);
    }

    int32_t w_, h_, n_;
};

// Solves a x = b in place by Gaussian elimination with partial pivoting;
// false when a is singular.
bool solve(double a[kGatheredLags][kGatheredLags], double b[kGatheredLags], int n) {
    for (int col = 0; col < n; col++) {
        int pivot = col;
        for (int r = col + 1; r < n; r++)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (a[pivot][col] == 0.0) return false;
        if (pivot != col) {
            for (int k = 0; k < n; k++) std::swap(a[col][k], a[pivot][k]);
            std::swap(b[col], b[pivot]);
        }
        for (int r = col + 1; r < n; r++) {
            const double f = a[r][col] / a[col][col];
            for (int k = col; k < n; k++) a[r][k] -= f * a[col][k];
            b[r] -= f * b[col];
        }
    }
    for (int r = n - 1; r >= 0; r--) {
        double s = b[r];
        for (int k = r + 1; k < n; k++) s -= a[r][k] * b[k];
        b[r] = s / a[r][r];
    }
    return true;
}

// The covariance of the difference signal from the mean-removed lag
// products per block, r[k] for the gathered lags: the gathered lags are
// solved for with the extrapolated ones held, which are then renewed from
// the solution, until nothing moves. False when there is nothing to solve.
bool fit_covariance(const BlockGeometry &g, const double r[kGatheredLags], Covariance *cov) {
    int used[kGatheredLags], n = 0;
    for (int k = 0; k < kGatheredLags; k++)
        if (cov->present(k)) used[n++] = k;
    for (int it = 0; it < kModelIterations; it++) {
        double a[kGatheredLags][kGatheredLags] = {}, b[kGatheredLags] = {};
        for (int row = 0; row < n; row++) {
            const Lag l = kLags[used[row]];
            b[row] = r[used[row]];
            for (int32_t dy = -cov->reach_y(); dy <= cov->reach_y(); dy++)
                for (int32_t dx = -cov->reach_x(); dx <= cov->reach_x(); dx++) {
                    const double coef = g.coefficient(l, dx, dy);
                    const int k = cov->index(dx, dy);
                    if (k < 0) {
                        b[row] -= coef * cov->extrapolated(dx, dy);
                        continue;
                    }
                    for (int col = 0; col < n; col++)
                        if (used[col] == k) a[row][col] += coef;
                }
        }
        if (!solve(a, b, n)) return false;
        double change = 0.0;
        for (int col = 0; col < n; col++) {
            change = std::max(change, std::fabs(b[col] - cov->gathered(used[col])));
            cov->set(used[col], b[col]);
        }
        if (cov->gathered(0) <= 0.0) return false;
        if (change <= kModelTolerance * cov->gathered(0)) break;
    }
    return true;
}

// The fraction of the noise variance that the removal of the block mean
// keeps, for the covariance given: 1 - (sum of c over all pixel pairs of the
// block) / (N^2 c(0)); 1 - 1/N for white noise.
double kept_fraction(const BlockGeometry &g, const Covariance &cov) {
    double all = 0.0;
    for (int32_t dy = -cov.reach_y(); dy <= cov.reach_y(); dy++)
        for (int32_t dx = -cov.reach_x(); dx <= cov.reach_x(); dx++)
            all += static_cast<double>(pairs_axis(g.width(), dx)) * pairs_axis(g.height(), dy) *
                   cov.at(dx, dy);
    const double n = g.area();
    return 1.0 - all / (n * n * cov.gathered(0));
}

// The degrees of freedom of a Gaussian block's sum of squared deviations
// Q = e' M e, M = P C P with P the removal of the block mean, matched by a
// chi-square of equal mean and variance: (tr M)^2 / tr(M^2), where
//   tr M = N keep c(0),  tr(M^2) = sum c(i - j)^2 - (2 / N) sum r_i^2 + T^2 / N^2,
// r_i the row sums of C and T their total. N - 1 for white noise.
double degrees_of_freedom(const BlockGeometry &g, const Covariance &cov, double keep) {
    const int32_t w = g.width(), h = g.height();
    const double n = g.area();
    double squares = 0.0, rows = 0.0, total = 0.0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            double r = 0.0;
            for (int32_t dy = -cov.reach_y(); dy <= cov.reach_y(); dy++)
                for (int32_t dx = -cov.reach_x(); dx <= cov.reach_x(); dx++) {
                    if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
                    const double c = cov.at(dx, dy);
                    r += c;
                    squares += c * c;
                }
            rows += r * r;
            total += r;
        }
    const double trace = n * keep * cov.gathered(0);
    const double trace_sq = squares - 2.0 * rows / n + total * total / (n * n);
    return trace_sq > 0.0 ? trace * trace / trace_sq : 0.0;
}

// The digamma function for x > 0: the recurrence up to 6, then the
// asymptotic series.
double digamma(double x) {
    double shift = 0.0;
    for (; x < 6.0; x += 1.0) shift -= 1.0 / x;
    const double f = 1.0 / (x * x);
    return shift + std::log(x) - 0.5 / x -
           f * (1.0 / 12 - f * (1.0 / 120 - f * (1.0 / 252 - f * (1.0 / 240 - f / 132))));
}

// E[ln Q] - ln E[Q] for Q a chi-square of nu degrees of freedom (scaled):
// how far the mean logarithm of the block variances lies below the
// logarithm of their mean.
double log_mean_gap(double nu) {
    return digamma(nu / 2.0) - std::log(nu / 2.0);
}

// The weighted least-squares line variance = a x brightness + b over the
// bands with a sigma, reweighted by the fit: a band's variance estimate has
// a spread proportional to the variance over the root of its samples.
void fit_variance(double dof, vzs_profile_t *out) {
    double fit[VZS_PROFILE_MAX_BANDS];
    for (int i = 0; i < out->n_bands; i++) {
        const vzs_profile_band_t &band = out->bands[i];
        fit[i] = band.has_sigma ? band.sigma * band.sigma : 0.0;
    }
    double a = 0.0, b = 0.0, s = 0, sx = 0, sxx = 0, det = 0;
    for (int it = 0; it < kFitIterations; it++) {
        double sy = 0, sxy = 0;
        s = sx = sxx = 0;
        int points = 0;
        for (int i = 0; i < out->n_bands; i++) {
            const vzs_profile_band_t &band = out->bands[i];
            if (!band.has_sigma) continue;
            const double v = band.sigma * band.sigma;
            const double f = std::max(fit[i], kFitFloor * v);
            if (!(f > 0.0)) continue;
            const double w = static_cast<double>(band.samples) / (f * f);
            s += w;
            sx += w * band.mean;
            sxx += w * band.mean * band.mean;
            sy += w * v;
            sxy += w * band.mean * v;
            points++;
        }
        det = s * sxx - sx * sx;
        if (points < 2 || !(det > 1e-12 * s * sxx)) return;
        a = (s * sxy - sx * sy) / det;
        b = (sxx * sy - sx * sxy) / det;
        for (int i = 0; i < out->n_bands; i++) fit[i] = a * out->bands[i].mean + b;
    }
    double num = 0.0, den = 0.0;
    int points = 0;
    for (int i = 0; i < out->n_bands; i++) {
        const vzs_profile_band_t &band = out->bands[i];
        if (!band.has_sigma) continue;
        const double v = band.sigma * band.sigma;
        const double f = fit[i] > 0.0 ? fit[i] : v;
        // A band without noise where the fit is not above zero deviates by
        // no relative amount (the fit needs two bands with noise, so some
        // remain).
        if (!(f > 0.0)) continue;
        const double n = static_cast<double>(band.samples);
        num += n * ((v - f) / f) * ((v - f) / f);
        den += n;
        points++;
    }
    out->has_fit = 1;
    out->a = a;
    out->b = b;
    out->residual = std::sqrt(num / den);
    // Standard errors: a band's variance, the mean of n block variances of
    // nu degrees of freedom each, has a variance of 2 v^2 / (nu n), which is
    // 2 / nu over the weight the fit gave it. Where the bands scatter about
    // the fit more than that, the errors grow with the scatter.
    const double expected = 2.0 / dof;
    const double observed = points > 2 ? num / (points - 2) : 0.0;
    const double scale = std::max(expected, observed);
    out->a_error = std::sqrt(scale * s / det);
    out->b_error = std::sqrt(scale * sxx / det);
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

// The weighted median of values[0..n): the least value at which the weight
// at or below reaches half the total.
double weighted_median(const double *values, const double *weights, int n) {
    int order[VZS_PROFILE_MAX_BANDS];
    for (int i = 0; i < n; i++) order[i] = i;
    std::sort(order, order + n, [&](int a, int b) { return values[a] < values[b]; });
    double total = 0.0;
    for (int i = 0; i < n; i++) total += weights[i];
    double below = 0.0;
    for (int i = 0; i < n; i++) {
        below += weights[order[i]];
        if (2.0 * below >= total) return values[order[i]];
    }
    return n ? values[order[n - 1]] : 0.0;
}

// The correlation of the noise does not depend on the brightness, but motion
// that passed the estimator's tests is of a few brightnesses (an object's)
// and reads as strong correlation there. The bands with enough samples are
// checked against the weighted median of their axis correlations and left
// out of the correlation when they lie further from it than their spread
// allows: a correlation measured over n blocks scatters by about 1/sqrt(n).
// r[b] are band b's mean-removed lag products per block; without bands to
// check, all are chosen.
void choose_bands(const BlockGeometry &g, int gathered, const double (*r)[kGatheredLags],
                  const uint64_t *blocks, int bands, bool *chosen) {
    double rho[2][VZS_PROFILE_MAX_BANDS], weight[VZS_PROFILE_MAX_BANDS];
    int band_of[VZS_PROFILE_MAX_BANDS], checked = 0;
    for (int b = 0; b < bands; b++) {
        chosen[b] = true;
        if (blocks[b] < static_cast<uint64_t>(kMinBandSamples)) continue;
        Covariance cov(g.width(), g.height(), gathered);
        if (!fit_covariance(g, r[b], &cov)) continue;
        for (int axis = 0; axis < 2; axis++)
            rho[axis][checked] =
                cov.present(1 + axis) ? cov.gathered(1 + axis) / cov.gathered(0) : 0.0;
        weight[checked] = static_cast<double>(blocks[b]);
        band_of[checked++] = b;
    }
    if (checked == 0) return;
    const double median[2] = {weighted_median(rho[0], weight, checked),
                              weighted_median(rho[1], weight, checked)};
    for (int b = 0; b < bands; b++) chosen[b] = false;
    for (int i = 0; i < checked; i++) {
        const double off =
            std::max(std::fabs(rho[0][i] - median[0]), std::fabs(rho[1][i] - median[1]));
        chosen[band_of[i]] = off <= kConsensus + kConsensusSpread / std::sqrt(weight[i]);
    }
}

// Where gathered lag l (1 ..) is reported: lags, then more_lags.
vzs_profile_lag_t &reported_lag(vzs_profile_t *out, int l) {
    return l <= VZS_PROFILE_LAGS ? out->lags[l - 1] : out->more_lags[l - 1 - VZS_PROFILE_LAGS];
}

} // namespace

double Sum128::value() const {
    return std::ldexp(static_cast<double>(hi), 64) + static_cast<double>(lo);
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
    if (!same_blocks(o) || __builtin_add_overflow(frames_, o.frames_, &frames) ||
        __builtin_add_overflow(blocks_, o.blocks_, &blocks))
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
    return true;
}

void Profile::clear() {
    std::fill(cells_.begin(), cells_.end(), Cell());
    frames_ = blocks_ = 0;
}

void Profile::result(int has_sigma, double sigma, vzs_profile_t *out) const {
    std::memset(out, 0, sizeof *out);
    const BlockGeometry geometry(width_, height_);
    const double n = area_;
    const double scale = n * n; // the products are of N x deviations

    // The bands, each without its outliers.
    Cell kept[VZS_PROFILE_MAX_BANDS];
    out->n_bands = bands_;
    for (int32_t band = 0; band < bands_; band++) {
        uint64_t total = 0;
        for (int32_t o = 0; o < kOctaves; o++) total += cell(band, o).blocks;
        int32_t median = 0;
        for (uint64_t below = 0; median < kOctaves; median++) {
            below += cell(band, median).blocks;
            if (2 * below >= total) break;
        }
        Cell &k = kept[band];
        for (int32_t o = 0; total && o < kOctaves && o <= median + kTrimOctaves; o++) {
            const Cell &c = cell(band, o);
            k.blocks += c.blocks;
            k.brightness += c.brightness;
            for (int l = 0; l < kGatheredLags; l++) k.lag[l].add(c.lag[l]);
        }
        vzs_profile_band_t &b = out->bands[band];
        b.lo = static_cast<double>(kLevels) * band / bands_;
        b.hi = static_cast<double>(kLevels) * (band + 1) / bands_;
        b.samples = static_cast<int64_t>(k.blocks);
    }

    // The correlation of the bands that agree on it, and what the
    // estimator's block-mean removal keeps.
    Sum128 lags[kGatheredLags];
    uint64_t kept_blocks = 0;
    double band_r[VZS_PROFILE_MAX_BANDS][kGatheredLags];
    uint64_t band_blocks[VZS_PROFILE_MAX_BANDS];
    for (int32_t band = 0; band < bands_; band++) {
        band_blocks[band] = kept[band].blocks;
        for (int l = 0; l < kGatheredLags; l++)
            band_r[band][l] =
                kept[band].blocks
                    ? kept[band].lag[l].value() / (scale * static_cast<double>(kept[band].blocks))
                    : 0.0;
    }
    bool chosen[VZS_PROFILE_MAX_BANDS];
    choose_bands(geometry, lags_, band_r, band_blocks, bands_, chosen);
    for (int32_t band = 0; band < bands_; band++) {
        if (!chosen[band]) continue;
        for (int l = 0; l < kGatheredLags; l++) lags[l].add(kept[band].lag[l]);
        kept_blocks += kept[band].blocks;
    }
    Covariance cov(width_, height_, lags_);
    const double keep_white = 1.0 - 1.0 / n;
    double keep = keep_white; // white noise, until measured
    // The rounding's share of the difference variance, and what the block
    // mean keeps of the rest.
    double rounding = 0.0, keep_shaped = keep_white;
    if (kept_blocks > 0) {
        double r[kGatheredLags];
        for (int l = 0; l < kGatheredLags; l++)
            r[l] = lags[l].value() / (scale * static_cast<double>(kept_blocks));
        if (fit_covariance(geometry, r, &cov)) {
            const double c0 = cov.gathered(0);
            out->has_correlation = 1;
            for (int l = 1; l < kGatheredLags; l++) {
                vzs_profile_lag_t &lag = reported_lag(out, l);
                lag.has_rho = cov.present(l);
                lag.rho = cov.present(l) ? cov.gathered(l) / c0 : 0.0;
            }
            // The grain size sums the correlation over every lag of the
            // model, so that an offset common to all of them, which a
            // mean-removed block cannot tell from correlated noise, counts
            // 49 times: it is read from the first lags alone, whose model
            // of separable terms pins that offset best (with all of them,
            // white noise read 1.06).
            Covariance area_cov(width_, height_, kFirstVersionLags);
            if (lags_ == kFirstVersionLags || !fit_covariance(geometry, r, &area_cov))
                area_cov = cov;
            double area = 0.0;
            const double area_c0 = area_cov.gathered(0);
            for (int32_t dy = -area_cov.reach_y(); dy <= area_cov.reach_y(); dy++)
                for (int32_t dx = -area_cov.reach_x(); dx <= area_cov.reach_x(); dx++)
                    area += area_cov.at(dx, dy) / area_c0;
            out->has_grain = area > 0.0;
            out->grain_size = area > 0.0 ? std::sqrt(area) : 0.0;
            const double k = kept_fraction(geometry, cov);
            if (k > 0.0) keep = k;
            out->kept_fraction = keep;
            out->dof = degrees_of_freedom(geometry, cov, keep);
            // The covariance of the noise without its rounding.
            rounding = std::min(2.0 * kLevelRounding, kMaxRoundingShare * c0);
            Covariance shaped = cov;
            shaped.set(0, c0 - rounding);
            const double ks = kept_fraction(geometry, shaped);
            keep_shaped = ks > 0.0 ? ks : keep;
        }
    }
    for (int l = 1; l < kGatheredLags; l++) {
        reported_lag(out, l).dx = kLags[l].dx;
        reported_lag(out, l).dy = kLags[l].dy;
    }

    // A band's sigma: the mean sum of squared deviations per block is N x
    // (what the block mean keeps of the difference's variance), which is
    // twice the noise variance of one frame. Of that variance, the rounding
    // is white and the rest shaped by the measured correlation. Their
    // shares differ from band to band (the rounding weighs more where the
    // noise is weak), so each band is split so rather than read with the
    // pooled keep, which would tilt the bands against each other.
    for (int32_t band = 0; band < bands_; band++) {
        const Cell &k = kept[band];
        vzs_profile_band_t &b = out->bands[band];
        if (k.blocks < static_cast<uint64_t>(kMinBandSamples)) continue;
        const double blocks = static_cast<double>(k.blocks);
        const double squares = k.lag[0].value() / (scale * blocks);
        const double shaped = std::max(0.0, squares / n - keep_white * rounding) / keep_shaped;
        b.has_sigma = 1;
        b.sigma = std::sqrt((shaped + rounding) / 2.0);
        b.mean = static_cast<double>(k.brightness) / (n * blocks);
    }
    fit_variance(out->dof > 0.0 ? out->dof : n - 1.0, out);

    out->has_sigma = has_sigma != 0;
    out->sigma = out->has_sigma ? sigma : 0.0;
    // The estimator's level: the peak of its histogram of the logarithms of
    // block variances, which lies near their mean logarithm, so it follows
    // exp(E[ln Q]) = E[Q] exp(log_mean_gap(nu)). Of E[Q], the noise's part
    // is proportional to keep, the rounding of the half-differences white.
    // The estimator is calibrated for white noise (keep 1 - 1/N, N - 1
    // degrees of freedom): the white noise that it would read as sigma
    // reads as this noise of sigma_pixel.
    if (out->has_sigma && out->has_correlation && out->dof > 0.0) {
        const double gap = std::exp(log_mean_gap(n - 1.0) - log_mean_gap(out->dof));
        const double white = out->sigma * out->sigma + kHalfDifferenceRounding;
        const double v = (white * gap - kHalfDifferenceRounding) * (1.0 - 1.0 / n) / keep;
        // Noise correlated across nearly the whole block leaves its
        // variance almost no degrees of freedom, and the correction
        // overflows: no sigma per pixel then.
        out->has_sigma_pixel = v > 0.0 && std::isfinite(v);
        out->sigma_pixel = out->has_sigma_pixel ? std::sqrt(v) : 0.0;
    }
    out->frames = frames_;
    out->blocks = blocks_;
}

// The line: "vzprofile 2", the plane, the block and its tests, the bands,
// the frames and blocks gathered, then per non-empty cell its index, blocks,
// brightness sum and the lag sums as low:high words, one per lag of kLags.
// Version 1 carried the first kFirstVersionLags of them.
std::string Profile::encode(int plane) const {
    std::string t;
    char word[64];
    std::snprintf(word, sizeof word, "vzprofile %d %d %d %d %d %d %d %d %lld %lld",
                  lags_ == kGatheredLags ? 2 : 1, plane, width_, height_, sum_min_, sum_max_,
                  diff_max_, bands_, static_cast<long long>(frames_),
                  static_cast<long long>(blocks_));
    t += word;
    for (size_t i = 0; i < cells_.size(); i++) {
        const Cell &c = cells_[i];
        if (!c.blocks) continue;
        std::snprintf(word, sizeof word, " %zu %llu %llu", i,
                      static_cast<unsigned long long>(c.blocks),
                      static_cast<unsigned long long>(c.brightness));
        t += word;
        for (int k = 0; k < lags_; k++) {
            std::snprintf(word, sizeof word, " %llu:%lld",
                          static_cast<unsigned long long>(c.lag[k].lo),
                          static_cast<long long>(c.lag[k].hi));
            t += word;
        }
    }
    return t;
}

namespace {

// Reads the next whitespace-separated integer of text, in [lo, hi]; false
// at the end or at anything else.
bool next_integer(const char *&text, long long lo, long long hi, long long *out) {
    while (*text == ' ') text++;
    // Digits, after a minus where the range allows one: strtoll alone would
    // also take other white space and a plus sign.
    const char *digits = text + (lo < 0 && *text == '-');
    if (*digits < '0' || *digits > '9') return false;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno || v < lo || v > hi) return false;
    text = end;
    *out = v;
    return true;
}

bool next_unsigned(const char *&text, unsigned long long *out, char stop = ' ') {
    while (*text == ' ') text++;
    if (*text < '0' || *text > '9') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || errno || (*end != stop && !(stop == ' ' && *end == '\0'))) return false;
    text = end;
    *out = v;
    return true;
}

} // namespace

std::unique_ptr<Profile> Profile::decode(const char *text, int *plane, std::string *why) {
    auto refuse = [&](const char *what) {
        *why = std::string("not a profile's sums: ") + what;
        return nullptr;
    };
    int lags = 0;
    if (text && std::strncmp(text, "vzprofile 2 ", 12) == 0)
        lags = kGatheredLags;
    else if (text && std::strncmp(text, "vzprofile 1 ", 12) == 0)
        lags = kFirstVersionLags;
    else
        return refuse("no header");
    text += 12;
    long long v[9];
    const long long lo[9] = {0, 1, 1, 0, 0, 0, 1, 0, 0};
    const long long hi[9] = {
        VZS_MAX_PLANES - 1,    1 << 15,   1 << 15,  INT32_MAX, INT32_MAX, INT32_MAX,
        VZS_PROFILE_MAX_BANDS, INT64_MAX, INT64_MAX};
    for (int k = 0; k < 9; k++)
        if (!next_integer(text, lo[k], hi[k], &v[k])) return refuse("a bad header field");
    if (v[1] * v[2] > 32767) return refuse("a block too large");
    const auto field = [&](int k) { return static_cast<int32_t>(v[k]); };
    std::unique_ptr<Profile> p = make(field(1), field(2), field(3), field(4), field(5), field(6));
    if (!p) return refuse("out of memory");
    *plane = field(0);
    p->lags_ = lags;
    p->frames_ = v[7];
    p->blocks_ = v[8];
    // Every block gathered is in one cell, so the cells' blocks add up to
    // the header's; the sums over cells that a profile forms then fit in
    // their words (a block's product sums lie in [-2^63, 2^63), so a cell
    // of b blocks has a high word in [-b, b)).
    long long previous = -1, index = 0;
    uint64_t unplaced = static_cast<uint64_t>(p->blocks_);
    while (next_integer(text, previous + 1, static_cast<long long>(p->cells_.size()) - 1, &index)) {
        Cell &c = p->cells_[static_cast<size_t>(index)];
        unsigned long long blocks = 0, brightness = 0;
        if (!next_unsigned(text, &blocks) || !next_unsigned(text, &brightness) || !blocks ||
            blocks > unplaced)
            return refuse("a bad cell");
        unplaced -= blocks;
        c.blocks = blocks;
        c.brightness = brightness;
        for (int k = 0; k < lags; k++) {
            Sum128 &l = c.lag[k];
            unsigned long long low = 0;
            long long high = 0;
            if (!next_unsigned(text, &low, ':')) return refuse("a bad lag sum");
            text++; // the high word follows the colon directly
            const auto most = static_cast<long long>(blocks);
            if (*text == ' ' || !next_integer(text, -most, most - 1, &high))
                return refuse("a bad lag sum");
            l.lo = low;
            l.hi = high;
        }
        previous = index;
    }
    while (*text == ' ') text++;
    if (*text) return refuse("cells out of order or trailing text");
    if (unplaced) return refuse("cells of fewer blocks than the header's");
    return p;
}

} // namespace vz::stream

namespace vz::stream {

void write_profile_planes(vz::json::Writer &w, const vzs_profile_t *profiles, int n) {
    // Profile values in six significant digits, null when there is none.
    const auto number = [&w](const char *key, double v, int valid = 1) {
        w.key(key);
        if (!valid || !std::isfinite(v)) {
            w.null();
            return;
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", v);
        w.raw(text);
    };
    for (int i = 0; profiles && i < n; i++) {
        const vzs_profile_t &p = profiles[i];
        w.key(vzs_plane_name(p.plane)).begin_object();
        w.key("bands").begin_array();
        for (int b = 0; b < p.n_bands; b++) {
            const vzs_profile_band_t &band = p.bands[b];
            w.begin_object();
            number("lo", band.lo);
            number("hi", band.hi);
            number("sigma", band.sigma, band.has_sigma);
            w.key("samples").value(static_cast<int64_t>(band.samples));
            w.end_object();
        }
        w.end_array().key("fit");
        if (p.has_fit) {
            w.begin_object();
            number("a", p.a);
            number("b", p.b);
            number("residual", p.residual);
            number("a_error", p.a_error);
            number("b_error", p.b_error);
            w.end_object();
        } else {
            w.null();
        }
        w.key("correlation").begin_array();
        for (int l = 0; l < VZS_PROFILE_LAGS; l++) {
            const vzs_profile_lag_t &lag = p.lags[l];
            w.begin_object().key("dx").value(lag.dx).key("dy").value(lag.dy);
            number("rho", lag.rho, p.has_correlation && lag.has_rho);
            w.end_object();
        }
        w.end_array();
        number("grain_size", p.grain_size, p.has_grain);
        number("sigma", p.sigma, p.has_sigma);
        number("sigma_pixel", p.sigma_pixel, p.has_sigma_pixel);
        // After the members above, so that they read as they always have.
        w.key("more_correlation").begin_array();
        for (int l = 0; l < VZS_PROFILE_MORE_LAGS; l++) {
            const vzs_profile_lag_t &lag = p.more_lags[l];
            w.begin_object().key("dx").value(lag.dx).key("dy").value(lag.dy);
            number("rho", lag.rho, p.has_correlation && lag.has_rho);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
}

} // namespace vz::stream

extern "C" int vzs_profile_json(const vzs_profile_t *profiles, int n, char *buf, size_t size) {
    vz::json::Writer w;
    w.begin_object();
    vz::stream::write_profile_planes(w, profiles, n);
    w.end_object();
    return vz::stream::copy_out(w.text() + "\n", buf, size);
}
