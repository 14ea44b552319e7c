// SPDX-License-Identifier: BSD-2-Clause
#include "report.h"

#include "vzcsv.hpp"
#include "vzjson.hpp"
#include "vzstream.hpp"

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
    return vzs_csv_header_of(file_column);
}

std::string record_text(OutputFormat format, const vzs_record_t &record, const char *file) {
    if (format == OutputFormat::csv)
        return vz::text_of([&](char *buf, size_t size) {
            return vzs_record_csv_of(&record, file, buf, size);
        });
    if (format == OutputFormat::json)
        return vz::text_of([&](char *buf, size_t size) {
            return vzs_record_json_of(&record, file, buf, size);
        });
    return "";
}

PlaneSeries &Report::plane(const char *name) {
    for (PlaneSeries &s : series_)
        if (s.name == name) return s;
    series_.push_back(PlaneSeries{name, {}, {}});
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
        PlaneSeries &series = plane(vzs_plane_name(p.plane));
        series.samples.push_back(s);
        if (p.state == VZS_MEASURED && p.has_keyframe) series.keyframes.push_back(p.keyframe_sigma);
    }
    if (codec_ == VZS_CODEC_UNKNOWN) codec_ = record.coding.codec;
    typed_ += record.coding.has_type != 0;
    intra_ += record.coding.has_type && record.coding.intra;
}

/* The median of values sorted (not empty). */
double median_of_sorted(const std::vector<double> &values) {
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return median_of_sorted(values);
}

SigmaStats settled_stats(const PlaneSeries &series) {
    std::vector<double> values;
    for (const Sample &s : series.samples)
        if (s.settled && s.has_estimate) values.push_back(s.sigma);
    SigmaStats stats;
    stats.frames = values.size();
    if (values.empty()) return stats;
    std::sort(values.begin(), values.end());
    stats.median = median_of_sorted(values);
    stats.min = values.front();
    stats.max = values.back();
    return stats;
}

bool fine_median(const PlaneSeries &series, double *median) {
    std::vector<double> values;
    for (const Sample &s : series.samples)
        if (s.has_fine) values.push_back(s.sigma_fine);
    if (values.empty()) return false;
    *median = median_of(std::move(values));
    return true;
}

const Sample *last_estimate(const PlaneSeries &series) {
    for (auto s = series.samples.rbegin(); s != series.samples.rend(); ++s)
        if (s->has_estimate) return &*s;
    return nullptr;
}

/* Which reading stands for the noise the pictures hold: the stream
 * layer's rule (vzs_keyframes_stand). */
void Report::keyframe_lines(std::string &out) const {
    vzs_codec_class_t coding = codec_;
    if (coding == VZS_CODEC_INTER && typed_ > 0 && intra_ == typed_) coding = VZS_CODEC_INTRA;
    if (coding == VZS_CODEC_UNKNOWN) return;
    appendf(out, "coding       %s%s\n", vzs_codec_class_name(coding),
            coding == VZS_CODEC_INTER ? ": the temporal reading is the noise that changes from "
                                        "frame to frame, most of it copied"
                                      : "");
    if (coding != VZS_CODEC_INTER) return;
    for (const PlaneSeries &series : series_) {
        const size_t n = series.keyframes.size();
        const SigmaStats stats = settled_stats(series);
        if (n < VZS_KEYFRAME_MIN_PAIRS) {
            appendf(out,
                    "keyframes    %-5s %zu pair%s across keyframes, fewer than %d: no keyframe "
                    "reading; the temporal one understates the noise the pictures hold\n",
                    series.name.c_str(), n, n == 1 ? "" : "s", VZS_KEYFRAME_MIN_PAIRS);
            continue;
        }
        const double kf = median_of(series.keyframes);
        const bool keyframes_stand = vzs_keyframes_stand(stats.frames > 0, stats.median, kf) != 0;
        appendf(out, "keyframes    %-5s %.4f median of %zu pairs across keyframes; the noise the "
                     "pictures hold: %s\n",
                series.name.c_str(), kf, n,
                keyframes_stand ? "this keyframe reading" : "the temporal median, which is larger");
    }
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
        keyframe_lines(out);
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
