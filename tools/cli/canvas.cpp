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

// Draws chart models with cairo on a white canvas, as PNG or SVG. Axes maps data values linearly
// to device units in px and py, and every series, mark and bar goes through these two. draw_chart
// paints in layers, frame and ticks first, then the zero line, the series, marks, the inside
// legend and notes, so what comes later covers what came before. The helpers share the context's
// colour, line width and dash, and those that change the dash put it back for the next. save()
// must come last, as it writes the picture and puts the file in place.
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
    // Sizes are unsigned, so for a name shorter than the suffix the subtraction below would wrap
    // and substr would throw.
    if (s.size() < t.size()) return false;
    std::string tail = s.substr(s.size() - t.size());
    // Only the name's tail is lowered, so suffix must be given in lower case: "a.SVG" matches
    // ".svg". The unsigned char parameter matters, as tolower is undefined for negative values.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == t;
}

Canvas::Canvas(const std::string &path, int width, int height) : path_(path), file_(path) {
    // The ending is read from the name asked for, not from the temporary one that is drawn to.
    svg_ = ends_with_nocase(path, ".svg");
    // An SVG surface is bound to its file from here on, while an image surface stays in memory
    // until save() writes it as a PNG.
    surface_ = svg_ ? cairo_svg_surface_create(file_.path().c_str(), width, height)
                    : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cr_ = cairo_create(surface_);
    // A context made on a surface in error carries that error, so one check covers both calls.
    if (const cairo_status_t status = cairo_status(cr_); status != CAIRO_STATUS_SUCCESS) {
        // The destructor does not run when a constructor throws, so both are released before
        // fail() does.
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
        fail(status);
    }
    // A new RGB24 image is black and a new SVG is empty, so the background has to be painted.
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, kFontSize);
}

// file_ is destroyed after this body, so an SVG surface that was never saved closes its file
// before file_ goes.
Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void Canvas::save() {
    cairo_status_t status;
    if (svg_) {
        // Finishing makes cairo write out the rest of the SVG, so a write error shows only in the
        // status read after it. Nothing can be drawn on the canvas afterwards.
        cairo_surface_finish(surface_);
        status = cairo_surface_status(surface_);
    } else {
        status = cairo_surface_write_to_png(surface_, file_.path().c_str());
    }
    // fail() throws, so a picture with an error never gets as far as commit().
    if (status != CAIRO_STATUS_SUCCESS) fail(status);
    file_.commit();
}

void Canvas::fail(cairo_status_t status) const {
    throw RuntimeFailure(path_ + ": cannot draw: " + cairo_status_to_string(status));
}

void text(cairo_t *cr, double x, double y, const std::string &s, Align align, double angle) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    // x_bearing is the gap from the text's origin to its ink, taken out so that the ink itself is
    // aligned. With width 40 and bearing 2, centre gives -22 (ink from -20 to 20) and right gives
    // -42 (ink from -40 to 0).
    const double dx = align == Align::left     ? 0.0
                      : align == Align::centre ? -e.width / 2.0 - e.x_bearing
                                               : -e.width - e.x_bearing;
    cairo_save(cr);
    // Moving first and turning second makes (x, y) the pivot, and dx then runs along the turned
    // baseline. The restore below keeps the transform from reaching later drawing.
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, dx, 0.0);
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
}

// The margins are fixed, so an 800 by 450 canvas gives an area from (75, 40) to (775, 395), and a
// canvas must be larger than 100 by 95 to leave any.
Box chart_box(int width, int height) {
    return {kMarginLeft, kMarginTop, width - kMarginRight, height - kMarginBottom};
}

// An empty or reversed range is widened to 1, so px and py never divide by zero: 0 to 0 becomes 0
// to 1. Code that needs the range must read it from here, not from the chart.
Axes::Axes(double ax0, double ax1, double ay0, double ay1, const Box &area)
    : x0(ax0), x1(ax1 > ax0 ? ax1 : ax0 + 1.0), y0(ay0), y1(ay1 > ay0 ? ay1 : ay0 + 1.0),
      box(area) {}

