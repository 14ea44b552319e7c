// SPDX-License-Identifier: BSD-2-Clause
// Accuracy of the noise profile on synthetic scenes: white, correlated,
// brightness-dependent (Poisson-Gaussian) noise and both together, on still
// and moving scenes. Prints tables; times nothing.
//   profile_accuracy [frames] [width height]
//
// Truths: the noise present in the frames includes their rounding to 8 bits,
// a white noise of about 1/12 level^2. The sigma per pixel is compared with
// both the sigma the scene was given and the scene's effective sigma (with
// the rounding: 4% more at sigma 1, 1% at 2); the correlation at a lag is the
// kernels' one scaled by the share of the variance that is filtered noise; a
// band's variance is a x (its mean brightness) + b + 1/12.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "synth/scene.h"
#include "vzimage.hpp"
#include "vzstream.h"

namespace {

using vz::synth::Motion;

// A rounding error spread evenly over one level has variance 1/12, about 0.083. band_table adds it
// to the given b, so b 0.25 is judged against 0.333.
constexpr double kRounding = 1.0 / 12.0; // variance of rounding to whole levels

// The normalised correlation one pixel apart follows from the weights: 1 2 1 gives (2 + 2) / (1 +
// 4 + 1) = 0.667, the box gives 2 / 3, and 1 4 6 4 1 gives 56 / 70 = 0.8.
const std::vector<double> kBlur = {1, 2, 1};
const std::vector<double> kBox = {1, 1, 1};
const std::vector<double> kWide = {1, 4, 6, 4, 1};

// A row label with the kernels for x and y; an empty kernel stands for no filtering along that
// axis. This is a table entry, distinct from the vz::synth::Scene that run() renders from.
struct Scene {
    const char *name;
    std::vector<double> kx, ky;
};

struct Run {
    vzs_profile_t profile;
    double effective;
    // The estimator's sigma corrected for the correlation: the profile's
    // sigma_pixel before the fine reading settles, made here of the sums
    // without the fine reading they carry.
    bool has_corrected = false;
    double corrected = 0.0;
};

// The estimator's sigma corrected, from plane 0's sums less their fine
// reading (as sums of the version before it carried none).
bool corrected_sigma(const vzs_stream_t *stream, const vzs_profile_t &p, double *out) {
    const int n = vzs_stream_profile_sums(stream, 0, nullptr, 0);
    if (n < 0) return false;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vzs_stream_profile_sums(stream, 0, text.data(), text.size());
    text.pop_back();
    const size_t fine = text.find(" fine ");
    if (fine != std::string::npos) {
        const size_t runs = text.find(' ', fine + 6), end = text.find(' ', runs + 1);
        text.erase(fine, (end == std::string::npos ? text.size() : end) - fine);
    }
    text[10] = '2';
    vzs_profile_sums_t *sums = vzs_profile_sums_parse(text.c_str(), nullptr);
    if (!sums) return false;
    vzs_profile_t q;
    vzs_profile_sums_result(sums, p.has_sigma, p.sigma, &q);
    vzs_profile_sums_delete(sums);
    *out = q.sigma_pixel;
    return q.has_sigma_pixel != 0;
}

Run run(const vz::synth::SceneConfig &config, bool align, int frames) {
    vz::synth::Scene scene(config);
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[VZS_PROFILE] = 1;
    s.value[VZS_ALIGN] = align;
    char msg[VZS_MESSAGE_MAX];
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, msg);
    // The stream keeps a shared copy of the previous frame: two buffers.
    const size_t bytes = static_cast<size_t>(config.width) * config.height;
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};
    for (int i = 0; i < frames; i++) {
        uint8_t *pixels = buffers[i % 2].data();
        scene.render(i, pixels, config.width);
        vz::ImagePtr image =
            vz::wrap_plane({pixels, config.width, config.width, config.height}, nullptr, nullptr);
        vzs_frame_t f = {i, 0, 0.0, "gray", 1, {0, 0, 0}, {image.get(), nullptr, nullptr}, {}};
        vzs_record_t r;
        vzs_stream_feed(stream, &f, &r);
    }
    Run out;
    vzs_stream_profile(stream, 0, &out.profile);
    out.effective = scene.effective_sigma();
    out.has_corrected = corrected_sigma(stream, out.profile, &out.corrected);
    vzs_stream_delete(stream);
    return out;
}

// Signed error relative to the truth, which must not be zero: 2.02 against 2 gives +1.0.
double percent(double v, double truth) {
    return 100.0 * (v - truth) / truth;
}

