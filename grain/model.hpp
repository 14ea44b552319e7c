// SPDX-License-Identifier: BSD-2-Clause
// The decoder's grain model in real numbers: how strong the synthesised
// grain is at a scaling value, and what an autoregressive filter does to
// white grain (its gain and the correlation it gives). grain/README.md
// shows the measurements behind the constants.
#ifndef VZ_GRAIN_MODEL_HPP
#define VZ_GRAIN_MODEL_HPP

#include <cstddef>
#include <vector>

namespace vz::grain {

// Standard deviation of the white grain template of 8-bit video before the
// AR filter, at grain_scale_shift 0, in the units the scaling value
// multiplies: the grain added to a pixel of scaling value v is
// round(v x template / 2^scaling_shift).
constexpr double kTemplateSigma = 32.0;

// The grain template is clipped to [-128, 127]; the filtered template must
// stay this many standard deviations inside that so that clipping takes no
// measurable part of its variance.
constexpr double kTemplateRange = 128.0;
constexpr double kTemplateMargin = 4.0;

// Rounding the grain (and the noisy source) to whole pixel levels adds
// white noise of this variance, pixel levels squared: a measured variance is
// the grain's plus this.
constexpr double kRoundingVariance = 1.0 / 12.0;

// The range of an AR coefficient at the coarsest ar_coeff_shift (6):
// -128/64 .. 127/64.
constexpr double kMinArCoeff = -2.0;
constexpr double kMaxArCoeff = 127.0 / 64.0;

struct Offset {
    int dx, dy;
};

// The AR neighbourhood of lag L in the decoder's order: rows -L..-1 with
// dx -L..L, then row 0 with dx -L..-1. The last one is the left neighbour.
std::vector<Offset> ar_offsets(int lag);

// A causal AR filter g = e + sum a_k g(offset_k) over ar_offsets(lag).
class ArFilter {
public:
    ArFilter(int lag, std::vector<double> coeffs);

    // sqrt(sum of the squared impulse response): the factor by which the
    // filter multiplies the standard deviation of white grain.
    double gain() const { return gain_; }

    // The normalised autocorrelation of the filtered white grain at (dx, dy),
    // |dx|, |dy| <= kMaxLag (0 beyond).
    double rho(int dx, int dy) const;

    int lag() const { return lag_; }
    const std::vector<double> &coeffs() const { return coeffs_; }
    // False when the filter's response does not die out (or grows beyond
    // what the decoder's template can hold).
    bool stable() const { return stable_; }

    static constexpr int kMaxLag = 3;

private:
    // The impulse response's window: kRows rows, kReach columns either side
    // of the origin, kMaxLag rows and columns of zeros around. The decoder's
    // template is 73 x 82 and the grain it uses lies at most 70 rows below
    // where the filter starts, but a filter that correlates noticeably
    // beyond 32 pixels cannot be represented anyway.
    static constexpr int kRows = 32, kReach = 32, kCols = 2 * kReach + 1, kPad = kMaxLag;
    static constexpr int kStride = kCols + 2 * kPad, kPaddedRows = kRows + 2 * kPad;
    static size_t index(int x, int y) {
        return static_cast<size_t>(y + kPad) * kStride + static_cast<size_t>(x + kReach + kPad);
    }

    int lag_;
    std::vector<double> coeffs_;
    std::vector<double> h_; // the impulse response in its padded window
    double gain_ = 1.0;
    bool stable_ = true;
};

// What an AR fit is asked to reproduce: the autocorrelation at some lags,
// each error weighed by weight in the least squares.
struct Target {
    int dx, dy;
    double rho;
    double weight = 1.0;
};

// The coefficients of lag `lag` whose filter's autocorrelation is closest
// (least squares) to targets, with a small penalty on the coefficients'
// size to choose among filters that fit equally well. An empty target list
// or lag 0 gives the empty filter.
std::vector<double> fit_ar(int lag, const std::vector<Target> &targets);

// coeffs as integers at ar_coeff_shift `shift`, within lo..hi, chosen so
// that the quantised filter's correlation stays closest to targets.
std::vector<int> quantise_ar(int lag, const std::vector<double> &coeffs, int shift,
                             const std::vector<Target> &targets, int lo, int hi);

// The AR(p) coefficients of a 1-D sequence of autocorrelation rho[0] = 1,
// rho[1..p] (Yule-Walker, by Levinson-Durbin); zeros when rho is not a valid
// autocorrelation.
std::vector<double> yule_walker(const std::vector<double> &rho);

// The coefficients over ar_offsets(lag) of the separable filter whose rows
// are the AR filter ax and whose columns are ay (ax[i-1] weighs the pixel i
// to the left, ay[j-1] the one j above).
std::vector<double> separable_ar(int lag, const std::vector<double> &ax,
                                 const std::vector<double> &ay);

} // namespace vz::grain

#endif
