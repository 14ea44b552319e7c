// SPDX-License-Identifier: BSD-2-Clause
// The mapping from a profile to table entries. grain/README.md explains
// each step; the comments here say why it is done this way.
#include "map.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vz::grain {
namespace {

static_assert(ArFilter::kMaxLag == kMaxArLag, "the model covers the lags the syntax has");
static_assert(kMinArCoeff == double{kMinCoeff} / (1 << kMinArShift) &&
                  kMaxArCoeff == double{kMaxCoeff} / (1 << kMinArShift),
              "the fit's bounds are the coefficients' range at the coarsest shift");

// Correlations (after the rounding's share is taken out) this small are
// white noise: no AR filter for them.
constexpr double kWhiteRho = 0.02;
// A correlation the AR filter is asked for is kept inside this: beyond it
// the filter would need a response longer than the decoder's template.
constexpr double kMaxRho = 0.95;
// The lag the filter uses when the noise is correlated: the farthest the
// profile measures.
constexpr int kCorrelatedLag = kMaxArLag;
// The weight of the lags off the axes and the nearest diagonals, (2, 1),
// (2, 2) and the like, in the fit: a causal filter of lag 3 reaches them
// only roughly, and asked for them as for the nearest lags it bends those
// (rho(0,1) of a blur 0.05 off through the decoder).
constexpr double kFarLagWeight = 0.5;
// Chroma takes luma's scaling function only when all three planes' grain is
// flat within this relative spread and the chroma planes' level is luma's
// within it too: then the two functions are the same.
constexpr double kSameScaling = 0.05;

struct CurvePoint {
    double x;     // pixel value
    double sigma; // grain standard deviation without rounding, pixel levels
};

// What the profile says about one plane of one segment.
struct PlaneModel {
    bool grain = false;
    std::vector<CurvePoint> curve;
    std::vector<Target> targets;   // autocorrelation of the grain without rounding
    std::vector<double> ar;        // fitted coefficients, real
    double gain = 1.0;             // of the quantised filter
    bool from_sigma_pixel = false; // the curve is sigma_pixel alone: no band measured
};

double without_rounding(double sigma) {
    return std::sqrt(std::max(0.0, sigma * sigma - kRoundingVariance));
}

bool valid_number(double v) {
    return std::isfinite(v);
}

// The plane's grain curve from its bands (sigma_pixel when no band was
// measured well enough), and its correlation targets.
bool model_plane(const vzg_plane_t &plane, const vzg_options_t &options, const char *name,
                 PlaneModel *m, std::string *error) {
    if (plane.n_bands < 0 || (plane.n_bands > 0 && !plane.bands) || plane.n_lags < 0 ||
        (plane.n_lags > 0 && !plane.lags)) {
        *error = std::string("plane ") + name + ": bands or lags missing";
        return false;
    }
    double sum_sq = 0.0, samples = 0.0;
    for (int i = 0; i < plane.n_bands; i++) {
        const vzg_band_t &b = plane.bands[i];
        if (!valid_number(b.lo) || !valid_number(b.hi) || b.lo >= b.hi || b.lo < 0 ||
            b.hi > kMaxPixel + 1 || !valid_number(b.sigma)) {
            *error = std::string("plane ") + name + ": band " + std::to_string(i) +
                     " is not a range of pixel levels with a sigma";
            return false;
        }
        if (b.sigma < 0 || b.samples < options.min_samples || b.samples <= 0) continue;
        // The band's pixels are lo..hi-1; its middle is where its sigma is.
        m->curve.push_back({(b.lo + b.hi - 1) / 2.0, without_rounding(b.sigma)});
        sum_sq += b.sigma * b.sigma * static_cast<double>(b.samples);
        samples += static_cast<double>(b.samples);
    }
    double sigma = samples > 0 ? std::sqrt(sum_sq / samples) : 0.0;
    if (plane.sigma_pixel >= 0 && valid_number(plane.sigma_pixel)) {
        sigma = plane.sigma_pixel;
        if (m->curve.empty()) {
            m->curve.push_back({kMaxPixel / 2.0, without_rounding(sigma)});
            m->from_sigma_pixel = true;
        }
    }
    std::sort(m->curve.begin(), m->curve.end(),
              [](const CurvePoint &a, const CurvePoint &b) { return a.x < b.x; });
    double top = 0.0;
    for (const CurvePoint &p : m->curve) top = std::max(top, p.sigma);
    m->grain = top >= options.clean_sigma;
    if (!m->grain) return true;

    // The measured correlation includes the rounding's white share of the
    // variance; the synthesised grain gets that share again when the decoder
    // rounds, so the filter is fitted to the correlation without it.
    const double keep = sigma * sigma / std::max(sigma * sigma - kRoundingVariance, 1e-9);
    bool has_diagonal = false, has_anti = false;
    double diagonal = 0.0;
    for (int i = 0; i < plane.n_lags; i++) {
        const vzg_lag_t &l = plane.lags[i];
        if (!valid_number(l.rho) || std::fabs(l.rho) > 1.0) {
            *error = std::string("plane ") + name + ": correlation " + std::to_string(i) +
                     " is not in -1..1";
            return false;
        }
        if ((l.dx == 0 && l.dy == 0) || std::abs(l.dx) > kMaxArLag || std::abs(l.dy) > kMaxArLag)
            continue;
        const double rho = std::clamp(l.rho * keep, -kMaxRho, kMaxRho);
        const bool far = l.dx != 0 && l.dy != 0 && std::abs(l.dx) + std::abs(l.dy) > 2;
        m->targets.push_back({l.dx, l.dy, rho, far ? kFarLagWeight : 1.0});
        if (l.dx == 1 && l.dy == 1) has_diagonal = true, diagonal = rho;
        if ((l.dx == -1 && l.dy == 1) || (l.dx == 1 && l.dy == -1)) has_anti = true;
    }
    // Without the other diagonal the grain is taken to be mirror-symmetric.
    if (has_diagonal && !has_anti) m->targets.push_back({-1, 1, diagonal});
    return true;
}

bool correlated(const PlaneModel &m) {
    for (const Target &t : m.targets)
        if (std::fabs(t.rho) >= kWhiteRho) return true;
    return false;
}

// The scaling value for grain of standard deviation sigma in a plane whose
// filter has gain `gain`, at the entry's shifts.
double scaling_value(double sigma, double gain, int grain_scale_shift, int scaling_shift) {
    return sigma * std::ldexp(1.0, grain_scale_shift + scaling_shift) / (kTemplateSigma * gain);
}

// Drops the point whose removal changes the piecewise-linear function
// (constant beyond its ends) least, while there are more than max_points or
// a point the function passes through anyway.
void thin(std::vector<ScalingPoint> *points, size_t max_points) {
    while (points->size() > 2) {
        const std::vector<ScalingPoint> &p = *points;
        size_t best = 0;
        double best_error = 1e300;
        for (size_t i = 0; i < p.size(); i++) {
            double error;
            if (i == 0)
                error = std::fabs(p[0].scaling - p[1].scaling);
            else if (i + 1 == p.size())
                error = std::fabs(p[i].scaling - p[i - 1].scaling);
            else {
                const double t =
                    static_cast<double>(p[i].x - p[i - 1].x) / (p[i + 1].x - p[i - 1].x);
                error = std::fabs(p[i].scaling -
                                  (p[i - 1].scaling + t * (p[i + 1].scaling - p[i - 1].scaling)));
            }
            // Relative: a step of 1 matters more where the grain is faint.
            error /= std::max(1, p[i].scaling);
            if (error < best_error) best_error = error, best = i;
        }
        if (points->size() <= max_points && best_error > 0.0) break;
        points->erase(points->begin() + static_cast<std::ptrdiff_t>(best));
    }
}

std::vector<ScalingPoint> scaling_points(const PlaneModel &m, int gss, int ss, size_t max_points) {
    std::vector<ScalingPoint> p;
    for (const CurvePoint &c : m.curve) {
        const int x = std::clamp(static_cast<int>(std::lround(c.x)), 0, kMaxPixel);
        const int v = std::clamp(
            static_cast<int>(std::lround(scaling_value(c.sigma, m.gain, gss, ss))), 0, kMaxScaling);
        if (!p.empty() && p.back().x == x)
            p.back().scaling = (p.back().scaling + v + 1) / 2;
        else
            p.push_back({x, v});
    }
    // A single level is a flat function over the whole range.
    if (p.size() == 1) p = {{0, p[0].scaling}, {kMaxPixel, p[0].scaling}};
    thin(&p, max_points);
    // A flat function reads best as what it is: one level from 0 to 255.
    if (p.size() == 2 && p[0].scaling == p[1].scaling)
        p = {{0, p[0].scaling}, {kMaxPixel, p[0].scaling}};
    return p;
}

const std::vector<ScalingPoint> kNoGrain = {{0, 0}, {kMaxPixel, 0}};

bool flat(const PlaneModel &m, double level) {
    for (const CurvePoint &c : m.curve)
        if (std::fabs(c.sigma / m.gain - level) > kSameScaling * level) return false;
    return true;
}

double mean_level(const PlaneModel &m) {
    double s = 0.0;
    for (const CurvePoint &c : m.curve) s += c.sigma / m.gain;
    return s / static_cast<double>(m.curve.size());
}

// 16 bits of a seed from the options' seed and the entry's index
// (splitmix64's finaliser: neighbouring indices give unrelated seeds).
int entry_seed(uint32_t seed, int index) {
    uint64_t z =
        (static_cast<uint64_t>(seed) << 32 | static_cast<uint32_t>(index)) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<int>((z ^ (z >> 31)) & 0xFFFF);
}

// Fits already made for this table: consecutive segments often share a
// correlation, and a fit costs milliseconds.
struct FitMemo {
    std::vector<std::pair<std::vector<Target>, std::vector<double>>> fits;

