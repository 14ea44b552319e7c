// SPDX-License-Identifier: BSD-2-Clause
#include "profile_output.h"

#include "canvas.h"
#include "charts.h"
#include "errors.h"
#include "output.h"
#include "vzgrain.h"
#include "vzstream.hpp"

#include <CLI/CLI.hpp>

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
// In the 960x480 picture this panel spans 700 to 935 across and 40 to 425 down, the same height as
// the band panel; the 90 pixels from 610 to 700 keep the two apart.
constexpr Box kLagPanel = {700.0, 40.0, kProfilePlotWidth - 25.0, kProfilePlotHeight - 55.0};

constexpr double kPixelRange = 256.0; /* the brightness axis, as the bands cover it */
// Lags sit one unit apart on the x axis, so a group 0.8 wide leaves 0.2 between the bars of
// neighbouring lags.
constexpr double kBarGroup = 0.8;     /* of a lag's slot, shared by the planes' bars */
constexpr double kRhoTickStep = 0.1;

/* v with `decimals` decimals. */
std::string fixed(double v, int decimals) {
    // snprintf cuts the text at 47 characters, so a very large value is shortened rather than
    // written past the buffer.
    char s[48];
    std::snprintf(s, sizeof(s), "%.*f", decimals, v);
    return s;
}

/* v to three significant digits. */
std::string short_number(double v) {
    // The %g form keeps small coefficients readable: 0.0012345 gives 0.00123, where a fixed two
    // decimals would show 0.00.
    char s[48];
    std::snprintf(s, sizeof(s), "%.3g", v);
    return s;
}

// has_fit alone is not enough: an infinite or NaN coefficient would spread into the curve's points
// and the axis limit, so such a fit counts as none in the legend too.
bool fit_drawable(const vzs_profile_t &p) {
    return p.has_fit && std::isfinite(p.a) && std::isfinite(p.b);
}

/* The brightness span of the bands with a sigma, where the fit holds. */
bool band_span(const vzs_profile_t &p, double *lo, double *hi) {
    // Returns false, with lo and hi untouched, when no band has a sigma. Gaps are spanned: with
    // sigmas only in the bands 16 to 32 and 64 to 80, the result is 16 to 80.
    bool any = false;
    for (int b = 0; b < p.n_bands; b++) {
        if (!p.bands[b].has_sigma) continue;
        *lo = any ? std::min(*lo, p.bands[b].lo) : p.bands[b].lo;
        *hi = any ? std::max(*hi, p.bands[b].hi) : p.bands[b].hi;
        // Set only after both limits are stored, so that the first band replaces the caller's
        // values and later bands can only widen them.
        any = true;
    }
    return any;
}

// The fit is a straight line through the variance, so sigma is its root: a = 0.02 and b = 1 at
// brightness 150 give a variance of 4 and a sigma of 2. Where the line falls to zero or below,
// sigma is 0, which keeps sqrt from returning NaN.
double fit_sigma(const vzs_profile_t &p, double brightness) {
    const double v = p.a * brightness + p.b;
    return v > 0.0 ? std::sqrt(v) : 0.0;
}

/* The largest sigma drawn: of the bands, the fit over their span and the
 * estimator. */
double top_sigma(const std::vector<vzs_profile_t> &profiles) {
    // Stays 0 when there is nothing to draw, which band_chart takes as the sign to use a fixed
    // axis.
    double top = 0.0;
    for (const vzs_profile_t &p : profiles) {
        for (int b = 0; b < p.n_bands; b++)
            if (p.bands[b].has_sigma) top = std::max(top, p.bands[b].sigma);
        // Testing the two ends of the span is enough: the variance is linear in brightness and the
        // root keeps its order, so the fit's largest sigma lies at one end.
        double lo = 0.0, hi = 0.0;
        if (fit_drawable(p) && band_span(p, &lo, &hi))
            top = std::max({top, fit_sigma(p, lo), fit_sigma(p, hi)});
        if (p.has_sigma) top = std::max(top, p.sigma);
    }
    return top;
}

