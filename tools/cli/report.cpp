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

// Turns measurements into what the program reports. Record by record, record_text formats a line
// through the stream layer, while Report::add sorts the same kind of record into one series of
// samples per plane. The summary at the end is separate: summary_table builds it from the RunInfo
// it is given and does not read the stored samples.
constexpr double kMilli = 1000.0;

/* What the summary prints where there is no value. */
constexpr const char *kNone = "-";

// Returns text rather than a number so that a missing value and a real one fit the same %8s column
// of the summary.
std::string number_text(bool valid, double value) {
    if (!valid) return kNone;
    char text[32];
    std::snprintf(text, sizeof(text), "%.4f", value);
    return text;
}

/* printf to the end of a string. */
__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *format, ...) {
    // One call adds at most 511 characters; longer text is cut there, so long output is built from
    // several calls.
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
    // The stream layer's writers fill a buffer of a given size; text_of supplies that buffer and
    // returns the result as a string.
    if (format == OutputFormat::csv)
        return vz::text_of([&](char *buf, size_t size) {
            return vzs_record_csv_of(&record, file, buf, size);
        });
    if (format == OutputFormat::json)
        return vz::text_of([&](char *buf, size_t size) {
            return vzs_record_json_of(&record, file, buf, size);
        });
    // Any other format has no text per record, so the caller gets an empty string.
    return "";
}

// Finds the series by name or adds it, so series stand in the order in which their planes first
// appeared. Adding one can move the others in memory: a reference returned earlier must not be
// kept across another call.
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
        // Everything but VZS_CONTINUED counts as a restart, whatever its cause.
        s.restart = record.restart != VZS_CONTINUED;
        s.has_estimate = p.has_estimate != 0;
        s.sigma = p.sigma;
        // A warm-up frame is stored like the others but never as settled, even if the estimator
        // says so.
        s.settled = p.settled != 0 && !warmup;
        plane(vzs_plane_name(p.plane)).samples.push_back(s);
    }
}

namespace {

/* The coding line and, for an inter-coded input, which reading stands for
 * the noise the pictures hold: the stream layer's rule
 * (vzs_keyframes_stand). */
void keyframe_lines(const RunInfo &info, std::string &out) {
    // An unknown coding prints nothing, and one that is not inter-coded prints the coding line
    // alone.
    if (info.coding == VZS_CODEC_UNKNOWN) return;
    const bool inter = info.coding == VZS_CODEC_INTER;
    appendf(out, "coding       %s%s\n", vzs_codec_class_name(info.coding),
            inter ? ": the temporal reading is the noise that changes from "
                    "frame to frame, most of it copied"
                  : "");
    if (!inter) return;
    for (const vzs_plane_summary_t &p : info.planes) {
        const long long n = static_cast<long long>(p.keyframe_pairs);
        const char *name = vzs_plane_name(p.plane);
        // Too few pairs leave no median to print, so this plane gets the count and the minimum
        // instead, and the loop goes on to the next plane.
        if (!p.has_keyframes) {
            appendf(out,
                    "keyframes    %-5s %lld pair%s across keyframes, fewer than %d: no keyframe "
                    "reading; the temporal one understates the noise the pictures hold\n",
                    name, n, n == 1 ? "" : "s", VZS_KEYFRAME_MIN_PAIRS);
            continue;
        }
        // The choice is made for each plane by itself, so two planes of one video can name
        // different readings.
        const bool keyframes_stand =
            vzs_keyframes_stand(p.has_stats, p.median, p.keyframe_median) != 0;
        appendf(out,
                "keyframes    %-5s %.4f median of %lld pairs across keyframes; the noise the "
                "pictures hold: %s\n",
                name, p.keyframe_median, n,
                keyframes_stand ? "this keyframe reading" : "the temporal median, which is larger");
    }
}

} // namespace

std::string summary_table(const RunInfo &info) {
    std::string out;
    appendf(out, "input        %s (%s)\n", info.input.c_str(), info.description.c_str());
    appendf(out, "frames read  %lld\n", static_cast<long long>(info.frames));
    appendf(out,
            "sigma in pixel levels; settled = after %ld estimates of the estimator; p5, p95: "
            "percentiles over the settled frames (- : none)\n",
            static_cast<long>(info.count));
    appendf(out, "  plane   at end   median       p5      p95  settled frames      fine\n");
    for (const vzs_plane_summary_t &p : info.planes) {
        // One flag covers the median and both percentiles; the sigma at the end and the fine
        // reading have flags of their own, so a row can mix numbers and dashes.
        const bool stats = p.has_stats != 0;
        // The fine reading's median (stream/README.md, "The fine reading").
        appendf(out, "  %-5s %8s %8s %8s %8s  %-14lld %8s\n", vzs_plane_name(p.plane),
                number_text(p.has_end, p.sigma_end).c_str(), number_text(stats, p.median).c_str(),
                number_text(stats, p.p5).c_str(), number_text(stats, p.p95).c_str(),
                static_cast<long long>(p.settled_frames),
                number_text(p.has_fine, p.fine_median).c_str());
    }
    keyframe_lines(info, out);
    if (info.has_true_sigma && !info.planes.empty()) {
        const vzs_plane_summary_t &first = info.planes.front();
        appendf(out, "true sigma   %.4f (%s at end: %s", info.true_sigma,
                vzs_plane_name(first.plane), number_text(first.has_end, first.sigma_end).c_str());
        // The deviation needs an estimate and a divisor above zero: 2.1 measured against a true
        // 2.0 gives +5.0%.
        if (first.has_end && info.true_sigma > 0.0)
            appendf(out, ", %+.1f%%", 100.0 * (first.sigma_end / info.true_sigma - 1.0));
        appendf(out, ")\n");
    }
    if (info.align) {
        appendf(out, "aligned     ");
        // The separator goes before each entry but the first, so no comma trails the list.
        for (size_t i = 0; i < info.planes.size(); i++)
            appendf(out, "%s %s %lld", i ? "," : "", vzs_plane_name(info.planes[i].plane),
                    static_cast<long long>(info.planes[i].aligned_frames));
        appendf(out, " frames compared with the previous frame shifted by the "
                     "global motion\n");
    }
    if (info.damaged)
        appendf(out,
                "damaged      %s; %lld frames decoded from damaged data, %lld damaged "
                "packets dropped (--tolerate-errors)\n",
                info.first_damage.c_str(), static_cast<long long>(info.damaged_frames),
                static_cast<long long>(info.dropped_packets));
    // With no frames read the divisor is 1, which avoids dividing by zero. Otherwise 0.5 s over
    // 100 frames prints as 500.0 ms and 5.000 ms/frame.
    const double frames = info.frames > 0 ? static_cast<double>(info.frames) : 1.0;
    appendf(out,
            "time         estimator %.1f ms (%.3f ms/frame), "
            "decoding %.1f ms (%.3f ms/frame)\n",
            info.estimator_seconds * kMilli, info.estimator_seconds * kMilli / frames,
            info.decode_seconds * kMilli, info.decode_seconds * kMilli / frames);
    return out;
}

} // namespace vz::cli