    const std::vector<double> &fit(int lag, const std::vector<Target> &targets) {
        for (const auto &f : fits)
            if (f.first.size() == targets.size() &&
                std::equal(targets.begin(), targets.end(), f.first.begin(),
                           [](const Target &a, const Target &b) {
                               return a.dx == b.dx && a.dy == b.dy && a.rho == b.rho;
                           }))
                return f.second;
        fits.emplace_back(targets, fit_ar(lag, targets));
        return fits.back().second;
    }
};

// Adds what entry `index`'s planes' levels came from to levels.
void count_levels(int index, const PlaneModel m[kPlanes], LevelsFound *levels) {
    levels->counts.entries++;
    for (int p = 0; p < kPlanes; p++) {
        if (!m[p].grain) continue;
        if (!m[p].from_sigma_pixel) {
            levels->counts.from_bands[p]++;
            continue;
        }
        levels->counts.from_sigma_pixel[p]++;
        levels->last_pixel_entry[p] = index;
    }
}

bool make_entry(const vzg_segment_t &s, int index, const vzg_options_t &options, FitMemo *memo,
                Entry *e, LevelsFound *levels, std::string *error) {
    static const char *const kNames[kPlanes] = {"y", "cb", "cr"};
    PlaneModel m[kPlanes];
    for (int p = 0; p < kPlanes; p++)
        if (!model_plane(s.planes[p], options, kNames[p], &m[p], error)) return false;
    if (levels) count_levels(index, m, levels);

    // The lag and the filters, quantised at the finest shift all planes fit.
    bool any_correlated = false;
    for (int p = 0; p < kPlanes; p++) any_correlated |= m[p].grain && correlated(m[p]);
    e->ar_coeff_lag = any_correlated ? kCorrelatedLag : 0;
    double largest = 0.0;
    for (int p = 0; p < kPlanes; p++) {
        if (m[p].grain && correlated(m[p])) m[p].ar = memo->fit(e->ar_coeff_lag, m[p].targets);
        m[p].ar.resize(ar_offsets(e->ar_coeff_lag).size(), 0.0);
        for (double c : m[p].ar) largest = std::max(largest, std::fabs(c));
    }
    e->ar_coeff_shift = kMaxArShift;
    while (e->ar_coeff_shift > kMinArShift &&
           largest * std::ldexp(1.0, e->ar_coeff_shift) > kMaxCoeff)
        e->ar_coeff_shift--;
    for (int p = 0; p < kPlanes; p++) {
        const bool fitted = m[p].grain && correlated(m[p]);
        e->coeffs[p] =
            quantise_ar(e->ar_coeff_lag, m[p].ar, e->ar_coeff_shift,
                        fitted ? m[p].targets : std::vector<Target>{}, kMinCoeff, kMaxCoeff);
        std::vector<double> q;
        for (int v : e->coeffs[p]) q.push_back(std::ldexp(v, -e->ar_coeff_shift));
        m[p].gain = ArFilter(e->ar_coeff_lag, q).gain();
        // Chroma's last coefficient weighs the luma grain: none, since the
        // profile does not measure how the planes' noise is related.
        if (p != kY) e->coeffs[p].push_back(0);
    }

    // The shifts: the template must leave room for the filtered grain, and
    // the scaling values should be as large (as fine) as 255 allows.
    double max_gain = 1.0;
    int total = kMaxGrainScaleShift + kMaxScalingShift;
    for (int p = 0; p < kPlanes; p++) {
        if (!m[p].grain) continue;
        max_gain = std::max(max_gain, m[p].gain);
        for (const CurvePoint &c : m[p].curve)
            while (total > kMinScalingShift &&
                   scaling_value(c.sigma, m[p].gain, 0, total) > kMaxScaling + 0.5)
                total--;
    }
    int gss = 0;
    while (gss < kMaxGrainScaleShift &&
           kTemplateMargin * kTemplateSigma * max_gain > std::ldexp(kTemplateRange, gss))
        gss++;
    gss = std::max(gss, total - kMaxScalingShift);
    e->grain_scale_shift = std::min(gss, kMaxGrainScaleShift);
    e->scaling_shift = std::clamp(total - e->grain_scale_shift, kMinScalingShift, kMaxScalingShift);

    const bool any_grain = m[kY].grain || m[kCb].grain || m[kCr].grain;
    const bool chroma_grain = m[kCb].grain || m[kCr].grain;
    e->apply_grain = any_grain ? 1 : 0;
    e->random_seed = entry_seed(options.seed, index);
    e->update = 1;
    e->overlap_flag = 1;

    const double luma_level = m[kY].grain ? mean_level(m[kY]) : 0.0;
    e->chroma_scaling_from_luma = m[kY].grain && m[kCb].grain && m[kCr].grain &&
                                  flat(m[kY], luma_level) && flat(m[kCb], luma_level) &&
                                  flat(m[kCr], luma_level);
    for (int p = 0; p < kPlanes; p++) {
        const size_t max_points = p == kY ? kMaxLumaPoints : kMaxChromaPoints;
        if (p != kY && e->chroma_scaling_from_luma) continue;
        if (m[p].grain)
            e->points[p] = scaling_points(m[p], e->grain_scale_shift, e->scaling_shift, max_points);
        // 4:2:0 video reads chroma points only after luma points, and
        // both chroma planes' or neither's: a clean plane that must be
        // signalled gets a function that is zero everywhere.
        else if (chroma_grain)
            e->points[p] = kNoGrain;
    }
    return true;
}

int64_t ticks(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * static_cast<double>(kTicksPerSecond)));
}

