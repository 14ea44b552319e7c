// Per-file summary: counts and sigma statistics per plane over a run's
// records.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "vzstream.h"

namespace {

struct PlaneRun {
    vzs_plane_summary_t counts{};
    std::vector<double> settled; // sigma of every settled record
};

// The p-th percentile of sorted values, interpolating between neighbours.
double percentile(const std::vector<double> &sorted, double p) {
    const double pos = p * static_cast<double>(sorted.size() - 1);
    const size_t lo = static_cast<size_t>(pos);
    const size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (pos - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

} // namespace

struct vzs_summary {
    std::vector<PlaneRun> planes; // in order of appearance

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
    try {
        for (int i = 0; i < record->n_planes; i++) {
            const vzs_plane_record_t &p = record->planes[i];
            PlaneRun &run = summary->run_of(p.plane);
            if (p.state == VZS_MEASURED && p.settled) run.settled.push_back(p.sigma);
            vzs_plane_summary_t &c = run.counts;
            c.frames++;
            c.measured_frames += p.state == VZS_MEASURED;
            c.failed_frames += p.state == VZS_FAILED;
            c.settled_frames += p.state == VZS_MEASURED && p.settled;
            c.aligned_frames += p.state == VZS_MEASURED && p.aligned;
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
    if (!summary || !out || i < 0 || i >= vzs_summary_planes(summary)) return 0;
    const PlaneRun &run = summary->planes[static_cast<size_t>(i)];
    *out = run.counts;
    out->has_stats = !run.settled.empty();
    if (out->has_stats) {
        std::vector<double> sorted = run.settled;
        std::sort(sorted.begin(), sorted.end());
        out->median = percentile(sorted, 0.5);
        out->p5 = percentile(sorted, 0.05);
        out->p95 = percentile(sorted, 0.95);
    }
    return 1;
}

} // extern "C"
