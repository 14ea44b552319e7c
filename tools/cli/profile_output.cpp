// SPDX-License-Identifier: BSD-2-Clause
#include "profile_output.h"

#include "canvas.h"
#include "charts.h"
#include "errors.h"
#include "output.h"
#include "vzgrain.h"
#include "vzstream.hpp"

#include <CLI/CLI.hpp>
#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vz::cli {
namespace {

/* The two panels of the picture: the noise per brightness, wide, and the
 * correlation beside it. */
constexpr Box kBandPanel = {75.0, 40.0, 610.0, kProfilePlotHeight - 55.0};
constexpr Box kLagPanel = {700.0, 40.0, kProfilePlotWidth - 25.0, kProfilePlotHeight - 55.0};

constexpr double kPixelRange = 256.0; /* the brightness axis, as the bands cover it */
constexpr double kDotRadius = 4.0;
constexpr double kLegendRow = 18.0;
constexpr double kLegendInset = 10.0;
constexpr double kBarGroup = 0.8; /* of a lag's slot, shared by the planes' bars */
constexpr double kRhoTickStep = 0.1;
constexpr double kDash[] = {5.0, 4.0};
constexpr double kBandSpanAlpha = 0.45;

/* v with `decimals` decimals. */
std::string fixed(double v, int decimals) {
    char s[48];
    std::snprintf(s, sizeof(s), "%.*f", decimals, v);
    return s;
}

/* v to three significant digits. */
std::string short_number(double v) {
    char s[48];
    std::snprintf(s, sizeof(s), "%.3g", v);
    return s;
}

void set_colour(cairo_t *cr, const Rgb &c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

const Rgb &colour_of(const vzs_profile_t &p) {
    return kPlaneColours[p.plane % VZS_MAX_PLANES];
}

bool fit_drawable(const vzs_profile_t &p) {
    return p.has_fit && std::isfinite(p.a) && std::isfinite(p.b);
}

/* The brightness span of the bands with a sigma, where the fit holds. */
bool band_span(const vzs_profile_t &p, double *lo, double *hi) {
    bool any = false;
    for (int b = 0; b < p.n_bands; b++) {
        if (!p.bands[b].has_sigma) continue;
        *lo = any ? std::min(*lo, p.bands[b].lo) : p.bands[b].lo;
        *hi = any ? std::max(*hi, p.bands[b].hi) : p.bands[b].hi;
        any = true;
    }
    return any;
}

double fit_sigma(const vzs_profile_t &p, double brightness) {
    const double v = p.a * brightness + p.b;
    return v > 0.0 ? std::sqrt(v) : 0.0;
}

/* The largest sigma drawn: of the bands, the fit over their span and the
 * estimator. */
double top_sigma(const std::vector<vzs_profile_t> &profiles) {
    double top = 0.0;
    for (const vzs_profile_t &p : profiles) {
        for (int b = 0; b < p.n_bands; b++)
            if (p.bands[b].has_sigma) top = std::max(top, p.bands[b].sigma);
        double lo = 0.0, hi = 0.0;
        if (fit_drawable(p) && band_span(p, &lo, &hi))
            top = std::max({top, fit_sigma(p, lo), fit_sigma(p, hi)});
        if (p.has_sigma) top = std::max(top, p.sigma);
    }
    return top;
}

/* A whole text file, through OutputFile: complete or not at all. */
void write_text(const std::string &path, const std::string &text) {
    OutputFile file(path);
    std::FILE *stream = std::fopen(file.path().c_str(), "w");
    if (!stream) throw RuntimeFailure(path + ": cannot open: " + std::strerror(errno));
    {
        TextOutput out(stream, path);
        try {
            out.write(text);
            out.flush();
        } catch (...) {
            std::fclose(stream);
            throw;
        }
    }
    errno = 0;
    if (std::fclose(stream) != 0)
        throw RuntimeFailure(path + ": cannot write: " +
                             (errno ? std::strerror(errno) : "the stream reports an error"));
    file.commit();
}

/* The legend's height with a row per plane and one of notes. */
double legend_height(size_t planes) {
    return static_cast<double>(planes + 1) * kLegendRow + 8.0;
}

std::string legend_text(const vzs_profile_t &p) {
    std::string s = std::string(vzs_plane_name(p.plane)) + (p.keyframes ? " keyframes: " : ": ");
    s += p.has_sigma ? "estimator " + fixed(p.sigma, 2) : "no estimate";
    if (p.has_sigma_pixel) s += ", per pixel " + fixed(p.sigma_pixel, 2);
    if (fit_drawable(p))
        s += ";  fit a " + short_number(p.a) + ", b " + short_number(p.b);
    else
        s += ";  no fit";
    return s;
}

void draw_bands(cairo_t *cr, const Axes &axes, const std::vector<vzs_profile_t> &profiles) {
    for (const vzs_profile_t &p : profiles) {
        const Rgb &c = colour_of(p);
        /* The estimator's one number, across the picture. */
        if (p.has_sigma) {
            set_colour(cr, c);
            cairo_set_line_width(cr, 1.0);
            cairo_set_dash(cr, kDash, 2, 0.0);
            cairo_move_to(cr, axes.box.left, axes.py(p.sigma));
            cairo_line_to(cr, axes.box.right, axes.py(p.sigma));
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0.0);
        }
        double lo = 0.0, hi = 0.0;
        if (fit_drawable(p) && band_span(p, &lo, &hi)) {
            set_colour(cr, c);
            cairo_set_line_width(cr, 2.0);
            for (double x = lo; x <= hi; x += 1.0) {
                const double y = axes.py(fit_sigma(p, x));
                if (x == lo)
                    cairo_move_to(cr, axes.px(x), y);
                else
                    cairo_line_to(cr, axes.px(x), y);
            }
            cairo_stroke(cr);
        }
        /* Each band with a sigma: its range as a bar, its blocks' mean
         * brightness as a dot. */
        for (int b = 0; b < p.n_bands; b++) {
            const vzs_profile_band_t &band = p.bands[b];
            if (!band.has_sigma) continue;
            const double y = axes.py(band.sigma);
            set_colour(cr, c, kBandSpanAlpha);
            cairo_set_line_width(cr, 3.0);
            cairo_move_to(cr, axes.px(band.lo) + 1.0, y);
            cairo_line_to(cr, axes.px(band.hi) - 1.0, y);
            cairo_stroke(cr);
            set_colour(cr, c);
            cairo_arc(cr, axes.px(band.mean), y, kDotRadius, 0.0, 4.0 * kHalfPi);
            cairo_fill(cr);
        }
    }
}

void draw_legend(cairo_t *cr, const Box &box, const std::vector<vzs_profile_t> &profiles) {
    std::vector<std::string> lines;
    double width = 0.0;
    for (const vzs_profile_t &p : profiles) {
        lines.push_back(legend_text(p));
        cairo_text_extents_t e;
        cairo_text_extents(cr, lines.back().c_str(), &e);
        width = std::max(width, e.x_advance);
    }
    const std::string note =
        "sigma: dots per band, line the fit sqrt(a I + b), dashed the estimator's";
    cairo_text_extents_t e;
    cairo_text_extents(cr, note.c_str(), &e);
    width = std::max(width, e.x_advance - 30.0);
    const double x = box.left + kLegendInset;
    const double y = box.top + kLegendInset;
    const double rows = static_cast<double>(lines.size() + 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_rectangle(cr, x, y, width + 44.0, legend_height(lines.size()));
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    for (size_t i = 0; i < lines.size(); i++) {
        const double ly = y + kLegendRow * static_cast<double>(i + 1);
        set_colour(cr, colour_of(profiles[i]));
        cairo_set_line_width(cr, 2.0);
        cairo_move_to(cr, x + 6.0, ly - 4.0);
        cairo_line_to(cr, x + 26.0, ly - 4.0);
        cairo_stroke(cr);
        cairo_arc(cr, x + 16.0, ly - 4.0, kDotRadius, 0.0, 4.0 * kHalfPi);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, x + 34.0, ly, lines[i], Align::left);
    }
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
    text(cr, x + 6.0, y + kLegendRow * rows, note, Align::left);
}

void draw_correlation(cairo_t *cr, const std::vector<vzs_profile_t> &profiles) {
    double low = 0.0;
    for (const vzs_profile_t &p : profiles)
        for (const vzs_profile_lag_t &l : p.lags)
            if (p.has_correlation && l.has_rho) low = std::min(low, l.rho);
    low = std::floor(low / kRhoTickStep) * kRhoTickStep;
    const Axes axes(-0.5, VZS_PROFILE_LAGS - 0.5, low, 1.0, kLagPanel);
    axes.draw(cr, "Correlation of the noise", "lag dx,dy (pixels)", "rho", false);

    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, axes.box.left, axes.py(0.0));
    cairo_line_to(cr, axes.box.right, axes.py(0.0));
    cairo_stroke(cr);