// Where segment s starts, ticks: its first frame's time when it has a frame
// rate, else its start in seconds rounded. -1 when neither is valid.
int64_t start_ticks(const vzg_segment_t &s) {
    if (s.rate_num != 0 || s.rate_den != 0)
        return frame_ticks(s.first_frame, s.rate_num, s.rate_den);
    // Seconds beyond about 29 years are beyond the table's int64_t ticks.
    if (!valid_number(s.start) || s.start < 0 || s.start > 9e11) return -1;
    return ticks(s.start);
}

std::string seconds_of(int64_t t) {
    char text[64];
    std::snprintf(text, sizeof text, "%.7f s (%lld ticks)",
                  static_cast<double>(t) / static_cast<double>(kTicksPerSecond),
                  static_cast<long long>(t));
    return text;
}

// The time ranges of the segments' entries, [start, end) in ticks: each
// starts where the one before it ends, or the segments are refused.
bool segment_times(const vzg_segment_t *segments, int n, std::vector<Entry> *entries,
                   std::string *error) {
    entries->assign(static_cast<size_t>(n), Entry{});
    for (int i = 0; i < n; i++) {
        const int64_t t = start_ticks(segments[i]);
        if (t < 0) {
            *error = "segment " + std::to_string(i) +
                     ": needs a start (seconds, from 0) or a first frame (from 0) and a frame "
                     "rate (rate_num / rate_den, both from 1)";
            return false;
        }
        (*entries)[i].start = t;
    }
    for (int i = 0; i < n; i++) {
        const vzg_segment_t &s = segments[i];
        Entry &e = (*entries)[i];
        const bool last = i + 1 == n;
        const bool next_framed = !last && (segments[i + 1].rate_num || segments[i + 1].rate_den);
        if (next_framed) {
            e.end = (*entries)[i + 1].start;
        } else if (s.end < 0 && last) {
            e.end = kEndOfVideo;
        } else if (!valid_number(s.end) || s.end < 0 || s.end > 9e11) {
            *error = "segment " + std::to_string(i) +
                     ": needs an end after its start (seconds; only the last may be open-ended)";
            return false;
        } else {
            e.end = ticks(s.end);
        }
        if (e.end <= e.start) {
            *error = "segment " + std::to_string(i) + " is empty: it starts at " +
                     seconds_of(e.start) + " and ends at " + seconds_of(e.end);
            return false;
        }
        if (i > 0 && e.start != (*entries)[i - 1].end) {
            const bool gap = e.start > (*entries)[i - 1].end;
            *error = "segment " + std::to_string(i) + " starts at " + seconds_of(e.start) +
                     (gap ? ", after" : ", before") + " segment " + std::to_string(i - 1) +
                     " ends at " + seconds_of((*entries)[i - 1].end) +
                     (gap ? ": a table has no gaps (the encoder gives the frames between no grain)"
                          : ": it overlaps the one before it");
            return false;
        }
    }
    return true;
}

} // namespace

