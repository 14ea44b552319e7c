#include "charts.h"

#include "errors.h"
#include "output.h"
#include "qmath.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vz::cli {
namespace {

constexpr int kChartWidth = 800;
constexpr int kChartHeight = 450;
constexpr double kMarginLeft = 75.0;
constexpr double kMarginRight = 25.0;
constexpr double kMarginTop = 40.0;
constexpr double kMarginBottom = 55.0;
constexpr double kFontSize = 13.0;
constexpr double kTickLength = 5.0;
constexpr int kWantedTicks = 6;
constexpr double kHeadroom = 1.1;
/* Strength of the mark colour over the frame in the debug view. */
constexpr double kMarkOpacity = 0.65;
constexpr double kHalfPi = 1.57079632679489661923;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kPlaneColours[] = {{0.10, 0.25, 0.70}, {0.10, 0.55, 0.20}, {0.75, 0.15, 0.10}};
constexpr Rgb kPeakColour = {0.80, 0.10, 0.10};

bool ends_with(const std::string &s, const char *suffix) {
    const std::string t(suffix);
    if (s.size() < t.size()) return false;
    std::string tail = s.substr(s.size() - t.size());
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == t;
}

/* A surface and its context, PNG or SVG by the file name. */
class Canvas {
public:
    Canvas(const std::string &path, int width, int height) : path_(path), file_(path) {
        svg_ = ends_with(path, ".svg");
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
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, kFontSize);
    }
    ~Canvas() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    cairo_t *cr() const { return cr_; }

    void save() {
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

private:
    [[noreturn]] void fail(cairo_status_t status) const {
        throw RuntimeFailure(path_ + ": cannot draw: " + cairo_status_to_string(status));
    }

    std::string path_;
    OutputFile file_;
    bool svg_ = false;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *cr_ = nullptr;
};

/* A round step giving about `wanted` ticks over span. */
double tick_step(double span, int wanted) {
    if (!(span > 0.0)) return 1.0;
    const double raw = span / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10.0 * power;
}

enum class Align { left, centre, right };

void text(cairo_t *cr, double x, double y, const std::string &s, Align align, double angle = 0.0) {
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

std::string format_tick(double v, double step) {
    char s[32];
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    std::snprintf(s, sizeof(s), "%.*f", decimals, std::fabs(v) < step * 1e-6 ? 0.0 : v);
    return s;
}

/* The plot area of a chart with axes from (x0, y0) to (x1, y1). */
struct Axes {
    double x0, x1, y0, y1;
    double left = kMarginLeft, right = kChartWidth - kMarginRight;
    double top = kMarginTop, bottom;

    Axes(double ax0, double ax1, double ay0, double ay1, int height)
        : x0(ax0), x1(ax1 > ax0 ? ax1 : ax0 + 1.0), y0(ay0), y1(ay1 > ay0 ? ay1 : ay0 + 1.0),
          bottom(height - kMarginBottom) {}
    double px(double x) const { return left + (x - x0) / (x1 - x0) * (right - left); }
    double py(double y) const { return bottom - (y - y0) / (y1 - y0) * (bottom - top); }

    void draw(cairo_t *cr, const std::string &title, const std::string &x_label,
              const std::string &y_label) const {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 1.0);
        cairo_rectangle(cr, left, top, right - left, bottom - top);
        cairo_stroke(cr);
        const double xs = tick_step(x1 - x0, kWantedTicks);
        for (double x = std::ceil(x0 / xs) * xs; x <= x1 + xs * 1e-9; x += xs) {
            cairo_move_to(cr, px(x), bottom);
            cairo_line_to(cr, px(x), bottom + kTickLength);
            cairo_stroke(cr);
            text(cr, px(x), bottom + kTickLength + kFontSize + 2.0, format_tick(x, xs),
                 Align::centre);
        }
        const double ys = tick_step(y1 - y0, kWantedTicks);
        for (double y = std::ceil(y0 / ys) * ys; y <= y1 + ys * 1e-9; y += ys) {
            cairo_move_to(cr, left - kTickLength, py(y));
            cairo_line_to(cr, left, py(y));
            cairo_stroke(cr);
            text(cr, left - kTickLength - 3.0, py(y) + kFontSize / 3.0, format_tick(y, ys),
                 Align::right);
        }
        text(cr, (left + right) / 2.0, bottom + 2.0 * kFontSize + 16.0, x_label, Align::centre);
        text(cr, 20.0, (top + bottom) / 2.0, y_label, Align::centre, -kHalfPi);
        text(cr, (left + right) / 2.0, top - 14.0, title, Align::centre);
    }
};

} // namespace

bool chart_name_ok(const std::string &path, bool svg_too) {
    return ends_with(path, ".png") || (svg_too && ends_with(path, ".svg"));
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
    const Axes axes(x_min, x_max, 0.0, y_max > 0.0 ? y_max * kHeadroom : 1.0, kChartHeight);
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
        /* Legend, top right. */
        const double ly = axes.top + 18.0 + 18.0 * static_cast<double>(i);
        cairo_move_to(cr, axes.right - 70.0, ly - 4.0);
        cairo_line_to(cr, axes.right - 45.0, ly - 4.0);
        cairo_stroke(cr);
        text(cr, axes.right - 38.0, ly, series[i].name, Align::left);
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
    const Axes axes(-0.5, bins - 0.5, 0.0, top > 0.0 ? top * kHeadroom : 1.0, kChartHeight);
    axes.draw(cr, "Smoothed histogram" + (caption.empty() ? "" : ", " + caption),
              "bin (logarithm of the block noise level)", "samples (smoothed)");

    const Rgb c = kPlaneColours[0];
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    for (size_t b = 0; b < histogram.size(); b++) {
        const double x0 = axes.px(static_cast<double>(b) - 0.5);
        const double x1 = axes.px(static_cast<double>(b) + 0.5);
        const double y = axes.py(histogram[b]);
        cairo_rectangle(cr, x0, y, std::max(x1 - x0 - 0.5, 0.5), axes.bottom - y);
    }
    cairo_fill(cr);

    if (peak > 0.0) {
        cairo_set_source_rgb(cr, kPeakColour.r, kPeakColour.g, kPeakColour.b);
        cairo_set_line_width(cr, 1.5);
        const double dash[] = {6.0, 4.0};
        cairo_set_dash(cr, dash, 2, 0.0);
        cairo_move_to(cr, axes.px(peak), axes.top);
        cairo_line_to(cr, axes.px(peak), axes.bottom);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        char label[48];
        std::snprintf(label, sizeof(label), "peak %.2f", peak);
        text(cr, axes.px(peak) + 6.0, axes.top + 16.0, label, Align::left);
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
