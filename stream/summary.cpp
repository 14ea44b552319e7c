// SPDX-License-Identifier: BSD-2-Clause
// Per-file summary: counts and sigma statistics per plane over a run's
// records.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "text.h"
#include "vzjson.hpp"
#include "vzstream.h"

namespace {

// Digits after the point: sigma as in the records, times to the microsecond.
constexpr int kSigmaDecimals = 4;
constexpr int kTimeDecimals = 6;

// One record of a plane, as the summary's series keeps it.
struct Point {
    // The same frame number goes into every plane's run when one record carries several planes.
    int64_t frame;
    // Copied from the record whether or not it holds an estimate, so read it together with
    // has_estimate.
    double sigma; // valid with has_estimate
    // settled is stored as true only if the plane was also measured in that record, the same test
    // that feeds PlaneRun::settled.
    bool has_estimate, settled;
};

// Raw samples are kept because percentiles cannot be updated from running totals, so memory grows
// with the number of records. vzs_summary_add only counts and appends; the percentiles are worked
// out on request, in the caller's copy of counts.
struct PlaneRun {
    vzs_plane_summary_t counts{};
    std::vector<double> settled;   // sigma of every settled record
    std::vector<double> fine;      // sigma_fine of every measured record that has one
    std::vector<Point> points;     // every record, for the series
    std::vector<double> keyframes; // keyframe_sigma of every keyframe pair
};

// The summary's series of a plane: m = min(n, VZS_SUMMARY_SERIES_MAX) of
// its n records, the j-th of them record j (n - 1) / (m - 1) (rounded
// down), so that the first and the last are always among them.
void write_series(vz::json::Writer &w, const std::vector<Point> &points) {
    const size_t n = points.size();
    const size_t m = std::min<size_t>(n, VZS_SUMMARY_SERIES_MAX);
    // With n = 11 and m = 4 the picks are j * 10 / 3, that is records 0, 3, 6 and 10. The test of
    // m avoids dividing by zero when a single point is kept; with no points the loops below never
    // call this.
    const auto point = [&](size_t j) -> const Point & {
        return points[m > 1 ? j * (n - 1) / (m - 1) : 0];
    };
    // Three parallel arrays of equal length: index j means the same record in each, since all of
    // them pick through point().
    w.begin_object().key("frame").begin_array();
    for (size_t j = 0; j < m; j++) w.value(point(j).frame);
    w.end_array().key("sigma").begin_array();
    for (size_t j = 0; j < m; j++) w.number(point(j).sigma, kSigmaDecimals, point(j).has_estimate);
    w.end_array().key("settled").begin_array();
    for (size_t j = 0; j < m; j++) w.value(point(j).settled);
    w.end_array().end_object();
}

// The p-th percentile of sorted values, interpolating between neighbours.
double percentile(const std::vector<double> &sorted, double p) {
    // Needs at least one value, as size() - 1 would wrap around on an empty vector; callers check
    // first. For five values and p = 0.05, pos is 0.2, so the result lies a fifth of the way from
    // sorted[0] to sorted[1].
    const double pos = p * static_cast<double>(sorted.size() - 1);
    const size_t lo = static_cast<size_t>(pos);
    // Keeps the upper neighbour inside the vector when lo is already the last index, as with a
    // single value.
    const size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (pos - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

// A setting as JSON: whole numbers as such, reals in full, flags as true or
// false.
void write_setting(vz::json::Writer &w, vzs_kind_t kind, double v) {
    // Every setting arrives as a double; kind alone decides how it is written.
    if (kind == VZS_BOOL)
        w.value(v != 0.0);
    else if (kind == VZS_INT)
        w.value(static_cast<int64_t>(v));
    else
        w.number(v);
}

} // namespace

// Grows by one vzs_summary_add per record. The query functions take it as const and derive their
// results afresh, so they may be called between additions.
struct vzs_summary {
    std::vector<PlaneRun> planes; // in order of appearance
    int64_t frames = 0;           // records with a plane
    // The codec's class as the first record that knew it said, and whether
    // every record that said how its picture was coded had an intra one.
    vzs_codec_class_t codec = VZS_CODEC_UNKNOWN;
    // typed counts the records that say how their picture was coded, intra those of them that were
    // intra, so the two are equal only when no other kind was seen.
    int64_t typed = 0, intra = 0;

    // Finds a plane's run by its number, or appends one. The reference is good only until the next
    // new plane, since growing the vector may move the runs.
    PlaneRun &run_of(int plane) {
        for (PlaneRun &r : planes)
            if (r.counts.plane == plane) return r;
        planes.emplace_back();
        planes.back().counts.plane = plane;
        return planes.back();
    }
};

extern "C" {

// Gives null when memory runs out, instead of throwing into a C caller. Release the result with
// vzs_summary_delete.
vzs_summary_t *vzs_summary_create(void) {
    return new (std::nothrow) vzs_summary;
}

void vzs_summary_delete(vzs_summary_t *summary) {
    delete summary;
}

int vzs_summary_add(vzs_summary_t *summary, const vzs_record_t *record) {
    if (!summary || !record) return 0;
    try {
        // Adds 1 or 0: a record without planes is not counted as a frame, yet its coding is still
        // taken into account below.
        summary->frames += record->n_planes > 0;
        const vzs_coding_t &coding = record->coding;
        // Once a known class is stored, later records cannot change it.
        if (summary->codec == VZS_CODEC_UNKNOWN) summary->codec = coding.codec;
        summary->typed += coding.has_type != 0;
        summary->intra += coding.has_type && coding.intra;
        for (int i = 0; i < record->n_planes; i++) {
            const vzs_plane_record_t &p = record->planes[i];
            PlaneRun &run = summary->run_of(p.plane);
            if (p.state == VZS_MEASURED && p.settled) run.settled.push_back(p.sigma);
            if (p.state == VZS_MEASURED && p.has_fine) run.fine.push_back(p.sigma_fine);
            // Added whatever the plane's state, so unmeasured and failed records keep their place
            // in the series.
            run.points.push_back({record->frame, p.sigma, p.has_estimate != 0,
                                  p.state == VZS_MEASURED && p.settled});
            vzs_plane_summary_t &c = run.counts;
            c.frames++;
            c.measured_frames += p.state == VZS_MEASURED;
            c.failed_frames += p.state == VZS_FAILED;
            c.settled_frames += p.state == VZS_MEASURED && p.settled;
            c.aligned_frames += p.state == VZS_MEASURED && p.aligned;
            if (p.state == VZS_MEASURED && p.has_keyframe) {
                run.keyframes.push_back(p.keyframe_sigma);
                c.keyframe_pairs++;
            }
            // Each estimate overwrites the one before, so sigma_end is that of the last record
            // with an estimate; later records without one leave it alone.
            if (p.has_estimate) {
                c.has_end = 1;
                c.sigma_end = p.sigma;
            }
        }
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

int vzs_summary_planes(const vzs_summary_t *summary) {
    return summary ? static_cast<int>(summary->planes.size()) : 0;
}

int vzs_summary_plane(const vzs_summary_t *summary, int i, vzs_plane_summary_t *out) {
    // i is a position in order of appearance, not a plane number; the plane's number is in
    // out->plane.
    if (!summary || !out || i < 0 || i >= vzs_summary_planes(summary)) return 0;
    const PlaneRun &run = summary->planes[static_cast<size_t>(i)];
    *out = run.counts;
    out->has_stats = !run.settled.empty();
    if (out->has_stats) {
        // Sorts a copy, because the run stays in record order and the summary is const.
        std::vector<double> sorted = run.settled;
        std::sort(sorted.begin(), sorted.end());
        out->median = percentile(sorted, 0.5);
        out->p5 = percentile(sorted, 0.05);
        out->p95 = percentile(sorted, 0.95);
    }
    out->fine_frames = static_cast<int64_t>(run.fine.size());
    out->has_fine = !run.fine.empty();
    if (out->has_fine) {
        std::vector<double> sorted = run.fine;
        std::sort(sorted.begin(), sorted.end());
        out->fine_median = percentile(sorted, 0.5);
        out->fine_p5 = percentile(sorted, 0.05);
        out->fine_p95 = percentile(sorted, 0.95);
    }
    // A stream whose every picture was intra-coded holds no pictures copied
    // from others: its keyframe pairs are frame pairs, not a reading.
    out->has_keyframes = out->keyframe_pairs >= VZS_KEYFRAME_MIN_PAIRS &&
                         vzs_summary_coding(summary) == VZS_CODEC_INTER;
    // The percentiles are also withheld while the codec class is unknown; keyframe_pairs keeps its
    // count either way.
    if (out->has_keyframes) {
        std::vector<double> sorted = run.keyframes;
        std::sort(sorted.begin(), sorted.end());
        out->keyframe_median = percentile(sorted, 0.5);
        out->keyframe_p5 = percentile(sorted, 0.05);
        out->keyframe_p95 = percentile(sorted, 0.95);
    }
    return 1;
}

vzs_codec_class_t vzs_summary_coding(const vzs_summary_t *summary) {
    if (!summary) return VZS_CODEC_UNKNOWN;
    // 200 typed records of which 200 are intra turn an inter codec into VZS_CODEC_INTRA; with 199
    // it stays inter. Requiring typed > 0 stops 0 == 0 from passing as all intra.
    if (summary->codec == VZS_CODEC_INTER && summary->typed > 0 &&
        summary->intra == summary->typed)
        return VZS_CODEC_INTRA;
    return summary->codec;
}

// With a temporal median of 2.0, a keyframe median of 2.0 stands and 1.8 does not; without a
// temporal median any value stands.
int vzs_keyframes_stand(int has_temporal, double temporal_median, double keyframe_median) {
    return !has_temporal || keyframe_median >= temporal_median;
}

int64_t vzs_summary_frames(const vzs_summary_t *summary) {
    return summary ? summary->frames : 0;
}

// Returns the text's whole length, newline included and NUL excluded, even if buf was too small. A
// caller can thus ask with a null buf, allocate one byte more and call again. A null summary or
// info gives an empty text.
int vzs_summary_json(const vzs_summary_t *summary, const vzs_summary_info_t *info,
                     const vzs_settings_t *settings, const char *profile_json, char *buf,
                     size_t size) {
    if (!summary || !info) return vz::stream::copy_out("", buf, size);
    vz::json::Writer w;
    w.begin_object();
    w.key("file").value(info->file);
    w.key("status").value(info->status ? info->status : "ok");
    w.key("error").value(info->error);
    w.key("version").value(info->version);
    w.key("duration").number(info->duration, kTimeDecimals, info->has_duration);
    w.key("frames_decoded").value(info->frames_decoded);
    w.key("frames_measured").value(summary->frames);
    w.key("frames_damaged").value(info->frames_damaged);
    w.key("sampled");
    if (info->segments > 0)
        w.begin_object()
            .key("segments")
            .value(static_cast<int64_t>(info->segments))
            .key("frames")
            .value(static_cast<int64_t>(info->segment_frames))
            .end_object();
    else
        w.null();
    w.key("settings");
    if (settings) {
        w.begin_object();
        // The parameter id indexes both the definitions and settings->value, so the two must share
        // one order.
        for (int id = 0; id < VZS_PARAM_COUNT; id++) {
            const vzs_param_def_t *p = vzs_param_info(static_cast<vzs_param_id_t>(id));
            write_setting(w.key(p->key), p->kind, settings->value[id]);
        }
        w.end_object();
    } else {
        w.null();
    }
    // The derived class, not the stored codec, so that it agrees with the test that decides
    // has_keyframes.
    const vzs_codec_class_t coding = vzs_summary_coding(summary);
    w.key("coding");
    if (coding != VZS_CODEC_UNKNOWN)
        w.value(vzs_codec_class_name(coding));
    else
        w.null();
    w.key("planes").begin_object();
    for (int i = 0; i < vzs_summary_planes(summary); i++) {
        // Left unset here because vzs_summary_plane fills it whole for any i within this loop's
        // range.
        vzs_plane_summary_t p;
        vzs_summary_plane(summary, i, &p);
        w.key(vzs_plane_name(p.plane)).begin_object();
        w.key("sigma_end").number(p.sigma_end, kSigmaDecimals, p.has_end);
        w.key("median").number(p.median, kSigmaDecimals, p.has_stats);
        w.key("p5").number(p.p5, kSigmaDecimals, p.has_stats);
        w.key("p95").number(p.p95, kSigmaDecimals, p.has_stats);
        w.key("frames").value(p.frames);
        w.key("measured_frames").value(p.measured_frames);
        w.key("settled_frames").value(p.settled_frames);
        w.key("aligned_frames").value(p.aligned_frames);
        w.key("failed_frames").value(p.failed_frames);
        w.key("fine");
        if (p.has_fine)
            w.begin_object()
                .key("median")
                .number(p.fine_median, kSigmaDecimals)
                .key("p5")
                .number(p.fine_p5, kSigmaDecimals)
                .key("p95")
                .number(p.fine_p95, kSigmaDecimals)
                .end_object();
        else
            w.null();
        // Always an object, unlike fine: the number of pairs is written even when there are too
        // few for percentiles.
        w.key("keyframes").begin_object();
        w.key("pairs").value(p.keyframe_pairs);
        w.key("median").number(p.keyframe_median, kSigmaDecimals, p.has_keyframes);
        w.key("p5").number(p.keyframe_p5, kSigmaDecimals, p.has_keyframes);
        w.key("p95").number(p.keyframe_p95, kSigmaDecimals, p.has_keyframes);
        w.end_object();
        write_series(w.key("series"), summary->planes[static_cast<size_t>(i)].points);
        w.end_object();
    }
    w.end_object();
    // Profiles as their writer wrote them, whole.
    w.key("profile").raw(profile_json ? profile_json : "");
    w.key("segment_profiles").raw(info->segment_profiles ? info->segment_profiles : "");
    w.end_object();
    return vz::stream::copy_out(w.text() + "\n", buf, size);
}

} // extern "C"
