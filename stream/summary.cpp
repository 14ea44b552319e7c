// Per-file summary: counts and sigma statistics per plane over a run's
// records.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "text.h"
#include "vzstream.h"

namespace {

// One record of a plane, as the summary's series keeps it.
struct Point {
    int64_t frame;
    double sigma; // valid with has_estimate
    // Narrower than the record's own flag: true just when the frame was also measured, since a
    // failed frame can still carry settled from earlier updates.
    bool has_estimate, settled;
};

// Grows by one Point per record of the plane, so memory rises with the length of the run; the
// series is thinned only when the JSON is written.
struct PlaneRun {
    vzs_plane_summary_t counts{};
    std::vector<double> settled; // sigma of every settled record
    std::vector<Point> points;   // every record, for the series
};

// The summary's series of a plane: m = min(n, VZS_SUMMARY_SERIES_MAX) of
// its n records, the j-th of them record j (n - 1) / (m - 1) (rounded
// down), so that the first and the last are always among them.
std::string series_json(const std::vector<Point> &points) {
    const size_t n = points.size();
    // Up to the maximum, m equals n and record j is taken as it is. With 239 records and m = 120
    // the index is j * 238 / 119 = 2j, giving records 0, 2, ... 238.
    const size_t m = std::min<size_t>(n, VZS_SUMMARY_SERIES_MAX);
    std::string frames, sigmas, settled;
    for (size_t j = 0; j < m; j++) {
        // A single record would make m - 1 zero, hence the separate case. Multiplying before
        // dividing keeps the steps even; the other order would round the step itself down.
        const Point &p = points[m > 1 ? j * (n - 1) / (m - 1) : 0];
        char f[32], v[32];
        std::snprintf(f, sizeof f, "%lld", static_cast<long long>(p.frame));
        if (p.has_estimate)
            std::snprintf(v, sizeof v, "%.4f", p.sigma);
        else
            std::snprintf(v, sizeof v, "null");
        // Each item brings its comma in front and list drops the first character, so ",3,7"
        // becomes "[3,7]". The three strings grow together, which keeps entry j of each about the
        // same record.
        frames += std::string(",") + f;
        sigmas += std::string(",") + v;
        settled += p.settled ? ",true" : ",false";
    }
    auto list = [](const std::string &items) {
        return "[" + (items.empty() ? std::string() : items.substr(1)) + "]";
    };
    return "{\"frame\":" + list(frames) + ",\"sigma\":" + list(sigmas) +
           ",\"settled\":" + list(settled) + "}";
}

// The p-th percentile of sorted values, interpolating between neighbours.
double percentile(const std::vector<double> &sorted, double p) {
    // The values must be sorted and not empty: for an empty vector size() - 1 wraps round. For 1,
    // 2, 3, 4 and p = 0.5, pos is 1.5, lo 1 and hi 2, which gives 2 + 0.5 * (3 - 2) = 2.5.
    const double pos = p * static_cast<double>(sorted.size() - 1);
    const size_t lo = static_cast<size_t>(pos);
    // Clamped so that a single value, or p = 1, does not read past the end.
    const size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (pos - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

// A null pointer becomes the bare JSON word; any other text is quoted and escaped.
std::string text_or_null(const char *s) {
    return s ? vz::stream::json_text(s) : "null";
}

// A value of the stream's results: four decimals, as in the records.
std::string sigma_or_null(bool valid, double v) {
    if (!valid) return "null";
    char t[32];
    std::snprintf(t, sizeof t, "%.4f", v);
    return t;
}

// A setting as JSON: whole numbers as such, reals in full, flags as true or
// false.
std::string setting(vzs_kind_t kind, double v) {
    char t[40];
    if (kind == VZS_BOOL) return v != 0.0 ? "true" : "false";
    // 17 significant digits let a double be read back exactly.
    if (kind == VZS_INT)
        std::snprintf(t, sizeof t, "%.0f", v);
    else
        std::snprintf(t, sizeof t, "%.17g", v);
    return t;
}

} // namespace

struct vzs_summary {
    std::vector<PlaneRun> planes; // in order of appearance
    int64_t frames = 0;           // records with a plane

    // Finds the plane's entry or appends one with zero counts. Appending may move the vector's
    // elements, so the reference holds only until the next call that adds a plane.
    PlaneRun &run_of(int plane) {
        for (PlaneRun &r : planes)
            if (r.counts.plane == plane) return r;
        planes.emplace_back();
        planes.back().counts.plane = plane;
        return planes.back();
    }
};

extern "C" {

vzs_summary_t *vzs_summary_create(void) {
    return new (std::nothrow) vzs_summary;
}

void vzs_summary_delete(vzs_summary_t *summary) {
    delete summary;
}

int vzs_summary_add(vzs_summary_t *summary, const vzs_record_t *record) {
    if (!summary || !record) return 0;
    // Vectors grow in here, and an exception must not pass through the C interface, so running out
    // of memory becomes a return of 0.
    try {
        summary->frames += record->n_planes > 0;
        for (int i = 0; i < record->n_planes; i++) {
            const vzs_plane_record_t &p = record->planes[i];
            PlaneRun &run = summary->run_of(p.plane);
            // The state is tested too because the stream fills in settled for failed frames as
            // well, with the sigma kept from before; counting those would weigh an old value again
            // in the percentiles.
            if (p.state == VZS_MEASURED && p.settled) run.settled.push_back(p.sigma);
            run.points.push_back({record->frame, p.sigma, p.has_estimate != 0,
                                  p.state == VZS_MEASURED && p.settled});
            vzs_plane_summary_t &c = run.counts;
            c.frames++;
            c.measured_frames += p.state == VZS_MEASURED;
            c.failed_frames += p.state == VZS_FAILED;
            c.settled_frames += p.state == VZS_MEASURED && p.settled;
            c.aligned_frames += p.state == VZS_MEASURED && p.aligned;
            // Failed frames that kept a level count here too. Nothing clears has_end, so after a
            // restart the old sigma stands until the new estimator has one.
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

// The index follows the order of first appearance, not the plane number. A refused call leaves
// *out untouched.
int vzs_summary_plane(const vzs_summary_t *summary, int i, vzs_plane_summary_t *out) {
    if (!summary || !out || i < 0 || i >= vzs_summary_planes(summary)) return 0;
    const PlaneRun &run = summary->planes[static_cast<size_t>(i)];
    *out = run.counts;
    // Guards percentile, which needs at least one value; without settled records the statistics
    // stay zero from the counts.
    out->has_stats = !run.settled.empty();
    if (out->has_stats) {
        // Sorts a copy, as the summary is const here and may take more records afterwards; each
        // call therefore pays for a full sort.
        std::vector<double> sorted = run.settled;
        std::sort(sorted.begin(), sorted.end());
        out->median = percentile(sorted, 0.5);
        out->p5 = percentile(sorted, 0.05);
        out->p95 = percentile(sorted, 0.95);
    }
    return 1;
}

int64_t vzs_summary_frames(const vzs_summary_t *summary) {
    return summary ? summary->frames : 0;
}

// Builds the whole line first and copies it out last, so a call with a null buf returns the length
// needed. A null summary or info gives an empty text and length 0.
int vzs_summary_json(const vzs_summary_t *summary, const vzs_summary_info_t *info,
                     const vzs_settings_t *settings, const char *profile_json, char *buf,
                     size_t size) {
    if (!summary || !info) return vz::stream::copy_out("", buf, size);
    std::string t = "{\"file\":" + text_or_null(info->file);
    t += ",\"status\":" + text_or_null(info->status ? info->status : "ok");
    t += ",\"error\":" + text_or_null(info->error);
    t += ",\"version\":" + text_or_null(info->version);
    char n[64];
    if (info->has_duration)
        std::snprintf(n, sizeof n, "%.6f", info->duration);
    else
        std::snprintf(n, sizeof n, "null");
    t += std::string(",\"duration\":") + n;
    std::snprintf(n, sizeof n, ",\"frames_decoded\":%lld,\"frames_measured\":%lld",
                  static_cast<long long>(info->frames_decoded),
                  static_cast<long long>(summary->frames));
    t += n;
    std::snprintf(n, sizeof n, ",\"frames_damaged\":%lld",
                  static_cast<long long>(info->frames_damaged));
    t += n;
    if (info->segments > 0) {
        std::snprintf(n, sizeof n, ",\"sampled\":{\"segments\":%ld,\"frames\":%ld}",
                      static_cast<long>(info->segments), static_cast<long>(info->segment_frames));
        t += n;
    } else {
        t += ",\"sampled\":null";
    }
    t += ",\"settings\":";
    if (settings) {
        t += "{";
        // The id indexes both the table and the values, so the two must keep the same order.
        for (int id = 0; id < VZS_PARAM_COUNT; id++) {
            const vzs_param_def_t *p = vzs_param_info(static_cast<vzs_param_id_t>(id));
            t += std::string(id ? "," : "") + "\"" + p->key +
                 "\":" + setting(p->kind, settings->value[id]);
        }
        t += "}";
    } else {
        t += "null";
    }
    t += ",\"planes\":{";
    // Every i is in range, so the result of vzs_summary_plane needs no check.
    for (int i = 0; i < vzs_summary_planes(summary); i++) {
        vzs_plane_summary_t p;
        vzs_summary_plane(summary, i, &p);
        char counts[200];
        // The text ends in the series key, so the output of series_json must follow it directly.
        std::snprintf(counts, sizeof counts,
                      ",\"frames\":%lld,\"measured_frames\":%lld,\"settled_frames\":%lld,"
                      "\"aligned_frames\":%lld,\"failed_frames\":%lld,\"series\":",
                      static_cast<long long>(p.frames), static_cast<long long>(p.measured_frames),
                      static_cast<long long>(p.settled_frames),
                      static_cast<long long>(p.aligned_frames),
                      static_cast<long long>(p.failed_frames));
        t += std::string(i ? "," : "") + "\"" + vzs_plane_name(p.plane) +
             "\":{\"sigma_end\":" + sigma_or_null(p.has_end, p.sigma_end) +
             ",\"median\":" + sigma_or_null(p.has_stats, p.median) +
             ",\"p5\":" + sigma_or_null(p.has_stats, p.p5) +
             ",\"p95\":" + sigma_or_null(p.has_stats, p.p95) + counts +
             series_json(summary->planes[static_cast<size_t>(i)].points) + "}";
    }
    t += "},\"profile\":";
    // A profile as vzs_profile_json writes it ends in a newline: not here.
    const auto trimmed = [](const char *json) {
        // The JSON goes in as given, without escaping or parsing, so the caller must pass a valid
        // value with no newline inside, or the summary is no longer one line. Null or blank text
        // becomes null.
        std::string text = json ? json : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text.empty() ? std::string("null") : text;
    };
    t += trimmed(profile_json);
    t += ",\"segment_profiles\":" + trimmed(info ? info->segment_profiles : nullptr);
    t += "}\n";
    return vz::stream::copy_out(t, buf, size);
}

} // extern "C"