// Builds one line per plane from independent parts, each with its own has-flag, so a plane can
// show a fit without an estimate or the reverse. Sigmas get two decimals; the coefficients get
// three significant digits because their size varies more.
std::string legend_text(const vzs_profile_t &p) {
    std::string s = std::string(vzs_plane_name(p.plane)) + (p.keyframes ? " keyframes: " : ": ");
    s += p.has_sigma ? "estimator " + fixed(p.sigma, 2) : "no estimate";
    /* The reading the sigma per pixel is of, by the JSON's name for it. */
    const char *source = vzs_pixel_source_name(p.sigma_pixel_source);
    // The source name may be null, and a std::string must not be made from a null pointer, so the
    // name is left out then.
    if (p.has_sigma_pixel)
        s += ", per pixel " + fixed(p.sigma_pixel, 2) + (source ? std::string(" ") + source : "");
    if (fit_drawable(p))
        s += ";  fit a " + short_number(p.a) + ", b " + short_number(p.b);
    else
        s += ";  no fit";
    return s;
}

} // namespace

// Adds three series for each plane, in the order estimator, fit, bands. A series is added even
// when it has no points, so every plane takes the same number of places in chart.series.
vz::report::Chart band_chart(const std::vector<vzs_profile_t> &profiles) {
    vz::report::Chart chart;
    chart.title = "Noise per brightness";
    chart.x_label = "brightness (pixel levels)";
    chart.y_label = "sigma (pixel levels)";
    chart.x_max = kPixelRange;
    chart.legend_inside = true;
    chart.note = "sigma: dots per band, line the fit sqrt(a I + b), dashed the estimator's";
    for (const vzs_profile_t &p : profiles) {
        const std::string name = vzs_plane_name(p.plane);
        /* The estimator's one number, across the picture. */
        vz::report::ChartSeries estimator;
        estimator.name = name;
        estimator.dashed = true;
        estimator.plane = p.plane;
        // Two points, at 0 and 256, are enough for a level line across the whole axis.
        if (p.has_sigma)
            for (double x : {0.0, kPixelRange}) estimator.points.push_back({x, p.sigma, false});
        /* The fit over the bands it was made of. */
        vz::report::ChartSeries fit;
        fit.name = "fit";
        fit.plane = p.plane;
        fit.bold = true;
        double lo = 0.0, hi = 0.0;
        // One point per brightness level from the low end: a span of 16 to 48 gives 33 points. The
        // curve stops at the measured bands instead of being extended to brightnesses without
        // data.
        if (fit_drawable(p) && band_span(p, &lo, &hi))
            for (double x = lo; x <= hi; x += 1.0)
                fit.points.push_back({x, fit_sigma(p, x), false});
        /* Each band with a sigma: its blocks' mean brightness as a dot, its
         * range as a bar. */
        vz::report::ChartSeries bands;
        bands.name = "bands";
        bands.dots = true;
        bands.spread_x = true;
        bands.plane = p.plane;
        // Only this series sets a legend text; it carries the estimator's and the fit's numbers as
        // well, so each plane needs just one row.
        bands.legend = legend_text(p);
        for (int b = 0; b < p.n_bands; b++) {
            const vzs_profile_band_t &band = p.bands[b];
            if (band.has_sigma)
                bands.points.push_back({band.mean, band.sigma, false, band.lo, band.hi});
        }
        chart.series.push_back(std::move(estimator));
        chart.series.push_back(std::move(fit));
        chart.series.push_back(std::move(bands));
    }
    /* The sigma axis reaches above the largest sigma by the legend's height
     * and a row more, so that the legend covers nothing. */
    const double top = top_sigma(profiles);
    const double height = kBandPanel.bottom - kBandPanel.top;
    // The pixels left under the legend, which is sized for one row per plane and one extra.
    const double room = height - inside_legend_room(profiles.size() + 1);
    // Scales the axis so that the largest sigma ends exactly at the top of that room. The panel is
    // 385 high; if 308 of it were left, a top of 4 would give a y_max of 5, and 4 is drawn at 308
    // / 385 of the height. With no sigma at all, 1.0 avoids an axis of zero length.
    chart.y_max = top > 0.0 ? top * height / room : 1.0;
    return chart;
}