void Axes::draw(cairo_t *cr, const std::string &title, const std::string &x_label,
                const std::string &y_label, const std::vector<vz::report::Tick> &categories) const {
    const Box &b = box;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, b.left, b.top, b.right - b.left, b.bottom - b.top);
    cairo_stroke(cr);
    const double x_labels = b.bottom + kTickLength + kFontSize + 2.0;
    for (const vz::report::Tick &t : categories)
        text(cr, px(t.value), x_labels, t.label, Align::centre);
    for (const vz::report::Tick &t : vz::report::axis_ticks(x0, x1, kWantedTicks)) {
        // Categories have already labelled the axis, so the loop ends before its first tick.
        if (!categories.empty()) break;
        cairo_move_to(cr, px(t.value), b.bottom);
        cairo_line_to(cr, px(t.value), b.bottom + kTickLength);
        cairo_stroke(cr);
        text(cr, px(t.value), x_labels, t.label, Align::centre);
    }
    for (const vz::report::Tick &t : vz::report::axis_ticks(y0, y1, kWantedTicks)) {
        cairo_move_to(cr, b.left - kTickLength, py(t.value));
        cairo_line_to(cr, b.left, py(t.value));
        cairo_stroke(cr);
        // The label ends 8 units left of the frame, and its baseline is lowered by a third of the
        // font size to centre the digits on the tick.
        text(cr, b.left - kTickLength - 3.0, py(t.value) + kFontSize / 3.0, t.label,
             Align::right);
    }
    text(cr, (b.left + b.right) / 2.0, b.bottom + 2.0 * kFontSize + 16.0, x_label, Align::centre);
    // A negative angle turns counter-clockwise, so the label reads upwards and its centring works
    // along y.
    text(cr, b.left - kYLabelGap, (b.top + b.bottom) / 2.0, y_label, Align::centre, -kHalfPi);
    text(cr, (b.left + b.right) / 2.0, b.top - 14.0, title, Align::centre);
}

