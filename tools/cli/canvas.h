/* SPDX-License-Identifier: BSD-2-Clause */
/* What the program's pictures share: a cairo canvas that writes its file
 * through OutputFile, text placement and plot axes (their ticks by the
 * chart model's rule, report/chart.h). */
#ifndef VZ_CLI_CANVAS_H
#define VZ_CLI_CANVAS_H

#include "chart.h"
#include "output.h"

#include <cairo.h>

#include <string>
#include <vector>

namespace vz::cli {

inline constexpr double kFontSize = 13.0;
inline constexpr double kHalfPi = 1.57079632679489661923;

struct Rgb {
    double r, g, b;
};
/* One colour per plane: y, u, v. */
inline constexpr Rgb kPlaneColours[] = {{0.10, 0.25, 0.70}, {0.10, 0.55, 0.20}, {0.75, 0.15, 0.10}};

/* s ends in suffix, whatever the case of its letters. */
bool ends_with_nocase(const std::string &s, const char *suffix);

/* A white surface and its context, PNG or SVG by the file name, written
 * under a temporary name and put in place by save(). */
class Canvas {
public:
    Canvas(const std::string &path, int width, int height);
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    cairo_t *cr() const { return cr_; }
    /* Writes the picture and renames it into place; throws RuntimeFailure. */
    void save();

private:
    [[noreturn]] void fail(cairo_status_t status) const;

    std::string path_;
    OutputFile file_;
    bool svg_ = false;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *cr_ = nullptr;
};

enum class Align { left, centre, right };

/* Draws s with its baseline at y, aligned at x, turned by angle. */
void text(cairo_t *cr, double x, double y, const std::string &s, Align align, double angle = 0.0);

/* The rectangle of a plot area, in device units. */
struct Box {
    double left, top, right, bottom;
};

/* The plot area of a chart filling a canvas of this size, inside the
 * margins the axes' labels need. */
Box chart_box(int width, int height);

/* Axes from (x0, y0) to (x1, y1) over a plot area. */
struct Axes {
    double x0, x1, y0, y1;
    Box box;

    Axes(double ax0, double ax1, double ay0, double ay1, const Box &area);
    double px(double x) const { return box.left + (x - x0) / (x1 - x0) * (box.right - box.left); }
    double py(double y) const { return box.bottom - (y - y0) / (y1 - y0) * (box.bottom - box.top); }

    /* The frame, the labels and the ticks; categories, when there are
     * any, label x in place of its ticks. */
    void draw(cairo_t *cr, const std::string &title, const std::string &x_label,
              const std::string &y_label,
              const std::vector<vz::report::Tick> &categories = {}) const;
};

/* The chart model drawn on a canvas: its axes over area, a grey line at
 * zero where y goes below it, each series in its plane's colour (a line
 * broken where a point has no value, dashed, dots with their spread, bars
 * from zero side by side), marks, notes at the top right and a legend: of
 * the line series right of the plot area, or boxed inside it. Several
 * charts share a canvas, each over its own area. */
void draw_chart(cairo_t *cr, const vz::report::Chart &chart, const Box &area);

/* The height from the plot area's top that draw_chart's legend inside it
 * takes with rows rows (the note's included), and a row more to spare: the
 * room a chart leaves above its data for it. */
double inside_legend_room(size_t rows);

} // namespace vz::cli

#endif
