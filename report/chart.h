/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The one chart model of the program's pictures and the report's charts:
 * series of points on two axes, and the rule that places an axis's ticks.
 * Two back-ends draw it: cairo for the program's PNG and SVG files
 * (tools/cli/canvas.h), SVG inside the report's page (html.cpp). Bars and
 * marks are the program's histogram's; dashed lines, spreads along x, grouped
 * bars from zero, lags as categories, notes and a legend inside the plot
 * area the profile picture's (several charts on one canvas); the report has
 * none of these.
 */
#ifndef VZ_REPORT_CHART_H
#define VZ_REPORT_CHART_H

#include <optional>
#include <string>
#include <vector>

namespace vz::report {

struct ChartPoint {
    ChartPoint() = default;
    ChartPoint(double x_, std::optional<double> y_, bool marked_,
               std::optional<double> lo_ = std::nullopt, std::optional<double> hi_ = std::nullopt)
        : x(x_), y(y_), marked(marked_), lo(lo_), hi(hi_) {}
    double x = 0;
    std::optional<double> y;
    bool marked = false;           /* drawn emphasised: a settled record */
    std::optional<double> lo, hi;  /* a spread drawn as a bar: p5 to p95 */
};

struct ChartSeries {
    std::string name; /* plane, "fit", "bands" or "failed" */
    std::vector<ChartPoint> points;
    bool dots = false;     /* drawn as separate points, not a line */
    bool spread = false;   /* dots with their bars from lo to hi */
    bool failed = false;   /* marks along the floor where a file failed */
    bool bars = false;     /* a bar from zero at each point, as wide as the spacing */
    bool spread_x = false; /* dots with their bars from lo to hi along x: a band's range */
    bool dashed = false;   /* a thin dashed line: a level to compare with */
    bool bold = false;     /* a heavier line: a fit drawn over dots */
    int plane = -1;        /* coloured as this plane (0 y, 1 u, 2 v); -1: by its place */
    std::string legend{};  /* its row in a legend inside the plot area */
    /* Open circles at the dots of the spread before it: a second reading of
     * each file, drawn solid where it stands (marked), faint where not. */
    bool rings = false;
};

/* A vertical line across the chart at x, labelled. */
struct ChartMark {
    double x = 0;
    std::string label;
};

/* A stretch of x a reader can point at: a file of the folder chart. */
struct ChartHit {
    double x = 0;
    std::string title;          /* what the tooltip says */
    std::optional<size_t> row;  /* the table row it links to, if it has a section */
};

/* A tick of an axis: where it is and what it says. */
struct Tick {
    double value;
    std::string label;
};

/* A line of text at the plot area's top right, in a plane's colour. */
struct ChartNote {
    std::string text;
    int plane = -1;
};

struct Chart {
    std::string title, x_label, y_label;
    double x_min = 0, x_max = 1, y_min = 0, y_max = 1;
    std::vector<ChartSeries> series;
    bool wide = false; /* the width of the page, not of a column of charts */
    std::vector<ChartHit> hits;
    std::vector<ChartMark> marks;
    /* Bars: the part of the points' spacing that a point's bars take, side
     * by side when several series have bars. */
    double bar_width = 1.0;
    /* Labels under x in place of its ticks: categories, such as lags. */
    std::vector<Tick> x_categories;
    /* A boxed legend at the plot area's top left, of the series with a
     * legend text and this note under them, in place of the key right of
     * the plot area. */
    bool legend_inside = false;
    std::string note;
    std::vector<ChartNote> notes;
};

/* The smallest 1, 2 or 5 times a power of ten at or above value (1 for
 * none above 0): axis ends and steps a reader takes in at once. */
double round_up(double value);

/* An axis's ticks from lo to hi: every multiple of the round step (1, 2 or
 * 5 times a power of ten) nearest to (hi - lo) / wanted, each with its
 * label in as many decimals as the step needs. */
std::vector<Tick> axis_ticks(double lo, double hi, int wanted);

} // namespace vz::report

#endif