    const double n = static_cast<double>(std::max<size_t>(profiles.size(), 1));
    const double bar = kBarGroup / n;
    for (int l = 0; l < VZS_PROFILE_LAGS; l++) {
        for (size_t i = 0; i < profiles.size(); i++) {
            const vzs_profile_t &p = profiles[i];
            const vzs_profile_lag_t &lag = p.lags[l];
            if (!p.has_correlation || !lag.has_rho) continue;
            const double x0 = l - kBarGroup / 2.0 + bar * static_cast<double>(i);
            const double top = axes.py(std::max(lag.rho, 0.0));
            const double bottom = axes.py(std::min(lag.rho, 0.0));
            set_colour(cr, colour_of(p));
            cairo_rectangle(cr, axes.px(x0), top, axes.px(x0 + bar) - axes.px(x0) - 1.0,
                            std::max(bottom - top, 1.0));
            cairo_fill(cr);
        }
        /* The lag under its bars; the planes' lags are the same. */
        const vzs_profile_lag_t &lag = profiles.front().lags[l];
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, axes.px(l), axes.box.bottom + kFontSize + 7.0,
             std::to_string(lag.dx) + "," + std::to_string(lag.dy), Align::centre);
    }

    /* The grain size of each plane, top right. */
    for (size_t i = 0; i < profiles.size(); i++) {
        const vzs_profile_t &p = profiles[i];
        const std::string s = std::string("grain ") + vzs_plane_name(p.plane) + " " +
                              (p.has_grain ? fixed(p.grain_size, 2) + " px" : "none");
        set_colour(cr, colour_of(p));
        text(cr, axes.box.right - 8.0, axes.box.top + kLegendRow * static_cast<double>(i + 1), s,
             Align::right);
    }
}