bool make_table(const vzg_segment_t *segments, int n, const vzg_options_t &options, Table *table,
                std::string *error, LevelsFound *levels) {
    if (levels) *levels = LevelsFound();
    if (n < 0 || (n > 0 && !segments)) {
        *error = "no segments";
        return false;
    }
    table->entries.clear();
    std::vector<Entry> entries;
    if (!segment_times(segments, n, &entries, error)) return false;
    FitMemo memo;
    for (int i = 0; i < n; i++) {
        Entry &e = entries[static_cast<size_t>(i)];
        std::string plane_error;
        if (!make_entry(segments[i], i, options, &memo, &e, levels, &plane_error)) {
            *error = "segment " + std::to_string(i) + ", " + plane_error;
            if (levels) *levels = LevelsFound();
            return false;
        }
        table->entries.push_back(std::move(e));
    }
    return true;
}

Prediction::Prediction(const Entry &entry) : entry_(entry) {
    for (int p = 0; p < kPlanes; p++) {
        std::vector<double> c;
        const size_t n = ar_offsets(entry.ar_coeff_lag).size();
        for (size_t i = 0; i < n && i < entry.coeffs[p].size(); i++)
            c.push_back(std::ldexp(entry.coeffs[p][i], -entry.ar_coeff_shift));
        filters_.emplace_back(entry.ar_coeff_lag, c);
    }
}

