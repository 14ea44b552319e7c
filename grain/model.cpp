// SPDX-License-Identifier: BSD-2-Clause
#include "model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace vz::grain {
namespace {

// A filter is unstable when this share of its response's energy lies in the
// last rows or columns of the window, or when it amplifies white grain more
// than the smallest template (grain_scale_shift 3) leaves room for.
constexpr int kTailRows = 4;
constexpr double kMaxTailShare = 1e-3;
constexpr double kMaxGain = 8.0;

// The fit: a penalty of kRidge x coefficient^2 (a coefficient of 0.5 costs
// what a correlation error of 0.005 does), Levenberg-Marquardt iterations,
// the step of the numerical derivative and the relative change of the cost
// at which the fit stops.
constexpr double kRidge = 1e-4;
constexpr int kMaxIterations = 20;
constexpr double kStep = 1e-6;
constexpr double kTolerance = 1e-4;
// Sweeps of the search over the quantised coefficients.
constexpr int kMaxSweeps = 6;
// What an unstable filter costs: more than any stable one can.
constexpr double kUnstableCost = 1e6;

// Solves a x = b for an n x n matrix a (row-major) by Gaussian elimination
// with partial pivoting; false when a is singular.
bool solve(std::vector<double> a, std::vector<double> b, int n, std::vector<double> *x) {
    for (int c = 0; c < n; c++) {
        int pivot = c;
        for (int r = c + 1; r < n; r++)
            if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
        if (std::fabs(a[pivot * n + c]) < 1e-300) return false;
        if (pivot != c) {
            for (int k = 0; k < n; k++) std::swap(a[c * n + k], a[pivot * n + k]);
            std::swap(b[c], b[pivot]);
        }
        for (int r = c + 1; r < n; r++) {
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; k++) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    x->assign(n, 0.0);
    for (int r = n - 1; r >= 0; r--) {
        double s = b[r];
        for (int k = r + 1; k < n; k++) s -= a[r * n + k] * (*x)[k];
        (*x)[r] = s / a[r * n + r];
    }
    return true;
}

// The residuals of coefficients c against targets: one per target, then the
// penalty terms.
std::vector<double> residuals(int lag, const std::vector<double> &c,
                              const std::vector<Target> &targets, bool *stable) {
    const ArFilter f(lag, c);
    *stable = f.stable();
    std::vector<double> r;
    r.reserve(targets.size() + c.size());
    for (const Target &t : targets) r.push_back(t.weight * (f.rho(t.dx, t.dy) - t.rho));
    for (double v : c) r.push_back(std::sqrt(kRidge) * v);
    return r;
}

double cost(const std::vector<double> &r, bool stable) {
    if (!stable) return kUnstableCost;
    double s = 0.0;
    for (double v : r) s += v * v;
    return s;
}

} // namespace

std::vector<Offset> ar_offsets(int lag) {
    std::vector<Offset> o;
    for (int dy = -lag; dy < 0; dy++)
        for (int dx = -lag; dx <= lag; dx++) o.push_back({dx, dy});
    for (int dx = -lag; dx < 0; dx++) o.push_back({dx, 0});
    return o;
}

ArFilter::ArFilter(int lag, std::vector<double> coeffs)
    : lag_(lag), coeffs_(std::move(coeffs)), h_(static_cast<size_t>(kPaddedRows) * kStride, 0.0) {
    // The window has kPad rows and columns of zeros around it, so that
    // neither the filter nor a lag up to kPad ever looks outside it.
    const std::vector<Offset> offsets = ar_offsets(lag_);
    const size_t taps = std::min(offsets.size(), coeffs_.size());
    std::vector<ptrdiff_t> delta(taps);
    for (size_t k = 0; k < taps; k++) delta[k] = offsets[k].dy * kStride + offsets[k].dx;
    double energy = 0.0, tail = 0.0;
    for (int y = 0; y < kRows; y++) {
        double *row = &h_[index(-kReach, y)];
        for (int x = 0; x < kCols; x++) {
            double v = y == 0 && x == kReach ? 1.0 : 0.0;
            for (size_t k = 0; k < taps; k++) v += coeffs_[k] * row[x + delta[k]];
            row[x] = v;
            energy += v * v;
            if (y >= kRows - kTailRows || std::abs(x - kReach) > kReach - kTailRows) tail += v * v;
        }
    }
    gain_ = std::sqrt(energy);
    stable_ = std::isfinite(energy) && tail <= kMaxTailShare * energy && gain_ <= kMaxGain;
}

double ArFilter::rho(int dx, int dy) const {
    if (std::abs(dx) > kPad || std::abs(dy) > kPad) return 0.0; // beyond what is modelled
    const ptrdiff_t d = static_cast<ptrdiff_t>(dy) * kStride + dx;
    double s = 0.0;
    for (int y = 0; y < kRows; y++) {
        const double *row = &h_[index(-kReach, y)];
        for (int x = 0; x < kCols; x++) s += row[x] * row[x + d];
    }
    return s / (gain_ * gain_);
}

std::vector<double> yule_walker(const std::vector<double> &rho) {
    // Levinson-Durbin on rho[0] = 1, rho[1..p].
    const int p = static_cast<int>(rho.size()) - 1;
    std::vector<double> a(p, 0.0), previous;
    double error = rho.empty() ? 0.0 : rho[0];
    for (int k = 1; k <= p; k++) {
        double acc = rho[k];
        for (int j = 1; j < k; j++) acc -= a[j - 1] * rho[k - j];
        if (error <= 0.0) return std::vector<double>(p, 0.0);
        const double reflection = acc / error;
        if (std::fabs(reflection) >= 1.0) return std::vector<double>(p, 0.0);
        previous = a;
        a[k - 1] = reflection;
        for (int j = 1; j < k; j++) a[j - 1] = previous[j - 1] - reflection * previous[k - j - 1];
        error *= 1.0 - reflection * reflection;
    }
    return a;
}

std::vector<double> separable_ar(int lag, const std::vector<double> &ax,
                                 const std::vector<double> &ay) {
    // (1 - A(x))(1 - B(y)) g = e: g = sum a_i g(-i, 0) + sum b_j g(0, -j)
    // - sum a_i b_j g(-i, -j) + e.
    const std::vector<Offset> offsets = ar_offsets(lag);
    std::vector<double> c(offsets.size(), 0.0);
    auto at = [](const std::vector<double> &v, int i) {
        return i >= 1 && i <= static_cast<int>(v.size()) ? v[i - 1] : 0.0;
    };
    for (size_t k = 0; k < offsets.size(); k++) {
        const int i = -offsets[k].dx, j = -offsets[k].dy;
        if (i < 0) continue; // not in the quarter plane
        if (j == 0)
            c[k] = at(ax, i);
        else if (i == 0)
            c[k] = at(ay, j);
        else
            c[k] = -at(ax, i) * at(ay, j);
    }
    return c;
}

std::vector<double> fit_ar(int lag, const std::vector<Target> &targets) {
    const int n = static_cast<int>(ar_offsets(lag).size());
    std::vector<double> c(n, 0.0);
    if (n == 0 || targets.empty()) return c;

    // Start from the separable filter whose rows and columns are the
    // Yule-Walker AR(lag) of the correlation along x and along y: it matches
    // the axial lags exactly when the grain is separable, as filtered noise
    // usually is. The iterations then fit what separability misses.
    std::vector<double> rx(lag + 1, 0.0), ry(lag + 1, 0.0);
    rx[0] = ry[0] = 1.0;
    for (const Target &t : targets) {
        if (t.dy == 0 && t.dx != 0 && std::abs(t.dx) <= lag) rx[std::abs(t.dx)] = t.rho;
        if (t.dx == 0 && t.dy != 0 && std::abs(t.dy) <= lag) ry[std::abs(t.dy)] = t.rho;
    }
    for (int order = lag; order >= 1; order--) {
        const std::vector<double> ax = yule_walker({rx.begin(), rx.begin() + order + 1});
        const std::vector<double> ay = yule_walker({ry.begin(), ry.begin() + order + 1});
        const std::vector<double> start = separable_ar(lag, ax, ay);
        std::vector<double> bounded = start;
        for (double &v : bounded) v = std::clamp(v, kMinArCoeff, kMaxArCoeff);
        if (ArFilter(lag, bounded).stable()) {
            c = bounded;
            break;
        }
    }

    bool stable = true;
    std::vector<double> r = residuals(lag, c, targets, &stable);
    double best = cost(r, stable);
    double mu = 1e-3;
    const size_t m = r.size();
    for (int it = 0; it < kMaxIterations; it++) {
        // Numerical Jacobian, m x n.
        std::vector<double> jac(m * n);
        for (int j = 0; j < n; j++) {
            std::vector<double> cj = c;
            cj[j] += kStep;
            bool s;
            const std::vector<double> rj = residuals(lag, cj, targets, &s);
            for (size_t i = 0; i < m; i++) jac[i * n + j] = (rj[i] - r[i]) / kStep;
        }
        std::vector<double> jtj(static_cast<size_t>(n) * n, 0.0), jtr(n, 0.0);
        for (size_t i = 0; i < m; i++)
            for (int a = 0; a < n; a++) {
                jtr[a] -= jac[i * n + a] * r[i];
                for (int b = 0; b < n; b++) jtj[a * n + b] += jac[i * n + a] * jac[i * n + b];
            }
        bool improved = false;
        while (mu < 1e10) {
            std::vector<double> damped = jtj;
            for (int a = 0; a < n; a++) damped[a * n + a] += mu * (1.0 + jtj[a * n + a]);
            std::vector<double> step;
            if (!solve(damped, jtr, n, &step)) {
                mu *= 10.0;
                continue;
            }
            std::vector<double> trial = c;
            for (int a = 0; a < n; a++)
                trial[a] = std::clamp(trial[a] + step[a], kMinArCoeff, kMaxArCoeff);
            bool s;
            std::vector<double> rt = residuals(lag, trial, targets, &s);
            const double ct = cost(rt, s);
            if (ct < best) {
                const double gained = best - ct;
                c = std::move(trial);
                r = std::move(rt);
                best = ct;
                mu = std::max(mu / 10.0, 1e-9);
                improved = gained > kTolerance * (best + kTolerance);
                break;
            }
            mu *= 10.0;
        }
        if (!improved) break;
    }
    return c;
}

std::vector<int> quantise_ar(int lag, const std::vector<double> &coeffs, int shift,
                             const std::vector<Target> &targets, int lo, int hi) {
    std::vector<int> q;
    for (double c : coeffs)
        q.push_back(std::clamp(static_cast<int>(std::lround(std::ldexp(c, shift))), lo, hi));
    auto real = [shift](const std::vector<int> &v) {
        std::vector<double> r;
        for (int x : v) r.push_back(std::ldexp(x, -shift));
        return r;
    };
    if (targets.empty()) return q;
    // Rounding each coefficient alone can move the correlation by more than
    // a step does: search the neighbouring integers, one coefficient at a
    // time, while that brings the correlation closer.
    bool stable = true;
    double best = cost(residuals(lag, real(q), targets, &stable), stable);
    for (int sweep = 0; sweep < kMaxSweeps; sweep++) {
        bool moved = false;
        for (size_t k = 0; k < q.size(); k++)
            for (int d : {-1, 1}) {
                if (q[k] + d < lo || q[k] + d > hi) continue;
                q[k] += d;
                const double c = cost(residuals(lag, real(q), targets, &stable), stable);
                if (c < best) {
                    best = c;
                    moved = true;
                    break;
                }
                q[k] -= d;
            }
        if (!moved) break;
    }
    return q;
}

} // namespace vz::grain