/* The film-grain table of the profiles' JSON (grain/vzgrain.h). */
void write_grain_table(const std::string &path, const std::string &json) {
    char *table = nullptr;
    char message[256] = "";
    if (vzg_table_from_json(json.data(), json.size(), nullptr, &table, message, sizeof message) !=
        VZG_OK)
        throw RuntimeFailure(path + ": no film-grain table: " + message);
    const std::string text = table;
    vzg_free(table);
    write_text(path, text);
}

} // namespace

void add_profile_options(CLI::App &cmd, ProfileOutputs &outputs) {
    const vzs_param_def_t &profile = *vzs_param_info(VZS_PROFILE);
    cmd.add_option("--profile", outputs.json,
                   std::string(profile.help) +
                       "; written at the end of the run as JSON (stream/README.md); of an "
                       "inter-coded file, from its keyframe pairs (\"source\": \"keyframes\"); "
                       "with --sample, "
                       "the segments' profiles added up; with several inputs, a line of JSON "
                       "per file in input order, {\"file\": ..., \"profile\": ...} (null "
                       "for a file that failed)")
        ->type_name("FILE.json");
    cmd.add_option("--profile-plot", outputs.plot,
                   "Picture of the noise profile, a " + std::to_string(kProfilePlotWidth) + "x" +
                       std::to_string(kProfilePlotHeight) +
                       " PNG: sigma against brightness per plane with the fit of its variance "
                       "and the estimator's sigma, and the noise's correlation (measures the "
                       "profile as --profile does); of one input only")
        ->type_name("FILE.png");
    cmd.add_option("--grain-table", outputs.grain_table,
                   "Film-grain table for AV1 encoders (aomenc --film-grain-table) that "
                   "reproduces the measured noise: an entry per scene, from its noise profile "
                   "(a new scene at each cut and where the noise changes; grain/README.md); "
                   "of an inter-coded file, one entry from its keyframe pairs; "
                   "of one input only; needs --align")
        ->type_name("FILE.tbl");
}

