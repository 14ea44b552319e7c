// SPDX-License-Identifier: BSD-2-Clause
#include "grain_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "synth/random.h"
#include "synth/scene.h"

namespace vz::grain::test {
namespace {

// Band indices are computed as value * kBands / kLevels, so the largest pixel, 255, still lands in
// the last band rather than one past it.
constexpr int kLevels = 256;
// Rounding to whole levels adds an error spread evenly over one level, whose variance is 1/12.
// known_profile adds it to the variance of the grain model.
constexpr double kRoundingVariance = 1.0 / 12.0;
// The lags a profile reports.
constexpr int kProfileLags[][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
// Chroma of the clean clip: the half-size scene mapped into these levels.
constexpr double kChromaGain = 0.5;
// With the gain of 0.5, luma levels 0 to 255 map to 64 up to 192 for plane 1 and 192 down to 64
// for plane 2, which leaves room for grain on both sides before clipping.
constexpr double kCbOffset = 64.0, kCrOffset = 192.0;

// Clamping comes before the cast because converting an out-of-range double to uint8_t is
// undefined. In the default rounding mode ties go to even, so 2.5 becomes 2.
uint8_t to_pixel(double v) {
    return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// Unit-variance noise of one plane and frame through rows of taps.
std::vector<double> tapped_noise(int w, int h, const std::vector<std::vector<double>> &taps,
                                 uint64_t seed) {
    // Needs at least one row, rows as long as the first, and a nonzero tap; add_grain comes here
    // only when taps is not empty.
    const int th = static_cast<int>(taps.size()), tw = static_cast<int>(taps[0].size());
    // The white field is larger by the tap window less one, so pixels at the right and bottom
    // edges get a full sum and the same variance. With w = 320 and tw = 5, W is 324 and the last
    // pixel reads columns 319 to 323.
    const int W = w + tw - 1, H = h + th - 1;
    synth::Gaussian g(seed);
    std::vector<double> white(static_cast<size_t>(W) * H), out(static_cast<size_t>(w) * h);
    for (double &v : white) v = g.next();
    // A weighted sum of independent unit-variance samples has the sum of squared weights as its
    // variance. Taps {1, 2, 2} give 9, so dividing by the root, 3, brings it back to 1.
    double energy = 0.0;
    for (const auto &row : taps)
        for (double t : row) energy += t * t;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double s = 0.0;
            for (int j = 0; j < th; j++)
                for (int i = 0; i < tw; i++) s += taps[j][i] * white[(y + j) * W + x + i];
            out[y * w + x] = s / std::sqrt(energy);
        }
    return out;
}

// Unit-variance noise of one plane and frame through the kernel along x and y.
std::vector<double> shaped_noise(int w, int h, const std::vector<double> &kernel, uint64_t seed) {
    const int r = static_cast<int>(kernel.size()) / 2;
    const int W = w + 2 * r, H = h + 2 * r;
    synth::Gaussian g(seed);
    std::vector<double> white(static_cast<size_t>(W) * H);
    for (double &v : white) v = g.next();
    // Without a kernel r is 0, so white already has the plane's size and serves as uncorrelated
    // noise.
    if (kernel.empty()) return white;
    double energy = 0.0;
    for (double k : kernel) energy += k * k;
    // The horizontal pass keeps all H rows because the vertical pass reads kernel.size() rows for
    // each output row. For kernel {1, 2, 1} energy is 6, the two passes raise the variance to 36,
    // and dividing by 6 restores 1.
    std::vector<double> along_x(static_cast<size_t>(w) * H), out(static_cast<size_t>(w) * h);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < w; x++) {
            double s = 0.0;
            for (size_t i = 0; i < kernel.size(); i++) s += kernel[i] * white[y * W + x + i];
            along_x[y * w + x] = s;
        }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double s = 0.0;
            for (size_t i = 0; i < kernel.size(); i++) s += kernel[i] * along_x[(y + i) * w + x];
            out[y * w + x] = s / energy; // each axis keeps a factor energy of the variance
        }
    return out;
}

} // namespace