vz::report::Chart correlation_chart(const std::vector<vzs_profile_t> &profiles) {
    vz::report::Chart chart;
    chart.title = "Correlation of the noise";
    chart.x_label = "lag dx,dy (pixels)";
    chart.y_label = "rho";
    // Lag l is centred on x = l and owns the slot from l - 0.5 to l + 0.5; the half unit at either
    // end gives the first and last groups their full slot.
    chart.x_min = -0.5;
    chart.x_max = VZS_PROFILE_LAGS - 0.5;
    chart.bar_width = kBarGroup;
    double low = 0.0;
    for (const vzs_profile_t &p : profiles) {
        vz::report::ChartSeries bars;
        bars.name = vzs_plane_name(p.plane);
        bars.bars = true;
        bars.plane = p.plane;
        for (int l = 0; l < VZS_PROFILE_LAGS; l++) {
            const vzs_profile_lag_t &lag = p.lags[l];
            // A plane without a correlation has no usable lags, whatever the flag of a single lag
            // says.
            const bool valid = p.has_correlation && lag.has_rho;
            // A lag without a value still gets its point, with an empty y, so that each plane's
            // series has VZS_PROFILE_LAGS points and index l means the same lag in all of them.
            bars.points.push_back({static_cast<double>(l),
                                   valid ? std::optional<double>(lag.rho) : std::nullopt, false});
            if (valid) low = std::min(low, lag.rho);
        }
        chart.series.push_back(std::move(bars));
        /* The grain size of each plane, top right. */
        chart.notes.push_back({std::string("grain ") + vzs_plane_name(p.plane) + " " +
                                   (p.has_grain ? fixed(p.grain_size, 2) + " px" : "none"),
                               p.plane});
    }
    // Rounds down to a whole tick so that the axis starts on one: a lowest rho of -0.13 gives
    // -0.2. As low starts at 0, the axis never starts above zero.
    chart.y_min = std::floor(low / kRhoTickStep) * kRhoTickStep;
    /* The lags under their bars; the planes' lags are the same. */
    if (!profiles.empty())
        for (int l = 0; l < VZS_PROFILE_LAGS; l++) {
            // The first plane stands for all of them here; front() needs the check for an empty
            // list above.
            const vzs_profile_lag_t &lag = profiles.front().lags[l];
            chart.x_categories.push_back(
                {static_cast<double>(l), std::to_string(lag.dx) + "," + std::to_string(lag.dy)});
        }
    return chart;
}

namespace {

/* The film-grain table of the profiles' JSON (grain/vzgrain.h); returns
 * the line that says what its levels came from. */
std::string write_grain_table(const std::string &path, const std::string &json) {
    char *table = nullptr;
    // Starts as an empty string, so the error text below is well formed even if the call leaves no
    // message.
    char message[256] = "";
    vzg_levels_t levels;
    if (vzg_table_from_json_levels(json.data(), json.size(), nullptr, &table, &levels, message,
                                   sizeof message) != VZG_OK)
        throw RuntimeFailure(path + ": no film-grain table: " + message);
    // The table is copied and released before the file is written, because write_whole_file can
    // throw and the raw pointer would then never be freed.
    const std::string text = table;
    vzg_free(table);
    write_whole_file(path, text);
    // The first call, with no buffer, gives the length; one more character makes room for the
    // terminating zero, which pop_back removes after the second call has filled the text.
    std::string said(static_cast<size_t>(vzg_levels_text(&levels, nullptr, 0)) + 1, '\0');
    vzg_levels_text(&levels, said.data(), said.size());
    said.pop_back();
    return path + ": the film-grain table's levels, " + said + "\n";
}

} // namespace