void finish_profile_options(const ProfileOutputs &outputs, vzs_settings_t &settings) {
    if (!outputs.plot.empty() && !chart_name_ok(outputs.plot, false))
        throw UsageFailure("--profile-plot: '" + outputs.plot + "' must end in .png");
    if (outputs.wanted()) settings.value[VZS_PROFILE] = 1.0;
}

void check_profile_paths(const ProfileOutputs &outputs) {
    for (const std::string *path : {&outputs.json, &outputs.plot, &outputs.grain_table})
        if (!path->empty()) check_output_path(*path);
}

std::string write_profile_outputs(const ProfileOutputs &outputs,
                                  const vz::media::FileResult &file) {
    if (!outputs.wanted()) return std::string();
    if (file.profiles.empty())
        throw RuntimeFailure("the stream measured no profile (no plane was measured)");
    if (!outputs.json.empty()) write_text(outputs.json, file.profile_json);
    if (!outputs.plot.empty()) plot_profile(outputs.plot, file.profiles);
    /* The scenes divide the estimator's frame pairs; a profile of keyframe
     * pairs, of which a file has few, makes one entry for the whole video. */
    const bool keyframes = std::any_of(file.profiles.begin(), file.profiles.end(),
                                       [](const vzs_profile_t &p) { return p.keyframes != 0; });
    if (!outputs.grain_table.empty())
        write_grain_table(outputs.grain_table, file.scenes_json.empty() || keyframes
                                                   ? file.profile_json
                                                   : file.scenes_json);
    if (!keyframes) return std::string();
    const vzs_profile_t &first = file.profiles.front();
    return "the noise profile is of the keyframe pairs (" + std::to_string(first.frames) +
           " pairs of plane " + vzs_plane_name(first.plane) +
           "): an inter-coded file, whose consecutive frames differ by the encoder's residue\n";
}

void plot_profile(const std::string &path, const std::vector<vzs_profile_t> &profiles) {
    Canvas canvas(path, kProfilePlotWidth, kProfilePlotHeight);
    cairo_t *cr = canvas.cr();
    /* The sigma axis reaches above the largest sigma by the legend's height
     * and a row more, so that the legend covers nothing. */
    const double top = top_sigma(profiles);
    const double height = kBandPanel.bottom - kBandPanel.top;
    const double room = height - legend_height(profiles.size()) - kLegendInset - kLegendRow;
    const Axes axes(0.0, kPixelRange, 0.0, top > 0.0 ? top * height / room : 1.0, kBandPanel);
    axes.draw(cr, "Noise per brightness", "brightness (pixel levels)", "sigma (pixel levels)");
    draw_bands(cr, axes, profiles);
    draw_legend(cr, axes.box, profiles);
    if (!profiles.empty()) draw_correlation(cr, profiles);
    canvas.save();
}

} // namespace vz::cli