namespace {

using vz::report::Chart;
using vz::report::ChartPoint;
using vz::report::ChartSeries;

constexpr double kLineWidth = 1.5;
constexpr double kThinLine = 1.0;
constexpr double kBoldLine = 2.0;
constexpr double kDash[] = {5.0, 4.0};
constexpr double kDotRadius = 4.0;
constexpr double kSpreadWidth = 3.0;
constexpr double kSpreadAlpha = 0.45;
/* The legend right of the plot area, or inside it: a row per series. */
constexpr double kLegendRow = 18.0;
constexpr double kLegendInset = 10.0;
constexpr Rgb kMarkColour = {0.80, 0.10, 0.10};
constexpr Rgb kZeroColour = {0.6, 0.6, 0.6};
constexpr Rgb kNoteColour = {0.35, 0.35, 0.35};

void set_colour(cairo_t *cr, const Rgb &c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

const Rgb &plane_colour(int plane, size_t place) {
    // A plane below zero means the colour follows the place in the list. Both wrap at 3, the
    // length of kPlaneColours, so plane 4 takes the second colour.
    return kPlaneColours[plane >= 0 ? static_cast<size_t>(plane) % 3 : place % 3];
}

/* The value 0 held within the y axis: where bars start. */
double zero_y(const Axes &axes) {
    // On an axis from 2 to 8 bars start at 2, the bottom edge. clamp needs y0 <= y1, which the
    // Axes constructor ensures.
    return axes.py(std::clamp(0.0, axes.y0, axes.y1));
}

void draw_line(cairo_t *cr, const Axes &axes, const ChartSeries &series) {
    if (series.bold) cairo_set_line_width(cr, kBoldLine);
    if (series.dashed) {
        // Set after the bold width, so a series both bold and dashed is drawn thin.
        cairo_set_line_width(cr, kThinLine);
        cairo_set_dash(cr, kDash, 2, 0.0);
    }
    // False means the next value starts a new piece: values at 1 and 2, none at 3, values at 4 and
    // 5 give two separate lines.
    bool pen = false;
    for (const ChartPoint &p : series.points) {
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
    // Dash and width go back to normal here, so the legend key draw_chart strokes next is solid.
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_set_line_width(cr, kLineWidth);
}

/* Each point with a value as a dot over its spread (lo to hi, along x or
 * y), the spread paler. */
void draw_dots(cairo_t *cr, const Axes &axes, const ChartSeries &series, const Rgb &c) {
    for (const ChartPoint &p : series.points) {
        if (!p.y) continue;
        const double x = axes.px(p.x), y = axes.py(*p.y);
        if ((series.spread || series.spread_x) && p.lo && p.hi) {
            set_colour(cr, c, kSpreadAlpha);
            cairo_set_line_width(cr, kSpreadWidth);
            // spread_x wins when both flags are set. Each end is pulled in by one unit, and as
            // device y grows downwards, lo moves up and hi moves down.
            if (series.spread_x) {
                cairo_move_to(cr, axes.px(*p.lo) + 1.0, y);
                cairo_line_to(cr, axes.px(*p.hi) - 1.0, y);
            } else {
                cairo_move_to(cr, x, axes.py(*p.lo) - 1.0);
                cairo_line_to(cr, x, axes.py(*p.hi) + 1.0);
            }
            cairo_stroke(cr);
            cairo_set_line_width(cr, kLineWidth);
        }
        // The spread left the colour translucent, so it is set again to give an opaque dot on top.
        set_colour(cr, c);
        cairo_arc(cr, x, y, kDotRadius, 0.0, 4.0 * kHalfPi);
        cairo_fill(cr);
    }
}

/* Bars from zero: the `group`-th of `groups` series side by side within
 * the part of the spacing the chart gives them. */
void draw_bars(cairo_t *cr, const Axes &axes, const ChartSeries &series, double width, size_t group,
               size_t groups) {
    const double zero = zero_y(axes);
    for (size_t i = 0; i < series.points.size(); i++) {
        const ChartPoint &p = series.points[i];
        if (!p.y) continue;
        // The spacing comes from the next point, for the last point from the one before, and is 1
        // for a lone point. Points must be in ascending x.
        const double spacing = i + 1 < series.points.size() ? series.points[i + 1].x - p.x
                               : i > 0                      ? p.x - series.points[i - 1].x
                                                            : 1.0;
        // With spacing 1, width 0.8 and two groups, a bar is 0.4 wide: for a point at 3, group 0
        // covers 2.6 to 3.0 and group 1 covers 3.0 to 3.4. groups must not be 0.
        const double bar = spacing * width / static_cast<double>(groups);
        const double from = p.x - spacing * width / 2 + bar * static_cast<double>(group);
        const double x0 = axes.px(from), x1 = axes.px(from + bar);
        const double y = axes.py(*p.y);
        /* A value off zero keeps a bar of a pixel at least. */
        const double height = *p.y == 0.0 ? 0.0 : std::max(std::fabs(zero - y), 1.0);
        // The smaller device y is the upper edge, so bars below zero hang from the zero line. Half
        // a unit is left between neighbours.
        cairo_rectangle(cr, x0, std::min(y, zero), std::max(x1 - x0 - 0.5, 0.5), height);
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

// Used both for the box drawn and for the room reserved by inside_legend_room, so the two agree.
// Three rows take 62.
double inside_legend_height(size_t rows) {
    return static_cast<double>(rows) * kLegendRow + 8.0;
}

/* The boxed legend at the plot area's top left: a row per series with a
 * legend text, its key its line (and dot), and the note in grey. */
void draw_inside_legend(cairo_t *cr, const Chart &chart, const Box &box) {
    std::vector<std::pair<size_t, const ChartSeries *>> rows;
    double width = 0.0;
    for (size_t i = 0; i < chart.series.size(); i++) {
        if (chart.series[i].legend.empty()) continue;
        // The place in chart.series is kept with the row, so its colour matches the drawn series
        // even when earlier ones have no legend text.
        rows.emplace_back(i, &chart.series[i]);
        cairo_text_extents_t e;
        cairo_text_extents(cr, chart.series[i].legend.c_str(), &e);
        width = std::max(width, e.x_advance);
    }
    if (!chart.note.empty()) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, chart.note.c_str(), &e);
        // The note starts at 6 instead of 34, so it needs less added width: an advance of 130
        // counts as 100, and the box of 144 still holds it.
        width = std::max(width, e.x_advance - 30.0);
    }
    if (rows.empty() && chart.note.empty()) return;
    const double x = box.left + kLegendInset, y = box.top + kLegendInset;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_rectangle(cr, x, y, width + 44.0,
                    inside_legend_height(rows.size() + (chart.note.empty() ? 0 : 1)));
    // The path is kept so that the stroke below outlines the same rectangle.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
    cairo_set_line_width(cr, kThinLine);
    cairo_stroke(cr);
    for (size_t r = 0; r < rows.size(); r++) {
        const auto &[place, series] = rows[r];
        const double ly = y + kLegendRow * static_cast<double>(r + 1);
        set_colour(cr, plane_colour(series->plane, place));
        cairo_set_line_width(cr, 2.0);
        cairo_move_to(cr, x + 6.0, ly - 4.0);
        cairo_line_to(cr, x + 26.0, ly - 4.0);
        cairo_stroke(cr);
        if (series->dots) {
            cairo_arc(cr, x + 16.0, ly - 4.0, kDotRadius, 0.0, 4.0 * kHalfPi);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, x + 34.0, ly, series->legend, Align::left);
    }
    if (!chart.note.empty()) {
        set_colour(cr, kNoteColour);
        text(cr, x + 6.0, y + kLegendRow * static_cast<double>(rows.size() + 1), chart.note,
             Align::left);
    }
}

} // namespace

// Three rows give 62 + 10 + 18 = 90.
double inside_legend_room(size_t rows) {
    return inside_legend_height(rows) + kLegendInset + kLegendRow;
}

void draw_chart(cairo_t *cr, const Chart &chart, const Box &area) {
    const Axes axes(chart.x_min, chart.x_max, chart.y_min, chart.y_max, area);
    axes.draw(cr, chart.title, chart.x_label, chart.y_label, chart.x_categories);
    if (axes.y0 < 0.0) {
        set_colour(cr, kZeroColour);
        cairo_set_line_width(cr, kThinLine);
        cairo_move_to(cr, axes.box.left, axes.py(0.0));
        cairo_line_to(cr, axes.box.right, axes.py(0.0));
        cairo_stroke(cr);
    }
    // Counted before drawing, since the width of each bar depends on how many series share the
    // spacing.
    size_t bar_series = 0;
    for (const ChartSeries &series : chart.series) bar_series += series.bars;
    cairo_set_line_width(cr, kLineWidth);
    // Counts line series only, so their keys stay packed when bars or dots lie between them.
    int lines = 0;
    size_t bars = 0;
    for (size_t i = 0; i < chart.series.size(); i++) {
        const ChartSeries &series = chart.series[i];
        const Rgb &c = plane_colour(series.plane, i);
        set_colour(cr, c);
        // Bars are tested before dots, so a series with both flags is drawn as bars. Neither kind
        // gets a key beside the plot area.
        if (series.bars) {
            draw_bars(cr, axes, series, chart.bar_width, bars++, bar_series);
            continue;
        }
        if (series.dots) {
            draw_dots(cr, axes, series, c);
            continue;
        }
        draw_line(cr, axes, series);
        if (chart.legend_inside) continue;
        /* Its key, right of the plot area at its top. */
        const double ly = axes.box.top + kLegendRow * ++lines;
        cairo_move_to(cr, axes.box.right + 10.0, ly - 4.0);
        cairo_line_to(cr, axes.box.right + 32.0, ly - 4.0);
        cairo_stroke(cr);
        text(cr, axes.box.right + 38.0, ly, series.name, Align::left);
    }
    for (const vz::report::ChartMark &mark : chart.marks) draw_mark(cr, axes, mark);
    if (chart.legend_inside) draw_inside_legend(cr, chart, axes.box);
    for (size_t i = 0; i < chart.notes.size(); i++) {
        set_colour(cr, plane_colour(chart.notes[i].plane, i));
        text(cr, axes.box.right - 8.0, axes.box.top + kLegendRow * static_cast<double>(i + 1),
             chart.notes[i].text, Align::right);
    }
}

} // namespace vz::cli
