// SPDX-License-Identifier: BSD-2-Clause
#include "page.h"

#include "vzstream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

namespace vz::report {

namespace {

constexpr std::array<const char *, 3> kPlaneOrder = {"y", "u", "v"};
constexpr int kSigmaDigits = 3;
constexpr int kSecondsDigits = 1;
constexpr int kRhoDigits = 3;
/* Charts leave this much room above their highest point. */
constexpr double kHeadroom = 1.1;
/* Brightness of 8-bit pixels: the profile's bands cover 0..256. */
constexpr double kBrightnessEnd = 256.0;
/* Points of the drawn fit across that range. */
constexpr int kFitPoints = 33;

std::string upper(const std::string &plane) {
    std::string s = plane;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, which a plain char above 127 can be.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Puts the unrounded value beside the rounded text, so precision lost in display is still there
// for whatever reads the cell. A missing value gives the text "–" and an empty value.
Cell number_cell(std::optional<double> value, int digits) {
    return {format_number(value, digits), value};
}

Cell count_cell(int64_t value) {
    return {std::to_string(value), static_cast<double>(value)};
}

// The pointer returned points into file.planes, so it holds only while that vector lives
// unchanged. Callers must handle null, as files need not have the same planes.
const PlaneSummary *find_plane(const FileSummary &file, const std::string &name) {
    for (const PlaneSummary &p : file.planes)
        if (p.name == name) return &p;
    return nullptr;
}

/* A status as short as the table can show it. */
std::string status_text(const std::string &status) {
    return status == "completed-with-errors" ? "with errors" : status;
}

// A file sampled as 5 segments of 40 frames reads "5 × 40"; one without sampling data reads
// "full".
std::string sampling_text(const FileSummary &file) {
    if (!file.sampled) return "full";
    return std::to_string(file.sampled->segments) + " × " + std::to_string(file.sampled->frames);
}

// Points without a y are skipped, and the result is 0 when no point has one. Only y counts here;
// folder_chart() has its own loop because its points also carry an upper bound.
double highest(const std::vector<ChartSeries> &series) {
    double top = 0;
    for (const ChartSeries &s : series)
        for (const ChartPoint &p : s.points)
            if (p.y) top = std::max(top, *p.y);
    return top;
}

// The x range covers every record, including those whose sigma is missing, so gaps in the readings
// don't shorten the time axis. Without a single record there is no chart.
std::optional<Chart> over_time(const FileSummary &file) {
    Chart chart;
    chart.title = "σ over time";
    chart.x_label = "frame";
    chart.y_label = "σ (levels)";
    bool any = false;
    double first = 0, last = 0;
    for (const PlaneSummary &plane : file.planes) {
        ChartSeries s{upper(plane.name), {}, false, false, false};
        for (const SeriesPoint &point : plane.series) {
            const double x = static_cast<double>(point.frame);
            // The first record seen sets both ends. Without the test on any, a series running from
            // frame 100 to 200 would keep first at its initial 0.
            if (!any || x < first) first = x;
            if (!any || x > last) last = x;
            any = true;
            s.points.push_back({x, point.sigma, point.settled});
        }
        if (!s.points.empty()) chart.series.push_back(std::move(s));
    }
    if (!any) return std::nullopt;
    chart.x_min = first;
    // Keeps the range from having zero width: a file with records at frame 40 alone gets an axis
    // from 40 to 41.
    chart.x_max = last > first ? last : first + 1;
    chart.y_max = round_up(highest(chart.series) * kHeadroom);
    return chart;
}

/* The sigma the fit of the variance gives at a brightness; none where the
 * variance is not above 0 or not finite. */
std::optional<double> fit_sigma(const ProfileFit &fit, double x) {
    // The fit is a straight line for the variance, so sigma is its square root: with a = 0.01 and
    // b = 1, brightness 128 gives a variance of 2.28 and a sigma of about 1.51. The negated
    // comparison below also turns away NaN, which would pass a test for variance <= 0.
    const double variance = fit.a * x + fit.b;
    if (!(variance > 0) || !std::isfinite(variance)) return std::nullopt;
    return std::sqrt(variance);
}

// Draws the measured bands as points at their middles and, if the profile has a fit, the fit as a
// second series. The height must be settled before the fit is drawn, since the fit's points are
// cut against it.
Chart by_brightness(const PlaneProfile &profile) {
    Chart chart;
    chart.title = "σ by brightness, " + upper(profile.name);
    chart.x_label = "brightness (levels)";
    chart.y_label = "σ (levels)";
    chart.x_max = kBrightnessEnd;
    ChartSeries bands{"bands", {}, true, false, false};
    for (const ProfileBand &band : profile.bands)
        bands.points.push_back({(band.lo + band.hi) / 2, band.sigma, band.sigma.has_value()});
    /* The chart's height is the bands' and the fit's where the bands are:
     * a fit running steeply off at either end is cut at the top rather than
     * pressing the bands to the floor. */
    double top = highest({bands});
    if (profile.fit) {
        bool any_sigma = false;
        // If some band has a sigma, only the middles of such bands let the fit raise the chart. If
        // none has, every band's middle counts, so a chart with nothing but a fit still gets its
        // height from the curve.
        for (const ProfileBand &band : profile.bands) any_sigma |= band.sigma.has_value();
        for (const ProfileBand &band : profile.bands)
            if (band.sigma || !any_sigma)
                top = std::max(top, fit_sigma(*profile.fit, (band.lo + band.hi) / 2).value_or(0));
    }
    chart.y_max = round_up(top * kHeadroom);
    chart.series.push_back(std::move(bands));
    if (profile.fit) {
        ChartSeries fit{"fit", {}, false, false, false};
        // 33 points make 32 steps of 8 levels, so i = 0 falls on 0 and i = 32 on 256 exactly.
        for (int i = 0; i < kFitPoints; i++) {
            const double x = kBrightnessEnd * i / (kFitPoints - 1);
            std::optional<double> y = fit_sigma(*profile.fit, x);
            // A point above the top loses its y but keeps its x, which leaves a gap in the curve
            // instead of a false flat stretch along the upper edge.
            if (y && *y > chart.y_max) y.reset();
            fit.points.push_back({x, y, false});
        }
        chart.series.push_back(std::move(fit));
    }
    return chart;
}

// Joins the settings in the order the container yields them, as "key=value, key=value".
// make_page() tallies these whole strings, so two files count as having the same settings only if
// their texts match exactly.
std::string settings_text(const FileSummary &file) {
    std::string text;
    for (const auto &[key, value] : file.settings) {
        if (!text.empty()) text += ", ";
        text += key + "=" + value;
    }
    return text;
}

/* Each distinct value with how many files gave it, most common first. */
std::vector<std::pair<std::string, int>> tally(const std::vector<std::string> &values) {
    // The map does the counting while out keeps the order of first appearance. The values b, a, a,
    // c come out as a 2, b 1, c 1: the stable sort leaves b before c because b was seen first.
    std::map<std::string, int> counts;
    std::vector<std::pair<std::string, int>> out;
    // The post-increment yields 0 only at a value's first occurrence, so each value enters out
    // once, with a placeholder count that the next loop fills in.
    for (const std::string &v : values)
        if (counts[v]++ == 0) out.emplace_back(v, 0);
    for (auto &entry : out) entry.second = counts[entry.first];
    std::stable_sort(out.begin(), out.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    return out;
}

// A file whose coding is unknown counts as not inter, so none of the keyframe rules apply to it.
bool inter(const FileSummary &file) {
    return file.coding && *file.coding == "inter";
}

// Merges two kinds of absence: a plane with no keyframe data, and one whose keyframe data has no
// median. Where this returns a value, plane.keyframes can therefore be dereferenced.
std::optional<double> keyframe_median(const PlaneSummary &plane) {
    return plane.keyframes ? plane.keyframes->sigma.median : std::nullopt;
}

std::string pairs_text(int64_t pairs) {
    return std::to_string(pairs) + (pairs == 1 ? " pair" : " pairs") + " across keyframes";
}

std::string spread_text(const Spread &s) {
    return format_number(s.median, kSigmaDigits) + " median, " + format_number(s.p5, kSigmaDigits) +
           "–" + format_number(s.p95, kSigmaDigits) + " (p5–p95)";
}

/* What the coding means for the readings, as the program's summary table
 * says it. */
std::string coding_text(const FileSummary &file) {
    if (!file.coding) return "not known: no keyframe reading";
    if (inter(file))
        return "inter: the temporal reading is the noise that changes from frame to frame, "
               "most of it copied";
    return *file.coding;
}

/* The keyframe reading of a plane of an inter-coded file, and which
 * reading stands; empty for other files. */
std::string keyframes_text(const FileSummary &file, const PlaneSummary &plane) {
    // An inter-coded plane with keyframe data always gets a text, even without a median; the text
    // then says why there is no reading. make_section() relies on the empty string to leave the
    // fact out.
    if (!inter(file) || !plane.keyframes) return "";
    const Keyframes &k = *plane.keyframes;
    // The limit quoted in the text comes from the library's own constant, so the wording follows
    // if that changes.
    if (!k.sigma.median)
        return pairs_text(k.pairs) + ", fewer than " + std::to_string(VZS_KEYFRAME_MIN_PAIRS) +
               ": no keyframe reading; the temporal one understates the noise the pictures hold";
    return spread_text(k.sigma) + " of " + pairs_text(k.pairs) + "; the noise the pictures hold: " +
           (keyframes_stand(file, plane) ? "this keyframe reading"
                                         : "the temporal median, which is larger");
}

/* A plane's line in a file's tooltip on the folder chart: "Y 2.000
 * (1.900–2.100)", with an inter-coded file's keyframe median and which
 * reading stands. */
std::string hit_line(const FileSummary &file, const PlaneSummary &plane) {
    // folder_chart() calls this only for planes with a temporal median. Missing percentiles still
    // print, as "–".
    std::string line = upper(plane.name) + " " + format_number(plane.median, kSigmaDigits) + " (" +
                       format_number(plane.p5, kSigmaDigits) + "–" +
                       format_number(plane.p95, kSigmaDigits) + ")";
    if (inter(file) && keyframe_median(plane))
        line += ", keyframes " + format_number(keyframe_median(plane), kSigmaDigits) + " (" +
                pairs_text(plane.keyframes->pairs) +
                "); stands: " + (keyframes_stand(file, plane) ? "keyframes" : "temporal");
    return line;
}

/* Which reading a profile's σ per pixel is of, as the facts say it, with
 * what follows it; "" for a line from before the profile said. */
std::string pixel_source_text(const PlaneProfile &profile) {
    // value_or() returns a temporary, whose life the const reference extends to the end of the
    // function. A source not listed below adds nothing, so the caller's text goes straight on to
    // the grain size.
    const std::string &s = profile.sigma_pixel_source.value_or("");
    if (s == "fine") return "the fine reading; ";
    if (s == "estimator") return "the estimator's σ corrected for the correlation; ";
    if (s == "bands") return "the keyframe pairs' bands; ";
    return "";
}

} // namespace

// The one place that decides between the two medians. The table's bold cells, the chart's rings,
// its tooltips and the file facts all ask here, so they can't disagree. A keyframe median of a
// file that isn't inter-coded never stands.
bool keyframes_stand(const FileSummary &file, const PlaneSummary &plane) {
    const std::optional<double> kf = keyframe_median(plane);
    if (!inter(file) || !kf) return false;
    // The first argument tells the library whether a temporal median exists, so the 0 passed in
    // its place is a filler and not a reading.
    return vzs_keyframes_stand(plane.median.has_value(), plane.median.value_or(0), *kf) != 0;
}

// Missing, infinite and NaN values all become "–", so no caller has to check before formatting.
// With 3 digits, 2.0004 reads "2.000".
std::string format_number(std::optional<double> value, int digits) {
    if (!value || !std::isfinite(*value)) return "–";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, *value);
    return text;
}

// The outer loop runs over names and the break leaves the file loop at the first match, so each
// plane is listed once and in the fixed order. A plane that a single file has is enough to list it
// for all.
std::vector<std::string> planes_seen(const std::vector<FileSummary> &files) {
    std::vector<std::string> planes;
    for (const char *name : kPlaneOrder)
        for (const FileSummary &file : files)
            if (find_plane(file, name)) {
                planes.emplace_back(name);
                break;
            }
    return planes;
}

// Works in two passes: the first finds which optional columns any file needs, the second builds
// the rows. Headings and cells are pushed separately and matched only by position, so both must
// follow the same order and the same three flags, and a new column has to be added in both places.
Table make_table(const std::vector<FileSummary> &files) {
    const std::vector<std::string> planes = planes_seen(files);
    bool any_fine = false, any_keyframes = false, any_coding = false;
    for (const FileSummary &file : files) {
        any_coding |= file.coding.has_value();
        for (const PlaneSummary &p : file.planes) {
            any_fine |= p.fine.has_value();
            // An inter-coded file with at least one plane brings in the keyframe columns even
            // without a reading, so that the lack of one shows. Other files bring them in only if
            // they have pairs to report.
            any_keyframes |= inter(file) || (p.keyframes && p.keyframes->pairs > 0);
        }
    }
    Table table;
    table.columns = {{"File", false, "", ""}, {"Status", false, "", ""},
                     {"Duration (s)", true, "", ""}};
    // Each plane adds four to six columns. With one plane and no optional readings the table has 3
    // + 4 + 4 = 11 columns; with the fine, keyframe and coding columns it has 14.
    for (const std::string &plane : planes) {
        const std::string group = "σ " + upper(plane);
        for (const char *statistic : {"end", "median", "p95"})
            table.columns.push_back({group + " " + statistic, true, group, statistic});
        table.columns.push_back({"Settled " + upper(plane), true, group, "settled"});
        if (any_fine) table.columns.push_back({group + " fine median", true, group, "fine"});
        if (any_keyframes) table.columns.push_back({group + " keyframe median", true, group, "kf"});
    }
    table.columns.insert(table.columns.end(), {{"Frames", true, "Frames", "measured"},
                                               {"Damaged", true, "Frames", "damaged"},
                                               {"Aligned", true, "Frames", "aligned"},
                                               {"Sampling", false, "", ""}});
    if (any_coding) table.columns.push_back({"Coding", false, "", ""});
    table.notes.push_back("σ: the temporal noise in 8-bit levels; end: the last estimate; "
                          "median and p95 over the settled records.");
    if (any_fine)
        table.notes.push_back("fine: the median of the fine reading, the noise per pixel from "
                              "the flattest tiles, finer than the estimator's histogram.");
    if (any_keyframes)
        table.notes.push_back(
            "kf: the keyframe reading of inter-coded files, the median over pairs of pictures "
            "across intra pictures (the pairs in its tooltip). An inter codec copies most of a "
            "picture's noise from the one before, so the temporal reading is the noise that "
            "changes from frame to frame; the pictures hold at least that, so the larger of the "
            "two medians stands for the noise they hold, in bold.");
    // Failed files get a row too, in input order. Folder chart positions count the same list from
    // 1, so row and position match as long as the table is unsorted.
    for (const FileSummary &file : files) {
        Row row{file.file, file.failed(), {}};
        row.cells.push_back({file.file, std::nullopt});
        row.cells.push_back({status_text(file.status), std::nullopt});
        row.cells.push_back(number_cell(file.duration, kSecondsDigits));
        for (const std::string &name : planes) {
            // Null when this file lacks a plane that another has. Its cells are then filled with
            // "–", never skipped, or the cells after them would slide under the wrong headings.
            const PlaneSummary *plane = find_plane(file, name);
            // The order of these members must match the end, median and p95 headings above.
            for (auto member :
                 {&PlaneSummary::sigma_end, &PlaneSummary::median, &PlaneSummary::p95})
                row.cells.push_back(
                    number_cell(plane ? plane->*member : std::nullopt, kSigmaDigits));
            row.cells.push_back(plane ? count_cell(plane->settled_frames) : Cell{"–", std::nullopt});
            // The last four cells are now end, median, p95 and settled, so size() - 3 below is the
            // temporal median. This marking has to stay ahead of the fine and keyframe cells,
            // whose pushes would shift that index.
            const bool kf_stands = plane && keyframes_stand(file, *plane);
            /* The temporal median stands out only beside a keyframe median. */
            if (plane && !kf_stands && inter(file) && keyframe_median(*plane))
                row.cells[row.cells.size() - 3].stands = true;
            if (any_fine)
                row.cells.push_back(number_cell(
                    plane && plane->fine ? plane->fine->median : std::nullopt, kSigmaDigits));
            if (any_keyframes) {
                Cell kf = number_cell(plane ? keyframe_median(*plane) : std::nullopt, kSigmaDigits);
                // The note is set even when the cell itself shows "–", so a reader can see how
                // many pairs there were. Files that aren't inter-coded get it only when they have
                // some.
                if (plane && plane->keyframes && (inter(file) || plane->keyframes->pairs > 0))
                    kf.note = pairs_text(plane->keyframes->pairs);
                kf.stands = kf_stands;
                row.cells.push_back(std::move(kf));
            }
        }
        /* Aligned records as the first plane counts them: the motion is
         * found once per frame, on the first plane. */
        const PlaneSummary *first = file.planes.empty() ? nullptr : &file.planes.front();
        row.cells.push_back(count_cell(file.frames_measured));
        row.cells.push_back(count_cell(file.frames_damaged));
        row.cells.push_back(first ? count_cell(first->aligned_frames) : Cell{"–", std::nullopt});
        row.cells.push_back({sampling_text(file), std::nullopt});
        if (any_coding) row.cells.push_back({file.coding.value_or("–"), std::nullopt});
        table.rows.push_back(std::move(row));
    }
    return table;
}

// Drops a leading "name: " from the error, since the places that show this text name the file
// already: for a.mp4, "a.mp4: cannot open" becomes "cannot open". An error that is nothing but
// that prefix is kept, so the result isn't emptied.
std::string error_text(const FileSummary &file) {
    std::string error = file.error.value_or("no reason given");
    const std::string lead = file.file + ": ";
    if (error.size() > lead.size() && error.compare(0, lead.size(), lead) == 0)
        error.erase(0, lead.size());
    return error;
}

// Places file i at x = i + 1, with half a unit of margin at each side: three files span 0.5 to
// 3.5. A file without a reading keeps its place, so positions stay in step with the table's rows.
std::optional<Chart> folder_chart(const std::vector<FileSummary> &files) {
    Chart chart;
    chart.title = "σ of every file";
    chart.x_label = "file (in the order of the table as written)";
    chart.y_label = "σ (levels)";
    chart.wide = true;
    chart.x_min = 0.5;
    chart.x_max = static_cast<double>(files.size()) + 0.5;
    bool any = false;
    for (const std::string &name : planes_seen(files)) {
        ChartSeries s{upper(name), {}, true, true, false};
        for (size_t i = 0; i < files.size(); i++) {
            const PlaneSummary *plane = find_plane(files[i], name);
            if (!plane || !plane->median) continue;
            // The last two values are the 5th and 95th percentiles, the lower and upper ends of
            // the spread around the median.
            ChartPoint point{static_cast<double>(i + 1), plane->median, true, plane->p5, plane->p95};
            s.points.push_back(point);
        }
        any |= !s.points.empty();
        chart.series.push_back(std::move(s));
        // The keyframe medians of inter-coded files go in a series of their own at the same x as
        // the temporal ones, so both readings of a file line up. The third value of each point
        // tells whether the keyframe reading stands.
        ChartSeries rings{upper(name) + " keyframes", {}, true, false, false};
        rings.rings = true;
        for (size_t i = 0; i < files.size(); i++) {
            const PlaneSummary *plane = find_plane(files[i], name);
            if (!plane || !inter(files[i]) || !keyframe_median(*plane)) continue;
            rings.points.push_back({static_cast<double>(i + 1), keyframe_median(*plane),
                                    keyframes_stand(files[i], *plane)});
        }
        any |= !rings.points.empty();
        if (!rings.points.empty()) chart.series.push_back(std::move(rings));
    }
    ChartSeries failed{"failed", {}, true, false, true};
    for (size_t i = 0; i < files.size(); i++) {
        const FileSummary &file = files[i];
        std::string title = file.file;
        if (file.failed()) {
            // A failed file has no sigma to plot, so its mark is put at 0. These marks alone are
            // enough for a chart to be made.
            failed.points.push_back({static_cast<double>(i + 1), 0.0, true});
            title += ": failed: " + error_text(file);
        }
        for (const PlaneSummary &plane : file.planes)
            if (plane.median) title += "\n" + hit_line(file, plane);
        if (file.coding) title += "\ncoding " + *file.coding;
        // Every file gets a hit, with or without a point. The index counts all files, failed ones
        // included, and is empty for a failed file because make_page() builds no section for it.
        chart.hits.push_back({static_cast<double>(i + 1), title,
                              file.failed() ? std::nullopt : std::optional<size_t>(i)});
    }
    any |= !failed.points.empty();
    if (!failed.points.empty()) chart.series.push_back(std::move(failed));
    if (!any) return std::nullopt;
    double top = 0;
    // The upper ends of the spreads count as well as the medians, so no p95 is cut off at the top.
    for (const ChartSeries &s : chart.series)
        for (const ChartPoint &p : s.points) top = std::max({top, p.y.value_or(0), p.hi.value_or(0)});
    chart.y_max = round_up(top * kHeadroom);
    return chart;
}

// Facts are collected in the order they are added. make_page() calls this only for files that
// didn't fail.
FileSection make_section(const FileSummary &file) {
    FileSection section;
    section.file = file.file;
    section.status = file.status;
    section.error = file.error;
    section.facts = {
        {"Duration", format_number(file.duration, kSecondsDigits) + " s"},
        {"Frames", std::to_string(file.frames_measured) + " measured of " +
                       std::to_string(file.frames_decoded) + " decoded"},
        {"Damaged or concealed", std::to_string(file.frames_damaged)},
        {"Sampling", sampling_text(file)},
        {"Coding", coding_text(file)},
    };
    /* Each reading of every plane, one reading after another. */
    for (const PlaneSummary &plane : file.planes)
        section.facts.emplace_back("σ " + upper(plane.name),
                                   spread_text({plane.median, plane.p5, plane.p95}) + ", " +
                                       std::to_string(plane.settled_frames) + " settled of " +
                                       std::to_string(plane.frames));
    for (const PlaneSummary &plane : file.planes)
        if (plane.fine)
            section.facts.emplace_back("σ fine " + upper(plane.name), spread_text(*plane.fine));
    for (const PlaneSummary &plane : file.planes) {
        const std::string keyframes = keyframes_text(file, plane);
        if (!keyframes.empty())
            section.facts.emplace_back("σ keyframes " + upper(plane.name), keyframes);
    }
    // Each profile gets a brightness chart, but the per-pixel fact only if it has that value and a
    // correlation entry only if it has lags. The entries of section.correlation therefore carry
    // the plane's name and can't be matched to the charts by index.
    for (const PlaneProfile &profile : file.profile) {
        if (profile.sigma_pixel)
            section.facts.emplace_back("σ per pixel " + upper(profile.name),
                                       format_number(profile.sigma_pixel, kSigmaDigits) + " (" +
                                           pixel_source_text(profile) + "grain " +
                                           format_number(profile.grain_size, 2) + " px)");
        section.by_brightness.push_back(by_brightness(profile));
        std::vector<std::pair<std::string, std::string>> lags;
        for (const ProfileLag &lag : profile.correlation)
            lags.emplace_back(std::to_string(lag.dx) + "," + std::to_string(lag.dy),
                              format_number(lag.rho, kRhoDigits));
        if (!lags.empty()) section.correlation.emplace_back(upper(profile.name), std::move(lags));
    }
    section.over_time = over_time(file);
    return section;
}

// Turns the file summaries into everything the page shows. The folder chart and table are built
// from all files at once; the loop then sends each file either to the failures, with its reason,
// or to a detailed section. Both lists keep the input order.
Page make_page(const std::vector<FileSummary> &files, const std::string &source,
               const std::string &measured_at, const std::string &made_at) {
    Page page;
    page.title = "Noise report: " + source;
    page.source = source;
    page.measured_at = measured_at;
    page.made_at = made_at;
    page.files = static_cast<int>(files.size());
    page.folder = folder_chart(files);
    page.table = make_table(files);
    std::vector<std::string> versions, settings;
    for (const FileSummary &file : files) {
        if (file.failed()) {
            page.failed++;
            page.failures.emplace_back(file.file, error_text(file));
        } else {
            page.sections.push_back(make_section(file));
        }
        // Failed files count here too when they recorded a version or settings. Empty ones are
        // skipped, so the tallies can add up to fewer than the number of files.
        if (!file.version.empty()) versions.push_back(file.version);
        if (!file.settings.empty()) settings.push_back(settings_text(file));
    }
    page.provenance = {tally(versions), tally(settings)};
    return page;
}

} // namespace vz::report