// CLI11 keeps references to the strings of outputs and fills them while parsing, so outputs must
// outlive the parse.
void add_profile_options(CLI::App &cmd, ProfileOutputs &outputs) {
    const vzs_param_def_t &profile = *vzs_param_info(VZS_PROFILE);
    // The help text begins with the stream layer's own description of the setting, so that the two
    // stay in step.
    cmd.add_option("--profile", outputs.json,
                   std::string(profile.help) +
                       "; written at the end of the run as JSON (stream/README.md); of an "
                       "inter-coded file, from its keyframe pairs (\"source\": \"keyframes\"); "
                       "its sigma_pixel is the fine reading once settled "
                       "(\"sigma_pixel_source\" names the reading); "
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
                   "stderr says what its levels came from; "
                   "of one input only; needs --align")
        ->type_name("FILE.tbl");
}

// Reads the parsed strings, so it must run after parsing. An empty plot name means the option was
// not given and is not checked.
void finish_profile_options(const ProfileOutputs &outputs, vzs_settings_t &settings) {
    if (!outputs.plot.empty() && !chart_name_ok(outputs.plot, false))
        throw UsageFailure("--profile-plot: '" + outputs.plot + "' must end in .png");
    // Any one of the three outputs needs the measurement; without this setting
    // write_profile_outputs could find no profiles and throw. When none is wanted, the setting
    // keeps the value it had.
    if (outputs.wanted()) settings.value[VZS_PROFILE] = 1.0;
}

// Stops at the first path that cannot be made, as check_output_path throws.
void check_profile_paths(const ProfileOutputs &outputs) {
    for (const std::string *path : {&outputs.json, &outputs.plot, &outputs.grain_table})
        if (!path->empty()) check_output_path(*path);
}

std::string write_profile_outputs(const ProfileOutputs &outputs,
                                  const vz::media::FileResult &file) {
    // Comes before the test for profiles: a run that asked for no output must not fail for having
    // measured none.
    if (!outputs.wanted()) return std::string();
    if (file.profiles.empty())
        throw RuntimeFailure("the stream measured no profile (no plane was measured)");
    if (!outputs.json.empty()) write_whole_file(outputs.json, file.profile_json);
    if (!outputs.plot.empty()) plot_profile(outputs.plot, file.profiles);
    /* The scenes divide the estimator's frame pairs; a profile of keyframe
     * pairs, of which a file has few, makes one entry for the whole video. */
    const bool keyframes = std::any_of(file.profiles.begin(), file.profiles.end(),
                                       [](const vzs_profile_t &p) { return p.keyframes != 0; });
    // The table is made from the scenes unless there are none or any plane's profile is of
    // keyframe pairs; then the whole file's profile is used. Files written before this step stay
    // in place if it throws.
    const std::string levels =
        outputs.grain_table.empty()
            ? std::string()
            : write_grain_table(outputs.grain_table, file.scenes_json.empty() || keyframes
                                                         ? file.profile_json
                                                         : file.scenes_json);
    if (!keyframes) return levels;
    // The pair count reported is that of the first plane only; the check for empty profiles above
    // makes front() valid.
    const vzs_profile_t &first = file.profiles.front();
    return "the noise profile is of the keyframe pairs (" + std::to_string(first.frames) +
           " pairs of plane " + vzs_plane_name(first.plane) +
           "): an inter-coded file, whose consecutive frames differ by the encoder's residue\n" +
           levels;
}

// An empty list still gives a picture, with the empty band chart alone. Both charts go to the same
// canvas, and save() comes last so that the picture holds them.
void plot_profile(const std::string &path, const std::vector<vzs_profile_t> &profiles) {
    Canvas canvas(path, kProfilePlotWidth, kProfilePlotHeight);
    draw_chart(canvas.cr(), band_chart(profiles), kBandPanel);
    if (!profiles.empty()) draw_chart(canvas.cr(), correlation_chart(profiles), kLagPanel);
    canvas.save();
}

} // namespace vz::cli
