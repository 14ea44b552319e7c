// SPDX-License-Identifier: BSD-2-Clause
#include "charts.h"

#include "canvas.h"
#include "errors.h"
#include "output.h"
#include "qmath.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vz::cli {
namespace {

// Turns measurements into pictures. sigma_chart and histogram_chart only build chart models and
// work out their axis ranges, and the plot functions draw such a model on a Canvas and save it.
// write_debug_view uses no chart: it blends the block marks into the frame's pixels in a cairo
// image and writes that as a PNG. Each picture takes its final name as the last step, after it has
// been written without error.
constexpr int kChartWidth = 800;
constexpr int kChartHeight = 450;
constexpr double kHeadroom = 1.1;
/* The sigma chart's legend stands right of its plot area, in a column of
 * this width, so that it covers no curve. */
constexpr double kLegendColumn = 60.0;
/* Strength of the mark colour over the frame in the debug view. */
constexpr double kMarkOpacity = 0.65;

} // namespace

bool chart_name_ok(const std::string &path, bool svg_too) {
    return ends_with_nocase(path, ".png") || (svg_too && ends_with_nocase(path, ".svg"));
}

vz::report::Chart sigma_chart(const std::vector<PlaneSeries> &series) {
    // One sample without a pts moves all series to frame numbers, since they share one x axis and
    // cannot mix units.
    bool by_time = true;
    for (const PlaneSeries &s : series)
        for (const Sample &p : s.samples) by_time = by_time && p.has_pts;
    vz::report::Chart chart;
    chart.title = "Temporal noise";
    chart.x_label = by_time ? "time (s)" : "frame";
    chart.y_label = "sigma (pixel levels)";
    // The x range starts from the first estimate instead of 0, so a run measured from 100 s does
    // not get an axis with an empty left part.
    bool first = true;
    double y_max = 0.0;
    for (const PlaneSeries &s : series) {
        vz::report::ChartSeries line;
        line.name = s.name;
        for (const Sample &p : s.samples) {
            const double x = by_time ? p.pts : static_cast<double>(p.frame);
            /* Fresh estimators start a line of their own. */
            if (p.restart && !line.points.empty()) line.points.push_back({x, std::nullopt, false});
            // A point without a value lifts the pen in draw_line. A restart at frame 50 adds an
            // empty point at 50 and then the sample, so no line joins 49 to 50.
            line.points.push_back(
                {x, p.has_estimate ? std::optional<double>(p.sigma) : std::nullopt, p.settled});
            // Samples without an estimate break the line but do not stretch the axes.
            if (!p.has_estimate) continue;
            chart.x_min = first ? x : std::min(chart.x_min, x);
            chart.x_max = first ? x : std::max(chart.x_max, x);
            y_max = std::max(y_max, p.sigma);
            first = false;
        }
        chart.series.push_back(std::move(line));
    }
    // With no estimate at all the range is empty, and Axes widens it to 0 to 1.
    if (first) chart.x_min = chart.x_max = 0.0;
    chart.y_min = 0.0;
    // A largest sigma of 2.0 gives an axis up to 2.2, and the fallback of 1 serves when there is
    // nothing above zero.
    chart.y_max = y_max > 0.0 ? y_max * kHeadroom : 1.0;
    return chart;
}

void plot_sigma(const std::string &path, const std::vector<PlaneSeries> &series) {
    Canvas canvas(path, kChartWidth, kChartHeight);
    Box area = chart_box(kChartWidth, kChartHeight);
    // The area then ends at 715 instead of 775. draw_chart puts the names 38 right of it, at 753,
    // which leaves 47 units for them.
    area.right -= kLegendColumn;
    draw_chart(canvas.cr(), sigma_chart(series), area);
    canvas.save();
}

