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

constexpr int kChartWidth = 800;
constexpr int kChartHeight = 450;
constexpr double kHeadroom = 1.1;
/* The sigma chart's legend stands right of its plot area, in a column of
 * this width, so that it covers no curve. */
constexpr double kLegendColumn = 60.0;
constexpr double kLegendRow = 18.0;
/* Strength of the mark colour over the frame in the debug view. */
constexpr double kMarkOpacity = 0.65;

constexpr Rgb kPeakColour = {0.80, 0.10, 0.10};

} // namespace

bool chart_name_ok(const std::string &path, bool svg_too) {
    return ends_with_nocase(path, ".png") || (svg_too && ends_with_nocase(path, ".svg"));
}

void plot_sigma(const std::string &path, const std::vector<PlaneSeries> &series) {
    bool by_time = true;
    double x_min = 0.0, x_max = 0.0, y_max = 0.0;
    bool first = true;
    for (const PlaneSeries &s : series)
        for (const Sample &p : s.samples) by_time = by_time && p.has_pts;
    for (const PlaneSeries &s : series)
        for (const Sample &p : s.samples) {
            if (!p.has_estimate) continue;
            const double x = by_time ? p.pts : static_cast<double>(p.frame);
            x_min = first ? x : std::min(x_min, x);
            x_max = first ? x : std::max(x_max, x);
            y_max = std::max(y_max, p.sigma);
            first = false;
        }

    Canvas canvas(path, kChartWidth, kChartHeight);
    cairo_t *cr = canvas.cr();
    Box area = chart_box(kChartWidth, kChartHeight);
    area.right -= kLegendColumn;
    const Axes axes(x_min, x_max, 0.0, y_max > 0.0 ? y_max * kHeadroom : 1.0, area);
    axes.draw(cr, "Temporal noise", by_time ? "time (s)" : "frame", "sigma (pixel levels)");

    cairo_set_line_width(cr, 1.5);
    for (size_t i = 0; i < series.size(); i++) {
        const Rgb c = kPlaneColours[i % 3];
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        bool joined = false; /* the previous sample is on the same line */
        for (const Sample &p : series[i].samples) {
            if (!p.has_estimate) {
                joined = false;
                continue;
            }
            const double x = axes.px(by_time ? p.pts : static_cast<double>(p.frame));
            const double y = axes.py(p.sigma);
            if (joined && !p.restart)
                cairo_line_to(cr, x, y);
            else
                cairo_move_to(cr, x, y);
            joined = true;
        }
        cairo_stroke(cr);
        /* Legend, right of the plot area at its top. */
        const double ly = axes.box.top + kLegendRow * static_cast<double>(i + 1);
        cairo_move_to(cr, axes.box.right + 10.0, ly - 4.0);
        cairo_line_to(cr, axes.box.right + 32.0, ly - 4.0);
        cairo_stroke(cr);
        text(cr, axes.box.right + 38.0, ly, series[i].name, Align::left);
    }
    canvas.save();
}

void plot_histogram(const std::string &path, const std::vector<uint16_t> &histogram, double peak,
                    const std::string &caption) {
    const double bins = static_cast<double>(histogram.size());
    double top = 0.0;
    for (uint16_t v : histogram) top = std::max(top, static_cast<double>(v));

    Canvas canvas(path, kChartWidth, kChartHeight);
    cairo_t *cr = canvas.cr();
    const Axes axes(-0.5, bins - 0.5, 0.0, top > 0.0 ? top * kHeadroom : 1.0,
                    chart_box(kChartWidth, kChartHeight));
    axes.draw(cr, "Smoothed histogram" + (caption.empty() ? "" : ", " + caption),
              "bin (logarithm of the block noise level)", "samples (smoothed)");

    const Rgb c = kPlaneColours[0];
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    for (size_t b = 0; b < histogram.size(); b++) {
        const double x0 = axes.px(static_cast<double>(b) - 0.5);
        const double x1 = axes.px(static_cast<double>(b) + 0.5);
        const double y = axes.py(histogram[b]);
        cairo_rectangle(cr, x0, y, std::max(x1 - x0 - 0.5, 0.5), axes.box.bottom - y);
    }
    cairo_fill(cr);

    if (peak > 0.0) {
        cairo_set_source_rgb(cr, kPeakColour.r, kPeakColour.g, kPeakColour.b);
        cairo_set_line_width(cr, 1.5);
        const double dash[] = {6.0, 4.0};
        cairo_set_dash(cr, dash, 2, 0.0);
        cairo_move_to(cr, axes.px(peak), axes.box.top);
        cairo_line_to(cr, axes.px(peak), axes.box.bottom);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        char label[48];
        std::snprintf(label, sizeof(label), "peak %.2f", peak);
        text(cr, axes.px(peak) + 6.0, axes.box.top + 16.0, label, Align::left);
    }
    canvas.save();
}

void write_debug_view(const std::string &path, const vz::PlaneView &frame, const ic_image_t *marks,
                      int block_width, int block_height) {
    int32_t marks_stride = 0;
    const uint8_t *mark_pixels = ic_image_read_pixels_c(marks, 0, &marks_stride);
    if (!mark_pixels) throw RuntimeFailure(path + ": the debug image has no pixels");
    const int columns = ic_image_get_width(marks);
    const int rows = ic_image_get_height(marks);
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, frame.width, frame.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw RuntimeFailure(path + ": cannot create a " + std::to_string(frame.width) + "x" +
                             std::to_string(frame.height) + " image");
    }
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
            if (bx < columns && by < rows)
                mark = mark_pixels[static_cast<std::ptrdiff_t>(by) * marks_stride + bx] /
                       static_cast<double>(QM_FULL_SCALE);
            const double a = kMarkOpacity * mark;
            const double g = src[x];
            const auto r = static_cast<uint32_t>(std::lround(g * (1.0 - a) + QM_FULL_SCALE * a));
            const auto gb = static_cast<uint32_t>(std::lround(g * (1.0 - a)));
            row[x] = (r << 16) | (gb << 8) | gb;
        }
    }
    cairo_surface_mark_dirty(surface);
    OutputFile file(path);
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.path().c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw RuntimeFailure(path + ": cannot write: " + cairo_status_to_string(status));
    file.commit();
}

} // namespace vz::cli