// Renders a single picture and repeats it, so the clip has no motion and frames differ only by
// what is added later. Both chroma planes come from one half-size render, one rising and one
// falling with its level.
Clip clean_clip(int width, int height, int frames) {
    Clip c;
    c.width = width;
    c.height = height;
    synth::SceneConfig luma;
    luma.width = width;
    luma.height = height;
    luma.sigma = 0.0;
    synth::SceneConfig chroma = luma;
    chroma.width = width / 2;
    chroma.height = height / 2;
    synth::Scene ys(luma), cs(chroma);
    Frame f;
    f.plane[0].resize(static_cast<size_t>(width) * height);
    std::vector<uint8_t> half(static_cast<size_t>(chroma.width) * chroma.height);
    ys.render(0, f.plane[0].data(), width);
    cs.render(0, half.data(), chroma.width);
    f.plane[1].resize(half.size());
    f.plane[2].resize(half.size());
    for (size_t i = 0; i < half.size(); i++) {
        f.plane[1][i] = to_pixel(kCbOffset + kChromaGain * half[i]);
        f.plane[2][i] = to_pixel(kCrOffset - kChromaGain * half[i]);
    }
    c.frames.assign(static_cast<size_t>(frames), f);
    return c;
}

// Works on a copy of clean and takes the noise strength from the clean pixel, so the grain can
// depend on the signal. A plane with neither sigma nor signal gain keeps its pixels unchanged.
Clip add_grain(const Clip &clean, const GrainKind &grain) {
    Clip out = clean;
    for (size_t n = 0; n < out.frames.size(); n++)
        for (int p = 0; p < VZG_PLANES; p++) {
            const PlaneGrain &g = grain.plane[p];
            if (g.sigma <= 0.0 && g.signal_gain <= 0.0) continue;
            const int w = clean.plane_width(p), h = clean.plane_height(p);
            // Seed, plane and frame number occupy separate bits, so each plane of each frame gets
            // its own noise and a rerun repeats it. Seed 1, plane 2, frame 5 gives 0x10200000005.
            // Only the low 24 bits of the grain seed survive the shift.
            const uint64_t seed = (uint64_t{grain.seed} << 40) ^ (uint64_t(p) << 32) ^ n;
            const std::vector<double> noise = g.taps.empty() ? shaped_noise(w, h, g.kernel, seed)
                                                             : tapped_noise(w, h, g.taps, seed);
            const std::vector<uint8_t> &c = clean.frames[n].plane[p];
            std::vector<uint8_t> &o = out.frames[n].plane[p];
            for (size_t i = 0; i < o.size(); i++)
                o[i] = to_pixel(c[i] + std::sqrt(g.variance(c[i])) * noise[i]);
        }
    return out;
}

// Correlation that filtering white noise with the kernel produces at this lag, the same for either
// sign. For {1, 2, 1}, lag 1 gives (2 + 2) / 6 = 0.667, lag 2 gives 1/6, and longer lags give 0.
double kernel_rho(const std::vector<double> &kernel, int lag) {
    if (kernel.empty()) return lag == 0 ? 1.0 : 0.0;
    double s = 0.0, e = 0.0;
    const int n = static_cast<int>(kernel.size());
    for (int i = 0; i < n; i++) {
        e += kernel[i] * kernel[i];
        if (i + std::abs(lag) < n) s += kernel[i] * kernel[i + std::abs(lag)];
    }
    return s / e;
}

// Taps take precedence over the kernel, as in add_grain. The kernel runs along both axes, so its
// correlations multiply: {1, 2, 1} at (1, 1) gives 0.667 * 0.667 = 0.444. Taps need the full
// two-dimensional overlap sum.
double grain_rho(const PlaneGrain &grain, int dx, int dy) {
    if (grain.taps.empty()) return kernel_rho(grain.kernel, dx) * kernel_rho(grain.kernel, dy);
    const int th = static_cast<int>(grain.taps.size());
    const int tw = static_cast<int>(grain.taps[0].size());
    double s = 0.0, e = 0.0;
    for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++) {
            const double t = grain.taps[y][x];
            e += t * t;
            if (x + dx >= 0 && x + dx < tw && y + dy >= 0 && y + dy < th)
                s += t * grain.taps[y + dy][x + dx];
        }
    return s / e;
}