vz::report::Chart histogram_chart(const std::vector<uint16_t> &histogram, double peak,
                                  const std::string &caption) {
    vz::report::Chart chart;
    chart.title = "Smoothed histogram" + (caption.empty() ? "" : ", " + caption);
    chart.x_label = "bin (logarithm of the block noise level)";
    chart.y_label = "samples (smoothed)";
    vz::report::ChartSeries bars;
    bars.name = "samples";
    bars.bars = true;
    double top = 0.0;
    for (size_t b = 0; b < histogram.size(); b++) {
        // Empty bins get a point as well, of value 0, so the spacing draw_bars derives from
        // neighbours stays 1.
        bars.points.push_back({static_cast<double>(b), static_cast<double>(histogram[b]), true});
        top = std::max(top, static_cast<double>(histogram[b]));
    }
    chart.series.push_back(std::move(bars));
    // Bars are centred on their bin number, so half a bin is added at each end to keep the outer
    // bars inside: 4 bins give -0.5 to 3.5.
    chart.x_min = -0.5;
    chart.x_max = static_cast<double>(histogram.size()) - 0.5;
    chart.y_min = 0.0;
    chart.y_max = top > 0.0 ? top * kHeadroom : 1.0;
    // A peak of 0 or less gets no mark.
    if (peak > 0.0) {
        char label[48];
        std::snprintf(label, sizeof(label), "peak %.2f", peak);
        chart.marks.push_back({peak, label});
    }
    return chart;
}

void plot_histogram(const std::string &path, const std::vector<uint16_t> &histogram, double peak,
                    const std::string &caption) {
    Canvas canvas(path, kChartWidth, kChartHeight);
    draw_chart(canvas.cr(), histogram_chart(histogram, peak, caption),
               chart_box(kChartWidth, kChartHeight));
    canvas.save();
}

void write_debug_view(const std::string &path, const vz::PlaneView &frame, const ic_image_t *marks,
                      int block_width, int block_height) {
    int32_t marks_stride = 0;
    const uint8_t *mark_pixels = ic_image_read_pixels_c(marks, 0, &marks_stride);
    // Tested before the surface is made, so there is nothing to release when it throws.
    if (!mark_pixels) throw RuntimeFailure(path + ": the debug image has no pixels");
    const int columns = ic_image_get_width(marks);
    const int rows = ic_image_get_height(marks);
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, frame.width, frame.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // cairo returns a surface object even on failure, and it is released before the throw.
        cairo_surface_destroy(surface);
        throw RuntimeFailure(path + ": cannot create a " + std::to_string(frame.width) + "x" +
                             std::to_string(frame.height) + " image");
    }
    // cairo requires a flush before its pixels are touched directly and mark_dirty after, or it
    // may work from stale contents.
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < frame.height; y++) {
        auto *row = reinterpret_cast<uint32_t *>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const uint8_t *src = frame.data + static_cast<std::ptrdiff_t>(y) * frame.stride;
        const int by = y / block_height;
        for (int x = 0; x < frame.width; x++) {
            const int bx = x / block_width;
            double mark = 0.0;
            // Frame edges beyond the last block have no mark, so they stay plain grey and nothing
            // is read outside the marks image.
            if (bx < columns && by < rows)
                mark = mark_pixels[static_cast<std::ptrdiff_t>(by) * marks_stride + bx] /
                       static_cast<double>(QM_FULL_SCALE);
            const double a = kMarkOpacity * mark;
            const double g = src[x];
            // Red is blended towards full scale, green and blue towards 0. Under a full mark a is
            // 0.65, so a grey of 100 leaves 35 in green and blue, and red gets 35 plus 0.65 of
            // QM_FULL_SCALE.
            const auto r = static_cast<uint32_t>(std::lround(g * (1.0 - a) + QM_FULL_SCALE * a));
            const auto gb = static_cast<uint32_t>(std::lround(g * (1.0 - a)));
            row[x] = (r << 16) | (gb << 8) | gb;
        }
    }
    cairo_surface_mark_dirty(surface);
    OutputFile file(path);
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.path().c_str());
    // Released before the status is tested, so the throw below does not leak it.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw RuntimeFailure(path + ": cannot write: " + cairo_status_to_string(status));
    file.commit();
}

} // namespace vz::cli
