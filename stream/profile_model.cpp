// SPDX-License-Identifier: BSD-2-Clause
// The noise profile's statistics, made of the gathered sums when the profile
// is read: the bands without their outliers, the covariance model of the
// difference signal and its fit, the correlation of the bands that agree on
// it, and the fit of the variance against brightness. stream/README.md
// ("Noise profile") gives the definitions; the comments here say how they
// are computed.
#include "profile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vz::stream {
namespace {

// Blocks whose sum of squared deviations lies more than this many octaves
// above the octave of the band's median are outliers (moving edges and
// the like that passed the mean-change test) and are left out. The cut lies
// between 8 and 16 times the median; of Gaussian noise with 4 or more
// degrees of freedom per block (15 for white noise in the default block,
// about 4 behind a five-tap blur) it removes less than 2e-4 of the
// variance, 2e-3 at 3.
constexpr int32_t kTrimOctaves = 3;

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

// The length of the overlap of [a0, a1) and [b0, b1).
int32_t overlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
    return std::max(0, std::min(a1, b1) - std::max(a0, b0));
}

// Pixel pairs l apart along one axis of a block of `extent` pixels.
int32_t pairs_axis(int32_t extent, int32_t l) {
    return std::max(0, extent - std::abs(l));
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

void Profile::result(int has_sigma, double sigma, const FineSum &fine, vzs_profile_t *out) const {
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
        if (out->has_sigma_pixel) out->sigma_pixel_source = VZS_PIXEL_ESTIMATOR;
    }
    // The fine reading measures the noise per pixel itself, over the same
    // frame pairs, where the correction of the estimator's sigma leaves the
    // few percent of its histogram's resolution (bench/fine_accuracy.txt):
    // once it has settled it stands, for a profile that gathered blocks.
    if (fine.readings > 0 && blocks_ > 0) {
        out->has_sigma_pixel = 1;
        out->sigma_pixel = fine.sigma();
        out->sigma_pixel_source = VZS_PIXEL_FINE;
    }
    // The estimator and the fine reading read the frame pairs, not the
    // keyframe pairs, and of an inter-coded stream the frame pairs show
    // the encoder's residue: neither describes these pairs. Their own
    // bands do, each the noise per pixel of its blocks with the measured
    // correlation taken into account: pooled, weighted by their blocks as
    // the film-grain table pools them, they give the noise per pixel the
    // pictures hold.
    if (keyframes_) {
        double squares = 0.0, samples = 0.0;
        for (int32_t band = 0; band < bands_; band++) {
            const vzs_profile_band_t &b = out->bands[band];
            if (!b.has_sigma) continue;
            squares += b.sigma * b.sigma * static_cast<double>(b.samples);
            samples += static_cast<double>(b.samples);
        }
        out->has_sigma_pixel = samples > 0.0;
        out->sigma_pixel = out->has_sigma_pixel ? std::sqrt(squares / samples) : 0.0;
        out->sigma_pixel_source = out->has_sigma_pixel ? VZS_PIXEL_BANDS : VZS_PIXEL_NONE;
    }
    out->frames = frames_;
    out->blocks = blocks_;
    out->keyframes = keyframes_;
}
} // namespace vz::stream