// Measures on pixels what grain_rho predicts from the model, using the difference of the two
// clips. Both must have the same plane size; surplus frames of the longer one are ignored.
double grain_lag(const Clip &with, const Clip &without, int plane, int dx, int dy) {
    const int w = with.plane_width(plane), h = with.plane_height(plane);
    const size_t frames = std::min(with.frames.size(), without.frames.size());
    double sum = 0.0, squares = 0.0, products = 0.0;
    int64_t n = 0, pairs = 0;
    for (size_t f = 0; f < frames; f++) {
        const auto &a = with.frames[f].plane[plane], &b = without.frames[f].plane[plane];
        for (size_t i = 0; i < a.size(); i++) sum += static_cast<double>(a[i]) - b[i], n++;
    }
    // One mean serves all frames, so an offset that varies from frame to frame counts as
    // correlation.
    const double mean = n ? sum / static_cast<double>(n) : 0.0;
    for (size_t f = 0; f < frames; f++) {
        const auto &a = with.frames[f].plane[plane], &b = without.frames[f].plane[plane];
        auto dev = [&](int x, int y) {
            return static_cast<double>(a[y * w + x]) - b[y * w + x] - mean;
        };
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                squares += dev(x, y) * dev(x, y);
                if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                    products += dev(x, y) * dev(x + dx, y + dy), pairs++;
            }
    }
    // Each sum has its own divisor because pairs leaving the plane are skipped: at lag (1, 0) a
    // 320x240 plane has 76560 pairs for 76800 pixels. A constant difference or a lag without pairs
    // yields 0.
    return squares > 0 && pairs ? products / static_cast<double>(pairs) / (squares / n) : 0.0;
}

// Planes go out in order without row padding, so their sizes must match the header's dimensions.
// If the file cannot be opened, nothing is written and the caller is not told.
void write_y4m(const std::string &path, const Clip &clip) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg\n", clip.width, clip.height,
                 clip.fps, clip.fps_den);
    for (const Frame &fr : clip.frames) {
        std::fputs("FRAME\n", f);
        for (const auto &p : fr.plane) std::fwrite(p.data(), 1, p.size(), f);
    }
    std::fclose(f);
}

// Takes only size and chroma format from the header; the clip's frame rate stays as it was. On
// failure the clip may already hold the new size and the frames read so far, so use it only when
// the result is true.
bool read_y4m(const std::string &path, Clip *clip) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char line[512];
    int w = 0, h = 0;
    bool ok = std::fgets(line, sizeof line, f) && std::strncmp(line, "YUV4MPEG2 ", 10) == 0;
    for (char *t = std::strtok(line + 10, " \n"); ok && t; t = std::strtok(nullptr, " \n")) {
        if (t[0] == 'W') w = std::atoi(t + 1);
        if (t[0] == 'H') h = std::atoi(t + 1);
        if (t[0] == 'C' && std::strncmp(t, "C420", 4) != 0) ok = false;
    }
    clip->width = w;
    clip->height = h;
    clip->frames.clear();
    // The end of the file ends the loop with ok still true, while a wrong marker or a short plane
    // clears it. Dimensions were stored in clip beforehand because the plane sizes are asked of
    // it.
    while (ok && w > 0 && h > 0 && std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "FRAME", 5) != 0) {
            ok = false;
            break;
        }
        Frame fr;
        for (int p = 0; p < VZG_PLANES && ok; p++) {
            fr.plane[p].resize(static_cast<size_t>(clip->plane_width(p)) * clip->plane_height(p));
            ok = std::fread(fr.plane[p].data(), 1, fr.plane[p].size(), f) == fr.plane[p].size();
        }
        if (ok) clip->frames.push_back(std::move(fr));
    }
    std::fclose(f);
    return ok && !clip->frames.empty();
}

