// SPDX-License-Identifier: BSD-2-Clause
#include "html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vz::report {

namespace {

/* The chart's drawing box, in SVG units; it scales to its container. The
 * folder's chart spans the page, two and a half times as wide. */
constexpr double kWidth = 480, kWideWidth = 1200, kHeight = 200;
// Margins around the plot area: the left one holds the y labels, the bottom one the x labels and
// the axis title. A chart of normal width keeps 480 - 44 - 12 = 424 by 200 - 10 - 34 = 156 units
// for its data.
constexpr double kLeft = 44, kRight = 12, kTop = 10, kBottom = 34;
/* About this many steps between labels along x and along y. */
constexpr int kXTicks = 4;
// Handed to axis_ticks as the wanted number of steps; the count drawn can differ, because the step
// is rounded to 1, 2 or 5 times a power of ten.
constexpr int kYTicks = 5;

// The classes and ids here are those the functions below write and the script looks up, so a name
// has to change in all of these places together. The plane colours hang on s-Y, s-U and s-V, which
// are built from the series' names. The text goes into the page's style element as it stands.
constexpr const char *kStyle = R"css(
:root{--ink:#1d2330;--muted:#5b6475;--line:#d8dde6;--bg:#f6f7f9;--card:#fff;
--y:#2563eb;--u:#d97706;--v:#9333ea;--fit:#111827;--bad:#b91c1c;--accent:#0f766e}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:var(--ink);background:var(--bg)}
header,main{max-width:1600px;margin:0 auto;padding:0 16px}
header{padding-top:20px}
h1{font-size:1.5rem;margin:0 0 4px}
h2{font-size:1.15rem;margin:28px 0 10px}
h3{font-size:1rem;margin:0 0 8px;overflow-wrap:anywhere}
.sub{color:var(--muted);margin:0}
.sub b{color:var(--ink);overflow-wrap:anywhere}
.tools{display:flex;gap:12px;align-items:center;flex-wrap:wrap;margin-bottom:8px}
#filter{font:inherit;padding:6px 10px;border:1px solid var(--line);border-radius:6px;min-width:0;flex:1 1 220px;max-width:360px}
#shown{color:var(--muted);font-size:.9rem}
.scroll{overflow-x:auto;background:var(--card);border:1px solid var(--line);border-radius:8px;max-height:70vh}
table{border-collapse:collapse;width:100%;font-size:.75rem;font-variant-numeric:tabular-nums}
th,td{padding:5px 3px;text-align:right;white-space:nowrap;border-bottom:1px solid var(--line)}
th:first-child,td:first-child,th.text,td.text{text-align:left}
td:first-child{padding-left:6px}
th:last-child,td:last-child{padding-right:6px}
/* "with errors" on two lines rather than the table too wide. */
td.text{white-space:normal}
td:first-child{max-width:20ch;overflow:hidden;text-overflow:ellipsis}
thead{position:sticky;top:0;z-index:1}
thead th{background:#eef1f5;cursor:pointer;user-select:none;font-weight:600}
thead th.group{text-align:center;cursor:default;border-left:1px solid var(--line);border-right:1px solid var(--line)}
thead tr+tr th{font-weight:500;color:var(--muted);font-size:.92em}
thead th[rowspan]{white-space:normal;vertical-align:bottom}
thead th[data-col]:hover{background:#e2e7ee}
th[aria-sort=ascending]::after{content:" ▲";font-size:.7em}
th[aria-sort=descending]::after{content:" ▼";font-size:.7em}
tbody tr:hover{background:#f3f6fb}
tr.failed td{color:var(--bad)}
a{color:var(--accent)}
.failures li{overflow-wrap:anywhere}
.file{content-visibility:auto;contain-intrinsic-size:auto 560px;background:var(--card);border:1px solid var(--line);border-radius:8px;padding:14px 16px;margin:0 0 14px}
.file.failed{border-color:var(--bad)}
.facts{display:grid;grid-template-columns:repeat(auto-fill,minmax(230px,1fr));gap:2px 18px;margin:0 0 10px;font-size:.88rem}
.facts div{display:flex;gap:8px}
.facts dt{color:var(--muted);white-space:nowrap}
.facts dd{margin:0;overflow-wrap:anywhere}
.facts div.long{grid-column:1/-1}.facts div.two{grid-column:span 2}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,300px),1fr));gap:12px 20px}
figure{margin:0;min-width:0}
figcaption{font-size:.85rem;font-weight:600;margin-bottom:2px}
svg.chart{width:100%;height:auto;display:block}
.axis{fill:none;stroke:#9aa3b2;stroke-width:1}
.grid{fill:none;stroke:#e6e9ef;stroke-width:1}
.tx,.ty{font-size:13px;fill:var(--muted)}
.tx{text-anchor:middle}
.ty{text-anchor:end;dominant-baseline:middle}
.unsettled{fill:#eceff3}
.line{fill:none;stroke-width:1.6;stroke-linejoin:round}
.fit{fill:none;stroke:var(--fit);stroke-width:1.2;stroke-dasharray:5 3}
.s-Y{stroke:var(--y)}.s-U{stroke:var(--u)}.s-V{stroke:var(--v)}
.bar{fill:none;stroke-width:1.6;opacity:.45}
.failmark{fill:none;stroke:var(--bad);stroke-width:2}
.hits rect{fill:transparent}.hits rect:hover{fill:rgba(29,35,48,.06)}
.glance figure{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:10px 14px;overflow-x:auto}
/* On a phone the folder's chart keeps a readable size and scrolls. */
.wide-chart svg.chart{min-width:640px}

.dots{fill:none;stroke-width:7;stroke-linecap:round}
.ring{fill:none;stroke-width:1.6}.ring.faint{stroke-dasharray:2 2;opacity:.55}
.key.ring{width:10px;height:10px;border:1.6px solid var(--muted);border-radius:50%;background:none}
td.stands{font-weight:700}
.note{color:var(--muted);font-size:.8rem;margin:6px 2px 0}
.legend{font-size:.8rem;color:var(--muted);display:flex;gap:12px;flex-wrap:wrap;margin-top:2px}
.key{display:inline-block;width:14px;height:3px;vertical-align:middle;margin-right:4px;background:currentColor}
.key.shade{height:10px;background:#eceff3;border:1px solid #d5dae2}
.key.bar{width:3px;height:12px;opacity:.6;background:var(--muted)}
.key.cross{width:auto;height:auto;background:none;font-weight:700}
.k-bad{color:var(--bad)}
.key.dash{background:repeating-linear-gradient(90deg,var(--fit) 0 5px,transparent 5px 8px)}
.k-Y{color:var(--y)}.k-U{color:var(--u)}.k-V{color:var(--v)}
.wide{overflow-x:auto;margin-top:10px}
.corr{width:auto;font-size:.82rem}
.corr caption{text-align:left;font-weight:600;padding-bottom:4px}
.corr th{position:static;cursor:default;background:none}
.prov{font-size:.88rem}
.prov code{overflow-wrap:anywhere;white-space:normal}
footer{max-width:1600px;margin:24px auto;padding:0 16px;color:var(--muted);font-size:.8rem}
@media (max-width:600px){body{font-size:14px}th,td{padding:5px 7px}.file{padding:10px}}
@media print{
body{background:#fff;font-size:10pt}
.tools{display:none}
@page{margin:12mm}
.scroll{overflow:visible;max-height:none;border:none}
/* The whole table on the width of the paper (26 columns with three planes
 * and every reading): small type, headers wrapped. */
#table{font-size:5pt;table-layout:auto}
#table th,#table td{padding:1px}
#table th,#table td:first-child{white-space:normal}
#table td:first-child{max-width:none;min-width:12ch;overflow-wrap:anywhere}
thead{position:static}
th[aria-sort]::after{content:""}
.file{content-visibility:visible;break-inside:avoid;border-color:#999}
a{color:inherit;text-decoration:none}
header,main{max-width:none}
}
)css";

/* Sorting by a column (click again to reverse) and filtering by name;
 * rows keep their numbers in data-v so sorting never re-reads the text.
 * The files' names come before it, as `names` (a row's by its place in the
 * summary, a section's by its data-row). */
constexpr const char *kScript = R"js(
(function(){
var table=document.getElementById('table'),body=table.tBodies[0];
var heads=Array.prototype.slice.call(table.tHead.querySelectorAll('th[data-col]'));
var rows=Array.prototype.slice.call(body.rows);
function key(row,i,num){var c=row.cells[i];if(!num)return c.textContent.toLowerCase();
var v=c.getAttribute('data-v');return v===null?null:parseFloat(v);}
function sort(th){var i=+th.getAttribute('data-col'),num=th.getAttribute('data-type')==='num';
var dir=th.getAttribute('aria-sort')==='ascending'?-1:1;
heads.forEach(function(h){h.removeAttribute('aria-sort');});
th.setAttribute('aria-sort',dir>0?'ascending':'descending');
var keyed=rows.map(function(r,n){return [key(r,i,num),n,r];});
keyed.sort(function(a,b){var x=a[0],y=b[0];
if(x===y)return a[1]-b[1];if(x===null)return 1;if(y===null)return -1;
return (x<y?-1:1)*dir;});
var frag=document.createDocumentFragment();
keyed.forEach(function(k){frag.appendChild(k[2]);});body.appendChild(frag);}
heads.forEach(function(th){th.addEventListener('click',function(){sort(th);});
th.addEventListener('keydown',function(e){if(e.key==='Enter'||e.key===' '){e.preventDefault();sort(th);}});});
var filter=document.getElementById('filter'),shown=document.getElementById('shown');
var files=Array.prototype.slice.call(document.querySelectorAll('.file'));
var lower=names.map(function(n){return n.toLowerCase();});
function apply(){var q=filter.value.trim().toLowerCase(),n=0;
rows.forEach(function(r,i){var hit=lower[i].indexOf(q)>=0;r.hidden=!hit;if(hit)n++;});
files.forEach(function(f){f.hidden=lower[+f.getAttribute('data-row')].indexOf(q)<0;});
shown.textContent=n+' of '+rows.length+' files';}
filter.addEventListener('input',apply);apply();
})();
)js";

/* SVG coordinates are kept to tenths of a unit (a 480-unit chart never
 * needs finer), counted in tenths so that relative steps add up exactly. */
constexpr double kTenths = 10.0;

/* Coordinates never lie far outside the drawing box; held to a range
 * that lround takes whatever the numbers were. */
constexpr double kFarOut = 1e6;

// The clamp comes first because lround has no defined result for a value that does not fit a long.
// 12.34 gives 123.
long tenths(double v) {
    return std::lround(std::clamp(v, -kFarOut, kFarOut) * kTenths);
}

/* A number of tenths as short as SVG reads it: "12", "1.5", ".5", "-.5". */
std::string compact(long t) {
    // Works on the magnitude and puts the sign on last. For -5 the text grows from "0" to "0.5",
    // loses its leading zero and ends as "-.5"; 120 gives "12", and 0 stays "0" because it has no
    // point.
    std::string text = std::to_string(std::labs(t) / 10);
    if (t % 10 != 0) text += "." + std::to_string(std::labs(t) % 10);
    if (text.rfind("0.", 0) == 0) text.erase(0, 1);
    return (t < 0 ? "-" : "") + text;
}

std::string number(double v) {
    // Rounds once, to the nearest tenth: 43.96 becomes 440 tenths and is written "44".
    return compact(tenths(v));
}

/* A point's coordinates as a path command's arguments: a minus sign
 * separates them by itself. */
std::string pair(long x, long y) {
    // 15 and -20 give "1.5-2", 15 and 20 give "1.5,2".
    return compact(x) + (y < 0 ? "" : ",") + compact(y);
}

std::string key_text(double v) {
    // 17 significant digits bring a double back exactly, so the script sorts by the same number
    // the cell was made from. The longest such text is 24 characters, which fits.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

double width_of(const Chart &chart) {
    return chart.wide ? kWideWidth : kWidth;
}

/* From data units to the drawing box. */
struct Scale {
    // A reference, so the chart must outlive its Scale. It is declared before width because width
    // is computed from it, and members are initialised in the order of declaration.
    const Chart &chart;
    double width = width_of(chart);
    // Needs x_max to differ from x_min. On an axis from 0 to 100 in a chart of normal width, 50
    // lands at 44 + 0.5 * 424 = 256.
    double x(double v) const {
        return kLeft + (v - chart.x_min) / (chart.x_max - chart.x_min) * (width - kLeft - kRight);
    }
    // SVG's y grows downwards, so the value is taken off the floor: y_min lies at 166 and y_max at
    // 10. Values outside the axis are not held back and land outside the plot area.
    double y(double v) const {
        return kHeight - kBottom -
               (v - chart.y_min) / (chart.y_max - chart.y_min) * (kHeight - kTop - kBottom);
    }
};

// Collects grid lines and labels separately, so that the whole grid is a single path and the text
// is written after the lines. Tick labels are digits made by axis_ticks and need no escaping; the
// axis title is free text and does.
void axes(std::string &out, const Chart &chart, const Scale &s) {
    // The length of the plot area, not an end position: each grid line is a move to the left edge
    // and a relative "h" of this length.
    const std::string width = number(s.width - kLeft - kRight);
    std::string grid, labels;
    for (const Tick &t : axis_ticks(chart.y_min, chart.y_max, kYTicks)) {
        const std::string y = number(s.y(t.value));
        grid += "M" + number(kLeft) + "," + y + "h" + width;
        // Ends 6 units left of the axis; the style anchors this text at its end, so longer labels
        // grow away from the plot.
        labels += "<text class=\"ty\" x=\"" + number(kLeft - 6) + "\" y=\"" + y + "\">" + t.label +
                  "</text>";
    }
    for (const Tick &t : axis_ticks(chart.x_min, chart.x_max, kXTicks))
        labels += "<text class=\"tx\" x=\"" + number(s.x(t.value)) + "\" y=\"" +
                  number(kHeight - kBottom + 14) + "\">" + t.label + "</text>";
    // Centred on the plot area, not on the whole drawing: (44 + 468) / 2 = 256 in a chart of
    // normal width.
    labels += "<text class=\"tx\" x=\"" + number((kLeft + s.width - kRight) / 2) + "\" y=\"" +
              number(kHeight - 4) + "\">" + escape_html(chart.x_label) + "</text>";
    // SVG paints in document order, so the grid comes before the axis and the axis covers it where
    // they meet.
    out += "<path class=\"grid\" d=\"" + grid + "\"/>";
    // One stroke down the left side and along the floor: "M44,10V166H468" at normal width.
    out += "<path class=\"axis\" d=\"M" + number(kLeft) + "," + number(kTop) + "V" +
           number(kHeight - kBottom) + "H" + number(s.width - kRight) + "\"/>";
    out += labels;
}

/* The stretches of a line series whose points are not marked (records not
 * yet settled), shaded behind the lines. */
void unsettled_shading(std::string &out, const ChartSeries &series, const Scale &s) {
    const auto &p = series.points;
    // The loop has no step of its own: i moves by one over a marked point and past the whole
    // stretch otherwise. With two unmarked points and then a marked one, the shading runs from the
    // first to the marked one, and i goes on from there.
    for (size_t i = 0; i < p.size();) {
        if (p[i].marked) {
            i++;
            continue;
        }
        size_t end = i;
        while (end + 1 < p.size() && !p[end + 1].marked) end++;
        /* The stretch runs to the next settled point, or to its own end. */
        const double right = end + 1 < p.size() ? p[end + 1].x : p[end].x;
        const double x0 = s.x(p[i].x), x1 = s.x(right);
        // At least one unit wide, or a single unmarked point at the end of the series would give a
        // rectangle of no width.
        out += "<rect class=\"unsettled\" x=\"" + number(x0) + "\" y=\"" + number(kTop) +
               "\" width=\"" + number(std::max(x1 - x0, 1.0)) + "\" height=\"" +
               number(kHeight - kTop - kBottom) + "\"><title>not settled</title></rect>";
        i = end + 1;
    }
}

/* A line through the points with a value, broken where one is missing:
 * each stretch starts absolute and goes on in relative steps, the shortest
 * form of a long line. Dots are steps of no length, drawn with round caps. */
std::string series_path(const ChartSeries &series, const Scale &s) {
    // For points at 44,100 then 45.5,99 then 47,99.5 the path is "M44,100l1.5-1 1.5,.5": one
    // absolute start, one "l", then bare pairs.
    std::string d;
    // pen says that the point before was drawn, so the next may be relative to it; first_step says
    // that the "l" has yet to be written.
    bool pen = false, first_step = false;
    long x0 = 0, y0 = 0;
    for (const ChartPoint &p : series.points) {
        if (!p.y) {
            pen = false;
            continue;
        }
        // Each position is rounded to tenths before the difference is taken, so the steps add up
        // to the rounded position and no error builds up along the line.
        const long x = tenths(s.x(p.x)), y = tenths(s.y(*p.y));
        if (!pen) {
            d += "M" + pair(x, y) + (series.dots ? "h0" : "");
            first_step = true;
        } else {
            /* After "l" every pair is a relative step. */
            d += first_step ? "l" : x - x0 < 0 ? "" : " ";
            // A negative x parts itself from the pair before it by its minus sign; otherwise the
            // space chosen above is needed.
            d += pair(x - x0, y - y0);
            first_step = false;
        }
        x0 = x;
        y0 = y;
        // For dots the pen stays up, so each one starts with its own absolute move and the "h0"
        // that gives the round cap something to draw.
        pen = !series.dots;
    }
    return d;
}

/* The folder's chart: per plane the p5..p95 bars and the median dots of
 * every file, the planes of a file side by side; crosses on the floor for
 * the failed files. */
void spread_svg(std::string &out, const ChartSeries &series, const Scale &s, double shift,
                double dot) {
    // The bars go into one path. The points are shifted in a copy, because the chart itself is
    // const and its x values are still needed unshifted for the tooltips.
    std::string bars;
    ChartSeries dots = series;
    for (ChartPoint &p : dots.points) {
        // The shift is in units of x, where neighbouring files are 1 apart, and is added before
        // scaling.
        p.x += shift;
        // A bar needs both of its ends but not the median: a point without y still gets its bar,
        // while series_path leaves out its dot.
        if (p.lo && p.hi)
            bars += "M" + pair(tenths(s.x(p.x)), tenths(s.y(*p.lo))) + "V" + number(s.y(*p.hi));
    }
    // Written before the dots, so that the dots lie on top of their bars.
    out += "<path class=\"bar s-" + series.name + "\" d=\"" + bars + "\"/>";
    // The inline width takes precedence over the one in the style sheet, which cannot know how
    // many files share the chart.
    out += "<path class=\"dots s-" + series.name + "\" style=\"stroke-width:" + number(dot) +
           "\" d=\"" + series_path(dots, s) + "\"/>";
}

/* Open circles at a second reading of each file, beside the dots of its
 * plane: solid where it stands, faint where the other does. */
void rings_svg(std::string &out, const ChartSeries &series, const std::string &plane,
               const Scale &s, double shift, double dot) {
    // plane is the name of the spread series drawn before this one; it picks the colour, since a
    // ring series is not coloured by its own name.
    for (const ChartPoint &p : series.points) {
        if (!p.y) continue;
        // dot is a stroke width, so the dot's radius is half of it. A dot of 4 gets a ring of
        // radius 3, which leaves a gap around it.
        out += "<circle class=\"ring s-" + plane + (p.marked ? "" : " faint") + "\" cx=\"" +
               number(s.x(p.x + shift)) + "\" cy=\"" + number(s.y(*p.y)) + "\" r=\"" +
               number(dot * 0.75) + "\"/>";
    }
}

void failed_svg(std::string &out, const ChartSeries &series, const Scale &s) {
    // Half the size of the cross. Each path starts at the upper left arm, draws to the lower
    // right, moves up 8 and draws to the lower left, so the cross is centred on the value 0 of the
    // y axis. The points' own y is not used.
    constexpr double kArm = 4;
    std::string d;
    for (const ChartPoint &p : series.points)
        d += "M" + pair(tenths(s.x(p.x) - kArm), tenths(s.y(0) - kArm)) + "l8,8m0-8l-8,8";
    out += "<path class=\"failmark\" d=\"" + d + "\"/>";
}

/* Each file's stretch of the folder's chart: its tooltip, and a link to its
 * section. */
void hits_svg(std::string &out, const Chart &chart, const Scale &s) {
    // Leaves out the empty group for charts without tooltips.
    if (chart.hits.empty()) return;
    // The width of one unit of x, which is one file, in drawing units.
    const double step = s.x(1) - s.x(0);
    out += "<g class=\"hits\">";
    for (const ChartHit &hit : chart.hits) {
        // Half a unit to either side of the file and the full height of the plot, so neighbouring
        // stretches meet without a gap and the reader need not aim at the dot. The style makes the
        // rectangle transparent; its title is the tooltip.
        const std::string rect = "<rect x=\"" + number(s.x(hit.x - 0.5)) + "\" y=\"" +
                                 number(kTop) + "\" width=\"" + number(step) + "\" height=\"" +
                                 number(kHeight - kTop - kBottom) + "\"><title>" +
                                 escape_html(hit.title) + "</title></rect>";
        // "f" and the row number is the id section_html gives the file's article. Without a row
        // the stretch has a tooltip but no link.
        out += hit.row ? "<a href=\"#f" + std::to_string(*hit.row) + "\">" + rect + "</a>" : rect;
    }
    out += "</g>";
}

void chart_svg(std::string &out, const Chart &chart) {
    const Scale s{chart};
    // Writes the figure in painting order: shading, axes, series, then the tooltip stretches on
    // top. The legend follows as HTML outside the drawing, so that it wraps with the page instead
    // of scaling with the chart.
    out += std::string("<figure") + (chart.wide ? " class=\"wide-chart\"" : "") +
           "><figcaption>" + escape_html(chart.title) + "</figcaption>";
    out += "<svg class=\"chart\" viewBox=\"0 0 " + number(s.width) + " " + number(kHeight) +
           "\" role=\"img\" aria-label=\"" + escape_html(chart.title) + "\">";
    // Decides on the legend's "not settled" entry at the end. Just the first series that is not
    // dots is looked at: the planes of a chart would shade the same background several times over,
    // and a fit has no settled records to tell apart.
    bool shaded = false;
    for (const ChartSeries &series : chart.series)
        if (!series.dots) {
            if (series.name != "fit") unsettled_shading(out, series, s);
            shaded = series.name != "fit";
            break;
        }
    // After the shading, which would otherwise cover the grid.
    axes(out, chart, s);
    /* Planes of one file side by side, a dot no wider than its share. */
    size_t spreads = 0;
    // Adds the flag as 0 or 1, so the total is known before the first series is placed.
    for (const ChartSeries &series : chart.series) spreads += series.spread;
    const double step = s.x(1) - s.x(0);
    // Three tenths of a file's width, held between 2 and 7 units. With 100 units of x on a wide
    // chart a file is 1144 / 100 = 11.4 units wide and its dots 3.4.
    const double dot = std::clamp(step * 0.3, 2.0, 7.0);
    size_t k = 0;
    // shift and plane are set by a spread series and still hold for the ring series after it. The
    // rings must therefore directly follow their spread in chart.series, or they land on another
    // plane's dots.
    double shift = 0;
    std::string plane;
    for (const ChartSeries &series : chart.series) {
        out += "<g class=\"series\" data-series=\"" + escape_html(series.name) + "\">";
        if (series.spread) {
            // Centres the planes on the file's x, 0.2 apart: three give -0.2, 0 and 0.2, a single
            // one gives 0. The count is at least 1 in this branch, so the unsigned subtraction
            // cannot wrap.
            shift = (static_cast<double>(k++) - static_cast<double>(spreads - 1) / 2) * 0.2;
            plane = series.name;
            spread_svg(out, series, s, shift, dot);
        } else if (series.rings) {
            rings_svg(out, series, plane, s, shift, dot);
        } else if (series.failed) {
            failed_svg(out, series, s);
        } else {
            // Dots that are no spread take the colour of plane Y whatever their name; a line is
            // coloured by the series' name, which must be Y, U or V for the style to have a
            // colour.
            const std::string cls = series.dots            ? "dots s-Y"
                                    : series.name == "fit" ? "fit"
                                                           : "line s-" + series.name;
            out += "<path class=\"" + cls + "\" d=\"" + series_path(series, s) + "\"/>";
        }
        out += "</g>";
    }
    // Last in the drawing, so that the stretches lie above the series and receive the pointer.
    hits_svg(out, chart, s);
    out += "</svg><div class=\"legend\">";
    // The keys for bars and rings explain a way of drawing, not one series, so they are noted here
    // and written once after the loop however many planes there are.
    bool spread_key = false, ring_key = false;
    for (const ChartSeries &series : chart.series) {
        // The order of the tests matters: a spread series also has dots, and the third test passes
        // it on to the last branch, where it gets its plane's name and colour.
        if (series.rings)
            ring_key = true;
        else if (series.failed)
            out += "<span class=\"k-bad\"><span class=\"key cross\">×</span>failed</span>";
        else if (series.dots && !series.spread)
            out += "<span class=\"k-Y\"><span class=\"key\"></span>bands</span>";
        else if (series.name == "fit")
            out += "<span><span class=\"key dash\"></span>fit √(a·x + b)</span>";
        else
            out += "<span class=\"k-" + escape_html(series.name) +
                   "\"><span class=\"key\"></span>" + escape_html(series.name) + "</span>";
        spread_key |= series.spread;
    }
    if (spread_key) out += "<span><span class=\"key bar\"></span>median, p5–p95</span>";
    if (ring_key)
        out += "<span><span class=\"key ring\"></span>keyframe median of an inter-coded file: "
               "solid where it stands for the pictures' noise, faint where the temporal one "
               "does</span>";
    if (shaded) out += "<span><span class=\"key shade\"></span>not settled</span>";
    out += "</div></figure>";
}

/* Two rows of headers: a group over its columns ("σ Y" over end, median,
 * p95, settled), columns of no group over both rows. Every column's header
 * carries its number for sorting and its full title as a tooltip. */
std::string column_head(const Column &c, size_t i, const std::string &text, bool both_rows) {
    // The number has to be the column's place in the row, because the script reads the cell at
    // that index; data-type tells it whether to compare numbers or lower-case text. The tabindex
    // lets the keyboard reach the header, where Enter and space sort as a click does.
    return std::string("<th tabindex=\"0\" scope=\"col\"") + (both_rows ? " rowspan=\"2\"" : "") +
           " data-col=\"" + std::to_string(i) + "\" data-type=\"" +
           (c.numeric ? "num\"" : "text\" class=\"text\"") + " title=\"" + escape_html(c.title) +
           "\">" + escape_html(text) + "</th>";
}

void table_html(std::string &out, const Table &table) {
    out += "<div class=\"scroll\"><table id=\"table\"><thead><tr>";
    // The second header row is gathered while the first is written, so that one pass over the
    // columns fills both.
    std::string second;
    for (size_t i = 0; i < table.columns.size(); i++) {
        const Column &c = table.columns[i];
        // Stands alone over both rows, and so shows its full title where a grouped column shows
        // its short label.
        if (c.group.empty()) {
            out += column_head(c, i, c.title, true);
            continue;
        }
        // A group opens where the name differs from the column before. Its columns must be next to
        // each other: a group split by another column gets two headings.
        if (i == 0 || table.columns[i - 1].group != c.group) {
            // Counts the neighbours of the same group: end, median, p95 and settled under one
            // plane give a colspan of 4.
            size_t span = 1;
            while (i + span < table.columns.size() && table.columns[i + span].group == c.group)
                span++;
            out += "<th scope=\"colgroup\" class=\"group\" colspan=\"" + std::to_string(span) +
                   "\">" + escape_html(c.group) + "</th>";
        }
        second += column_head(c, i, c.label, false);
    }
    out += "</tr><tr>" + second + "</tr></thead><tbody>";
    // The row's number ties the page together: the link in its first cell, the id of its section
    // and its place in the script's list of names all use it.
    for (size_t r = 0; r < table.rows.size(); r++) {
        const Row &row = table.rows[r];
        out += std::string("<tr") + (row.failed ? " class=\"failed\"" : "") + ">";
        // Cells are matched to columns by place, so a row may not have more cells than the table
        // has columns.
        for (size_t i = 0; i < row.cells.size(); i++) {
            const Cell &cell = row.cells[i];
            out += "<td";
            // Without a key there is no data-v; the script then reads null and puts the row last,
            // whichever way it sorts.
            if (cell.key) out += " data-v=\"" + key_text(*cell.key) + "\"";
            // The first column is left out because the style already aligns it to the left by its
            // position.
            const bool text = !table.columns[i].numeric && i > 0;
            // Builds one class attribute for both flags, "text", "stands" or "text stands"; a
            // second attribute of the same name would be ignored.
            if (text || cell.stands)
                out += std::string(" class=\"") + (text ? "text" : "") +
                       (text && cell.stands ? " " : "") + (cell.stands ? "stands" : "") + "\"";
            if (!cell.note.empty()) out += " title=\"" + escape_html(cell.note) + "\"";
            out += ">";
            // The name is repeated as a tooltip because the style cuts a long one off in the first
            // column.
            if (i == 0)
                out += "<a href=\"#f" + std::to_string(r) + "\" title=\"" + escape_html(cell.text) +
                       "\">" + escape_html(cell.text) + "</a>";
            else
                out += escape_html(cell.text);
            out += "</td>";
        }
        out += "</tr>";
    }
    out += "</tbody></table></div>";
    for (const std::string &note : table.notes)
        out += "<p class=\"note\">" + escape_html(note) + "</p>";
}

void section_html(std::string &out, const FileSection &f, size_t row) {
    // The id is the target of the table's and the folder chart's links; data-row is what the
    // filter uses to find the file's name.
    out += "<article class=\"file\" id=\"f" + std::to_string(row) + "\" data-row=\"" +
           std::to_string(row) + "\"><h3>" + escape_html(f.file) + "</h3><dl class=\"facts\">";
    /* A reading with its spread takes two columns; one that says what it
     * means takes the row to itself. */
    constexpr size_t kLongFact = 80, kWideFact = 36;
    // The sizes are bytes, not characters, so a σ counts as two. A value of up to 36 bytes takes
    // one column, 37 to 80 take two, and a longer one takes the row.
    for (const auto &[label, value] : f.facts)
        out += std::string(value.size() > kLongFact   ? "<div class=\"long\">"
                           : value.size() > kWideFact ? "<div class=\"two\">"
                                                      : "<div>") +
               "<dt>" + escape_html(label) + "</dt><dd>" + escape_html(value) + "</dd></div>";
    if (f.error) out += "<div><dt>Errors</dt><dd>" + escape_html(*f.error) + "</dd></div>";
    out += "</dl><div class=\"charts\">";
    // Optional: without it the charts by brightness start the grid.
    if (f.over_time) chart_svg(out, *f.over_time);
    for (const Chart &c : f.by_brightness) chart_svg(out, c);
    out += "</div>";
    /* One row per plane; the lags are the same for every plane. */
    if (!f.correlation.empty()) {
        out += "<div class=\"wide\"><table class=\"corr\"><caption>Correlation of the noise "
               "(ρ) at a shift of dx,dy pixels</caption><tr><th scope=\"col\">plane</th>";
        // The headings come from the first plane alone, and the rows below write their values by
        // place, so every plane must list the same lags in the same order.
        for (const auto &lag : f.correlation.front().second)
            out += "<th scope=\"col\">" + escape_html(lag.first) + "</th>";
        out += "</tr>";
        for (const auto &[plane, lags] : f.correlation) {
            out += "<tr><th scope=\"row\">" + escape_html(plane) + "</th>";
            for (const auto &lag : lags) out += "<td>" + escape_html(lag.second) + "</td>";
            out += "</tr>";
        }
        out += "</table></div>";
    }
    out += "</article>";
}

} // namespace

std::string script_json(const std::string &text) {
    // Builds a quoted string that reads the same as JSON and as script. It goes byte by byte; the
    // bytes of other UTF-8 characters pass unchanged, so the text is expected to be UTF-8 already.
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); i++) {
        // As a signed char, a byte from 0x80 up would be negative and fall under the "below space"
        // test.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char code[8];
        /* U+2028 and U+2029 (E2 80 A8, E2 80 A9) end a line of script in
         * older readers. */
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // Replaces all three bytes with one escape; i skips two of them here and the loop's
            // own step takes the third.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c == '"' || c == '\\') {
            // The backslash goes in front and the character itself stays, so a quote cannot end
            // the string early.
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
            /* Below space, and what could open or close a tag or a comment
             * ("</script", "<!--") or an entity. */
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string escape_html(const std::string &text) {
    // Covers both kinds of quotes, because the result is put into attribute values as well as
    // between tags. Text must pass through once: a second pass would escape the ampersands written
    // by the first.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string render_html(const Page &page) {
    std::string out;
    // Room set aside to save copying as the string grows, not a limit: ten sections reserve 4096 +
    // 81920 = 86016 bytes, and a longer page still fits.
    out.reserve(4096 + page.sections.size() * 8192);
    // The style is written into the page itself, as the script is at the end, so the report is one
    // file that needs nothing beside it. The title comes from outside and is escaped; the style is
    // the constant above and is not.
    out += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>" +
           escape_html(page.title) + "</title><style>" + kStyle + "</style></head><body>";
    out += "<header><h1>Noise report</h1><p class=\"sub\"><b>" + escape_html(page.source) +
           "</b> · " + std::to_string(page.files) + " files, " + std::to_string(page.failed) +
           " failed · measured by " + escape_html(page.measured_at) + " · report made " +
           escape_html(page.made_at) + "</p></header><main>";
    // The folder's chart is optional; its links point to sections further down, which a browser
    // resolves once the page is read.
    if (page.folder) {
        out += "<section class=\"glance\"><h2>At a glance</h2>";
        chart_svg(out, *page.folder);
        out += "</section>";
    }
    // The script looks up the ids "filter" and "shown" as it starts and uses them without a test,
    // so this part is written on every page. The count is left empty here; the script fills it in.
    out += "<section><h2>Files</h2><div class=\"tools\"><input id=\"filter\" type=\"search\" "
           "placeholder=\"Filter by name\" aria-label=\"Filter files by name\">"
           "<span id=\"shown\"></span></div>";
    table_html(out, page.table);
    out += "</section>";
    if (!page.failures.empty()) {
        out += "<section><h2>Failed files</h2><ul class=\"failures\">";
        for (const auto &[file, error] : page.failures)
            out += "<li><b>" + escape_html(file) + "</b>: " + escape_html(error) + "</li>";
        out += "</ul></section>";
    }
    out += "<section><h2>Per file</h2>";
    /* Sections take the id of their row in the table, for its links. */
    size_t next = 0;
    // Rows include the failed files, sections do not, so the two are counted separately. With rows
    // measured, failed, measured, the first section gets id f0 and the second f2. The sections
    // must therefore stand in the order of the rows that did not fail.
    for (size_t r = 0; r < page.table.rows.size(); r++) {
        if (page.table.rows[r].failed || next >= page.sections.size()) continue;
        section_html(out, page.sections[next++], r);
    }
    out += "</section><section class=\"prov\"><h2>How it was measured</h2><ul>";
    // Each version is listed with the number of files measured by it, so a report over mixed
    // measurements shows it; the settings below are listed the same way.
    for (const auto &[version, files] : page.provenance.versions)
        out += "<li>vuzudovu " + escape_html(version) + " (" + std::to_string(files) +
               (files == 1 ? " file" : " files") + ")</li>";
    for (const auto &[settings, files] : page.provenance.settings)
        out += "<li>settings <code>" + escape_html(settings) + "</code> (" + std::to_string(files) +
               (files == 1 ? " file" : " files") + ")</li>";
    out += "</ul></section></main><footer>Made by vuzudovu report. σ: the standard deviation "
           "of the temporal noise, in 8-bit levels; shaded: records before the estimate "
           "settled.</footer><script>var names=[";
    // One name per row, failed files included, so that a place in the list equals the row's
    // number. The script takes its rows in this order as it starts, before any sorting, and goes
    // on counting by it. script_json keeps a name from ending the string or the script element.
    for (size_t r = 0; r < page.table.rows.size(); r++)
        out += (r ? "," : "") + script_json(page.table.rows[r].file);
    out += "];";
    // Runs as soon as it is read, so it has to follow both the list of names and the table, filter
    // and sections it looks up.
    out += kScript;
    out += "</script></body></html>\n";
    return out;
}

} // namespace vz::report