bool Prediction::has_grain(int plane) const {
    const std::vector<ScalingPoint> &pts =
        plane != kY && entry_.chroma_scaling_from_luma ? entry_.points[kY] : entry_.points[plane];
    for (const ScalingPoint &p : pts)
        if (p.scaling > 0) return entry_.apply_grain != 0;
    return false;
}

double Prediction::sigma(int plane, double x) const {
    const std::vector<ScalingPoint> &pts =
        plane != kY && entry_.chroma_scaling_from_luma ? entry_.points[kY] : entry_.points[plane];
    if (pts.empty() || !entry_.apply_grain) return 0.0;
    double v = pts.front().scaling;
    if (x >= pts.back().x) v = pts.back().scaling;
    for (size_t i = 1; i < pts.size(); i++)
        if (x >= pts[i - 1].x && x < pts[i].x) {
            const double t = (x - pts[i - 1].x) / (pts[i].x - pts[i - 1].x);
            v = pts[i - 1].scaling + t * (pts[i].scaling - pts[i - 1].scaling);
        }
    const double s = v * kTemplateSigma * filters_[plane].gain() /
                     std::ldexp(1.0, entry_.grain_scale_shift + entry_.scaling_shift);
    return v > 0 ? std::sqrt(s * s + kRoundingVariance) : 0.0;
}

double Prediction::rho(int plane, int dx, int dy) const {
    // Only the grain's share of the variance is correlated; the rounding
    // adds white variance. Taken at the plane's middle level.
    const double s = sigma(plane, (kMaxPixel + 1) / 2.0);
    if (s <= 0.0) return 0.0;
    const double grain = s * s - kRoundingVariance;
    return filters_[plane].rho(dx, dy) * grain / (s * s);
}

} // namespace vz::grain