// The index clip only chooses the band of each pixel; the grain itself is with minus without. All
// three need the same plane size, and the shortest clip sets the frame count.
GrainStats grain_stats(const Clip &with, const Clip &without, const Clip &index, int plane) {
    GrainStats s;
    struct Sum {
        int64_t n = 0;
        double d = 0, dd = 0;
    } band[kBands], all;
    double s10 = 0, s01 = 0;
    int64_t n10 = 0, n01 = 0;
    const int w = with.plane_width(plane), h = with.plane_height(plane);
    const size_t frames =
        std::min({with.frames.size(), without.frames.size(), index.frames.size()});
    // Two passes: the mean first, so that the lag products are of deviations.
    for (size_t n = 0; n < frames; n++) {
        const auto &a = with.frames[n].plane[plane], &b = without.frames[n].plane[plane],
                   &c = index.frames[n].plane[plane];
        for (size_t i = 0; i < a.size(); i++) {
            const double d = static_cast<double>(a[i]) - b[i];
            Sum &bs = band[c[i] * kBands / kLevels];
            bs.n++, bs.d += d, bs.dd += d * d;
            all.n++, all.d += d, all.dd += d * d;
        }
    }
    const double mean = all.n ? all.d / all.n : 0.0;
    const double var = all.n ? all.dd / all.n - mean * mean : 0.0;
    for (size_t n = 0; n < frames; n++) {
        const auto &a = with.frames[n].plane[plane], &b = without.frames[n].plane[plane];
        auto dev = [&](int x, int y) {
            return static_cast<double>(a[y * w + x]) - b[y * w + x] - mean;
        };
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Each pixel is paired only with its right and lower neighbours, so every adjacent
                // pair is counted once.
                if (x + 1 < w) s10 += dev(x, y) * dev(x + 1, y), n10++;
                if (y + 1 < h) s01 += dev(x, y) * dev(x, y + 1), n01++;
            }
    }
    for (int i = 0; i < kBands; i++) {
        const Sum &b = band[i];
        const double m = b.n ? b.d / b.n : 0.0;
        // Spread is taken around the band's own mean, so an offset in one band does not inflate
        // its sigma. Empty bands are still added, with count 0, to keep position equal to band
        // index. The max guards the root against a slightly negative rounding result.
        s.bands.push_back({i * kLevels / kBands, (i + 1) * kLevels / kBands, b.n,
                           b.n ? std::sqrt(std::max(0.0, b.dd / b.n - m * m)) : 0.0});
    }
    s.sigma = std::sqrt(std::max(0.0, var));
    s.rho10 = var > 0 && n10 ? s10 / n10 / var : 0.0;
    s.rho01 = var > 0 && n01 ? s01 / n01 / var : 0.0;
    return s;
}

// Builds the expected profile from the grain model and the clean pixels alone, without generating
// noise.
void known_profile(const GrainKind &grain, const Clip &clean, Profile *out) {
    for (int p = 0; p < VZG_PLANES; p++) {
        const PlaneGrain &g = grain.plane[p];
        int64_t count[kBands] = {};
        double level[kBands] = {};
        for (const Frame &f : clean.frames)
            for (uint8_t v : f.plane[p])
                count[v * kBands / kLevels]++, level[v * kBands / kLevels] += v;
        double var_sum = 0.0;
        int64_t pixels = 0;
        out->bands[p].clear();
        for (int b = 0; b < kBands; b++) {
            const double lo = b * kLevels / kBands, hi = (b + 1) * kLevels / kBands;
            if (!count[b]) {
                // A sigma of -1 marks a band without pixels, as distinct from 0 for a band whose
                // pixels have no grain.
                out->bands[p].push_back({lo, hi, -1.0, 0});
                continue;
            }
            // The variance is evaluated at the mean level of the band's pixels, which equals their
            // average variance when variance is linear in level.
            const double var = g.variance(level[b] / count[b]);
            var_sum += var * count[b];
            pixels += count[b];
            // A model variance of 4 becomes 4.083, a sigma of 2.021. Without grain the pixels are
            // unchanged, so no rounding term is added.
            const double measured = var > 0 ? var + kRoundingVariance : 0.0;
            out->bands[p].push_back({lo, hi, std::sqrt(measured), count[b]});
        }
        const double var = pixels ? var_sum / pixels : 0.0;
        const double measured = var > 0 ? var + kRoundingVariance : 0.0;
        out->lags[p].clear();
        for (const auto &l : kProfileLags) {
            const double rho = grain_rho(g, l[0], l[1]);
            // Rounding error is taken as uncorrelated between pixels: it raises the variance but
            // not the covariance, which lowers the correlation. With var 1 and rho 0.5 the result
            // is 0.5 / 1.083 = 0.462.
            out->lags[p].push_back({l[0], l[1], measured > 0 ? rho * var / measured : 0.0});
        }
        // The segment only points into out's vectors, so this must follow the last push_back, and
        // the pointers hold only while those vectors stay alive and unchanged.
        vzg_plane_t &pl = out->segment.planes[p];
        pl.bands = out->bands[p].data();
        pl.n_bands = static_cast<int32_t>(out->bands[p].size());
        pl.lags = out->lags[p].data();
        pl.n_lags = static_cast<int32_t>(out->lags[p].size());
        pl.sigma_pixel = std::sqrt(measured);
    }
    out->segment.start = 0.0;
    out->segment.end = -1.0;
}

} // namespace vz::grain::test