void correlated_table(int frames, int width, int height) {
    const Scene scenes[] = {{"white", {}, {}},
                            {"blur 121 x+y", kBlur, kBlur},
                            {"box 111 x", kBox, {}},
                            {"wide 14641 x+y", kWide, kWide}};
    const double sigmas[] = {1, 2, 3, 5, 8};
    const struct {
        Motion motion;
        bool align;
        const char *name;
    } motions[] = {{Motion::none, false, "still"},
                   {Motion::pan, true, "pan+align"},
                   {Motion::object, false, "object"}};
    std::printf("sigma per pixel and correlation; %d frames of %dx%d, count 8\n\n", frames, width,
                height);
    std::printf("pixel: the profile's sigma_pixel, of the reading in src; corr: the "
                "estimator's sigma corrected for the correlation\n\n");
    std::printf("%-15s %-9s %5s %7s | %7s %6s | %7s %6s %6s %-9s | %7s %6s %6s | %6s %6s | %6s "
                "%6s | %5s\n",
                "noise", "motion", "sigma", "true", "est", "err%", "pixel", "err%", "given%", "src",
                "corr", "err%", "given%", "r10", "true", "r01", "true", "grain");
    for (const Scene &sc : scenes)
        for (const auto &m : motions)
            for (double sigma : sigmas) {
                vz::synth::SceneConfig c;
                c.width = width;
                c.height = height;
                c.sigma = sigma;
                c.motion = m.motion;
                c.seed = 7;
                c.kernel_x = sc.kx;
                c.kernel_y = sc.ky;
                const Run r = run(c, m.align, frames);
                const vzs_profile_t &p = r.profile;
                const double filtered = sigma * sigma / (r.effective * r.effective);
                const double t10 = vz::synth::kernel_autocorrelation(sc.kx, 1) * filtered;
                const double t01 = vz::synth::kernel_autocorrelation(sc.ky, 1) * filtered;
                const char *source = vzs_pixel_source_name(p.sigma_pixel_source);
                std::printf("%-15s %-9s %5.1f %7.3f | %7.3f %+6.1f | %7.3f %+6.1f %+6.1f %-9s | "
                            "%7.3f %+6.1f %+6.1f | %6.3f %6.3f | %6.3f %6.3f | %5.2f\n",
                            sc.name, m.name, sigma, r.effective, p.sigma,
                            percent(p.sigma, r.effective), p.sigma_pixel,
                            percent(p.sigma_pixel, r.effective), percent(p.sigma_pixel, sigma),
                            source ? source : "-", r.corrected, percent(r.corrected, r.effective),
                            percent(r.corrected, sigma), p.lags[0].rho, t10, p.lags[1].rho, t01,
                            p.grain_size);
            }
}

// Checks the fitted line and the separate bands behind it, for each pair of a and b on a still and
// on an aligned panning scene.
void band_table(int frames, int width, int height) {
    const struct {
        double a, b;
        const Scene scene;
    } cases[] = {{0.05, 0.5, {"white", {}, {}}},
                 {0.1, 1.0, {"white", {}, {}}},
                 {0.02, 2.0, {"white", {}, {}}},
                 {0.3, 0.25, {"white", {}, {}}},
                 {0.05, 0.5, {"blur 121 x+y", kBlur, kBlur}},
                 {0.1, 1.0, {"box 111 x", kBox, {}}}};
    const struct {
        Motion motion;
        bool align;
        const char *name;
    } motions[] = {{Motion::none, false, "still"}, {Motion::pan, true, "pan+align"}};
    std::printf("\nsigma per brightness band and the fit var = a I + b (truth b includes "
                "rounding, +1/12)\n\n");
    for (const auto &cs : cases)
        for (const auto &m : motions) {
            vz::synth::SceneConfig c;
            c.width = width;
            c.height = height;
            // The scene takes a sigma while b is a variance, hence the root: b 0.25 becomes sigma
            // 0.5. The part that grows with brightness comes from signal_gain.
            c.sigma = std::sqrt(cs.b);
            c.signal_gain = cs.a;
            c.motion = m.motion;
            c.seed = 5;
            c.kernel_x = cs.scene.kx;
            c.kernel_y = cs.scene.ky;
            const Run r = run(c, m.align, frames);
            const vzs_profile_t &p = r.profile;
            const double b_true = cs.b + kRounding;
            // The fit's errors are also given in its own standard errors: a of 0.052 against 0.05
            // with a_error 0.001 prints +4.0% and +2.0 se. The line stays open until the worst
            // band is known.
            std::printf("a %.3f b %.3f %-13s %-9s: a %.4f (%+.1f%%, %+.1f se) b %.4f (%+.1f%%, "
                        "%+.1f se) residual %.4f; worst band ",
                        cs.a, cs.b, cs.scene.name, m.name, p.a, percent(p.a, cs.a),
                        (p.a - cs.a) / p.a_error, p.b, percent(p.b, b_true),
                        (p.b - b_true) / p.b_error, p.residual);
            double worst = 0.0;
            // Band rows are collected here because the worst error, known only after the loop, is
            // printed ahead of them.
            std::string bands;
            for (int i = 0; i < p.n_bands; i++) {
                const vzs_profile_band_t &band = p.bands[i];
                if (!band.has_sigma) continue;
                // With a 0.1, b 1 and a band mean of 100, the true sigma is sqrt(10 + 1.083) =
                // 3.329.
                const double truth = std::sqrt(cs.a * band.mean + b_true);
                const double e = percent(band.sigma, truth);
                // Compared by size but stored with its sign. Bands under 1000 samples are still
                // printed but cannot become the worst; if no band qualifies, it stays 0.
                if (band.samples >= 1000 && std::fabs(e) > std::fabs(worst)) worst = e;
                char text[96];
                std::snprintf(text, sizeof text,
                              "  [%3.0f,%3.0f) n %6lld sigma %.3f true %.3f %+.1f%%\n", band.lo,
                              band.hi, static_cast<long long>(band.samples), band.sigma, truth, e);
                bands += text;
            }
            std::printf("%+.1f%%\n%s", worst, bands.c_str());
        }
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 40;
    // The size is taken only when both numbers are given; with a width alone, both defaults stay.
    const int width = argc > 3 ? std::atoi(argv[2]) : 640;
    const int height = argc > 3 ? std::atoi(argv[3]) : 480;
    correlated_table(frames, width, height);
    band_table(frames, width, height);
    return 0;
}
