#include "report.h"

#include "vzjson.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace vz::cli {
namespace {

constexpr double kMilli = 1000.0;

/* What the summary prints where there is no value. */
constexpr const char *kNone = "-";

std::string sigma_text(const Sample *s) {
    if (!s) return kNone;
    char text[32];
    std::snprintf(text, sizeof(text), "%.4f", s->sigma);
    return text;
}

/* The text of a record, written by `print` (vzs_record_csv or _json). */
template <class Print>
std::string layer_text(const vzs_record_t &record, Print print) {
    std::string text;
    const int n = print(&record, nullptr, 0);
    text.resize(static_cast<size_t>(n) + 1);
    print(&record, text.data(), text.size());
    text.resize(static_cast<size_t>(n));
    return text;
}

/* A CSV field: quoted, with its quotes doubled, when it holds a comma, a
 * quote or a line break. */
std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

/* Puts lead before every line of text. */
std::string lead_lines(const std::string &text, const std::string &lead) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        out += lead;
        out.append(text, at, next - at);
        at = next;
    }
    return out;
}

/* printf to the end of a string. */
__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

} // namespace

std::string csv_header(bool file_column) {
    return std::string(file_column ? "file," : "") + vzs_csv_header();
}

std::string record_text(OutputFormat format, const vzs_record_t &record, const char *file) {
    if (format == OutputFormat::csv) {
        const std::string text = layer_text(record, vzs_record_csv);
        return file ? lead_lines(text, csv_field(file) + ",") : text;
    }
    if (format != OutputFormat::json) return "";
    std::string text = layer_text(record, vzs_record_json);
    if (!file) return text;
    /* Each object's "{" becomes "{"file":...,". */
    std::string out;
    const std::string lead = "{\"file\":" + vz::json::quote(file) + ",";
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        out += lead;
        out.append(text, at + 1, next - at - 1);
        at = next;
    }
    return out;
}

PlaneSeries &Report::plane(const char *name) {
    for (PlaneSeries &s : series_)
        if (s.name == name) return s;
    series_.push_back(PlaneSeries{name, {}});
    return series_.back();
}

void Report::add(const vzs_record_t &record, bool warmup) {
    for (int i = 0; i < record.n_planes; i++) {
        const vzs_plane_record_t &p = record.planes[i];
        Sample s;
        s.frame = record.frame;
        s.pts = record.time;
        s.has_pts = record.has_time != 0;
        s.restart = record.restart != VZS_CONTINUED;
        s.has_estimate = p.has_estimate != 0;
        s.sigma = p.sigma;
        s.settled = p.settled != 0 && !warmup;
        s.aligned = p.aligned != 0;
        s.has_fine = p.has_fine != 0 && !warmup;
        s.sigma_fine = p.sigma_fine;
        plane(vzs_plane_name(p.plane)).samples.push_back(s);
    }
}

SigmaStats settled_stats(const PlaneSeries &series) {
    std::vector<double> values;
    for (const Sample &s : series.samples)
        if (s.settled && s.has_estimate) values.push_back(s.sigma);
    SigmaStats stats;
    stats.frames = values.size();
    if (values.empty()) return stats;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    stats.median = values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
    stats.min = values.front();
    stats.max = values.back();
    return stats;
}

bool fine_median(const PlaneSeries &series, double *median) {
    std::vector<double> values;
    for (const Sample &s : series.samples)
        if (s.has_fine) values.push_back(s.sigma_fine);
    if (values.empty()) return false;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    *median = values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
    return true;
}

const Sample *last_estimate(const PlaneSeries &series) {
    for (auto s = series.samples.rbegin(); s != series.samples.rend(); ++s)
        if (s->has_estimate) return &*s;
    return nullptr;
}

std::string Report::summary_text(const RunInfo &info) const {
    std::string out;
    {
        appendf(out, "input        %s (%s)\n", info.input.c_str(), info.description.c_str());
        appendf(out, "frames read  %lld\n", static_cast<long long>(info.frames));
        appendf(out,
                "sigma in pixel levels; settled = after %ld estimates of the estimator "
                "(- : none)\n",
                static_cast<long>(info.count));
        appendf(out, "  plane   at end   median      min      max  settled frames      fine\n");
        for (const PlaneSeries &series : series_) {
            const SigmaStats stats = settled_stats(series);
            const std::string end = sigma_text(last_estimate(series));
            // The fine reading's median (stream/README.md, "The fine reading").
            double fine = 0.0;
            char fine_text[32];
            if (fine_median(series, &fine))
                std::snprintf(fine_text, sizeof fine_text, "%.4f", fine);
            else
                std::snprintf(fine_text, sizeof fine_text, "%s", kNone);
            if (stats.frames)
                appendf(out, "  %-5s %8s %8.4f %8.4f %8.4f  %-14zu %8s\n", series.name.c_str(),
                        end.c_str(), stats.median, stats.min, stats.max, stats.frames, fine_text);
            else
                appendf(out, "  %-5s %8s %8s %8s %8s  %-14d %8s\n", series.name.c_str(),
                        end.c_str(), kNone, kNone, kNone, 0, fine_text);
        }
        if (info.has_true_sigma && !series_.empty()) {
            const Sample *end = last_estimate(series_[0]);
            appendf(out, "true sigma   %.4f (%s at end: %s", info.true_sigma,
                    series_[0].name.c_str(), sigma_text(end).c_str());
            if (end && info.true_sigma > 0.0)
                appendf(out, ", %+.1f%%", 100.0 * (end->sigma / info.true_sigma - 1.0));
            appendf(out, ")\n");
        }
        if (info.align) {
            appendf(out, "aligned     ");
            for (size_t i = 0; i < series_.size(); i++) {
                const auto aligned =
                    std::count_if(series_[i].samples.begin(), series_[i].samples.end(),
                                  [](const Sample &s) { return s.aligned; });
                appendf(out, "%s %s %lld", i ? "," : "", series_[i].name.c_str(),
                        static_cast<long long>(aligned));
            }
            appendf(out, " frames compared with the previous frame shifted by the "
                         "global motion\n");
        }
        if (info.damaged)
            appendf(out,
                    "damaged      %s; %lld frames decoded from damaged data, %lld damaged "
                    "packets dropped (--tolerate-errors)\n",
                    info.first_damage.c_str(), static_cast<long long>(info.damaged_frames),
                    static_cast<long long>(info.dropped_packets));
        const double frames = info.frames > 0 ? static_cast<double>(info.frames) : 1.0;
        appendf(out,
                "time         estimator %.1f ms (%.3f ms/frame), "
                "decoding %.1f ms (%.3f ms/frame)\n",
                info.estimator_seconds * kMilli, info.estimator_seconds * kMilli / frames,
                info.decode_seconds * kMilli, info.decode_seconds * kMilli / frames);
    }
    return out;
}

} // namespace vz::cli
