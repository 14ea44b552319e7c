// SPDX-License-Identifier: BSD-2-Clause
#include "canvas.h"

#include "errors.h"

#include <cairo-svg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace vz::cli {
namespace {

constexpr double kMarginLeft = 75.0;
constexpr double kMarginRight = 25.0;
constexpr double kMarginTop = 40.0;
constexpr double kMarginBottom = 55.0;
constexpr double kTickLength = 5.0;
constexpr int kWantedTicks = 6;
/* The y axis label's distance left of the plot area. */
constexpr double kYLabelGap = 55.0;

} // namespace

bool ends_with_nocase(const std::string &s, const char *suffix) {
    const std::string t(suffix);
    if (s.size() < t.size()) return false;
    std::string tail = s.substr(s.size() - t.size());
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == t;
}

Canvas::Canvas(const std::string &path, int width, int height) : path_(path), file_(path) {
    svg_ = ends_with_nocase(path, ".svg");
    surface_ = svg_ ? cairo_svg_surface_create(file_.path().c_str(), width, height)
                    : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cr_ = cairo_create(surface_);
    if (const cairo_status_t status = cairo_status(cr_); status != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
        fail(status);
    }
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, kFontSize);
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void Canvas::save() {
    cairo_status_t status;
    if (svg_) {
        cairo_surface_finish(surface_);
        status = cairo_surface_status(surface_);
    } else {
        status = cairo_surface_write_to_png(surface_, file_.path().c_str());
    }
    if (status != CAIRO_STATUS_SUCCESS) fail(status);
    file_.commit();
}

void Canvas::fail(cairo_status_t status) const {
    throw RuntimeFailure(path_ + ": cannot draw: " + cairo_status_to_string(status));
}

void text(cairo_t *cr, double x, double y, const std::string &s, Align align, double angle) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    const double dx = align == Align::left     ? 0.0
                      : align == Align::centre ? -e.width / 2.0 - e.x_bearing
                                               : -e.width - e.x_bearing;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, dx, 0.0);
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
}

Box chart_box(int width, int height) {
    return {kMarginLeft, kMarginTop, width - kMarginRight, height - kMarginBottom};
}

Axes::Axes(double ax0, double ax1, double ay0, double ay1, const Box &area)
    : x0(ax0), x1(ax1 > ax0 ? ax1 : ax0 + 1.0), y0(ay0), y1(ay1 > ay0 ? ay1 : ay0 + 1.0),
      box(area) {}

void Axes::draw(cairo_t *cr, const std::string &title, const std::string &x_label,
                const std::string &y_label, bool x_ticks) const {
    const Box &b = box;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, b.left, b.top, b.right - b.left, b.bottom - b.top);
    cairo_stroke(cr);
    for (const vz::report::Tick &t : vz::report::axis_ticks(x0, x1, kWantedTicks)) {
        if (!x_ticks) break;
        cairo_move_to(cr, px(t.value), b.bottom);
        cairo_line_to(cr, px(t.value), b.bottom + kTickLength);
        cairo_stroke(cr);
        text(cr, px(t.value), b.bottom + kTickLength + kFontSize + 2.0, t.label, Align::centre);
    }
    for (const vz::report::Tick &t : vz::report::axis_ticks(y0, y1, kWantedTicks)) {
        cairo_move_to(cr, b.left - kTickLength, py(t.value));
        cairo_line_to(cr, b.left, py(t.value));
        cairo_stroke(cr);
        text(cr, b.left - kTickLength - 3.0, py(t.value) + kFontSize / 3.0, t.label,
             Align::right);
    }
    text(cr, (b.left + b.right) / 2.0, b.bottom + 2.0 * kFontSize + 16.0, x_label, Align::centre);
    text(cr, b.left - kYLabelGap, (b.top + b.bottom) / 2.0, y_label, Align::centre, -kHalfPi);
    text(cr, (b.left + b.right) / 2.0, b.top - 14.0, title, Align::centre);
}

namespace {

constexpr double kLineWidth = 1.5;
/* The legend right of the plot area: a row per line series. */
constexpr double kLegendRow = 18.0;
constexpr Rgb kMarkColour = {0.80, 0.10, 0.10};

void set_colour(cairo_t *cr, const Rgb &c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

void draw_line(cairo_t *cr, const Axes &axes, const vz::report::ChartSeries &series) {
    bool pen = false;
    for (const vz::report::ChartPoint &p : series.points) {
        if (!p.y) {
            pen = false;
            continue;
        }
        if (pen)
            cairo_line_to(cr, axes.px(p.x), axes.py(*p.y));
        else
            cairo_move_to(cr, axes.px(p.x), axes.py(*p.y));
        pen = true;
    }
    cairo_stroke(cr);
}

void draw_bars(cairo_t *cr, const Axes &axes, const vz::report::ChartSeries &series) {
    for (size_t i = 0; i < series.points.size(); i++) {
        const vz::report::ChartPoint &p = series.points[i];
        if (!p.y) continue;
        const double half = i + 1 < series.points.size() ? (series.points[i + 1].x - p.x) / 2
                            : i > 0                      ? (p.x - series.points[i - 1].x) / 2
                                                         : 0.5;
        const double x0 = axes.px(p.x - half), x1 = axes.px(p.x + half);
        const double y = axes.py(*p.y);
        cairo_rectangle(cr, x0, y, std::max(x1 - x0 - 0.5, 0.5), axes.box.bottom - y);
    }
    cairo_fill(cr);
}

void draw_mark(cairo_t *cr, const Axes &axes, const vz::report::ChartMark &mark) {
    set_colour(cr, kMarkColour);
    cairo_set_line_width(cr, kLineWidth);
    const double dash[] = {6.0, 4.0};
    cairo_set_dash(cr, dash, 2, 0.0);
    cairo_move_to(cr, axes.px(mark.x), axes.box.top);
    cairo_line_to(cr, axes.px(mark.x), axes.box.bottom);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    text(cr, axes.px(mark.x) + 6.0, axes.box.top + 16.0, mark.label, Align::left);
}

} // namespace

void draw_chart(cairo_t *cr, const vz::report::Chart &chart, const Box &area) {
    const Axes axes(chart.x_min, chart.x_max, chart.y_min, chart.y_max, area);
    axes.draw(cr, chart.title, chart.x_label, chart.y_label);
    cairo_set_line_width(cr, kLineWidth);
    int lines = 0;
    for (size_t i = 0; i < chart.series.size(); i++) {
        const vz::report::ChartSeries &series = chart.series[i];
        set_colour(cr, kPlaneColours[i % 3]);
        if (series.bars) {
            draw_bars(cr, axes, series);
            continue;
        }
        draw_line(cr, axes, series);
        /* Its key, right of the plot area at its top. */
        const double ly = axes.box.top + kLegendRow * ++lines;
        cairo_move_to(cr, axes.box.right + 10.0, ly - 4.0);
        cairo_line_to(cr, axes.box.right + 32.0, ly - 4.0);
        cairo_stroke(cr);
        text(cr, axes.box.right + 38.0, ly, series.name, Align::left);
    }
    for (const vz::report::ChartMark &mark : chart.marks) draw_mark(cr, axes, mark);
}

} // namespace vz::cli
