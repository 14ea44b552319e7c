/*
 * What `estimate` prints: one line per frame and plane (csv or json), or a
 * summary table at the end. The series are kept for the summary and the
 * chart either way.
 */
#ifndef VZ_CLI_REPORT_H
#define VZ_CLI_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vz::cli {

enum class OutputFormat { csv, json, summary };

/* One plane's estimate for one frame. */
struct Sample {
    int64_t frame = 0;
    double pts = 0.0;
    bool has_pts = false;
    int64_t age = 0; /* frames since its estimator started (0: the first) */
    int32_t level = 0;
    double sigma = 0.0;
};

struct PlaneSeries {
    std::string name; /* "y", "u" or "v" */
    std::vector<Sample> samples;
};

struct RunInfo {
    std::string input;
    std::string description;
    int64_t frames = 0;
    int32_t count = 0;
    double estimator_seconds = 0.0;
    double decode_seconds = 0.0;
    bool has_true_sigma = false;
    double true_sigma = 0.0;
    /* With alignment on: per series of the report, the frames compared with
     * a motion-aligned reference. */
    bool align = false;
    std::vector<int64_t> aligned_frames;
};

class Report {
public:
    Report(OutputFormat format, std::FILE *out);

    /* Series index for a plane name, created on first use. */
    size_t plane(const std::string &name);
    void add(size_t plane, const Sample &sample);
    /* Prints the summary (summary format only) and flushes. */
    void finish(const RunInfo &info);

    const std::vector<PlaneSeries> &series() const { return series_; }

private:
    OutputFormat format_;
    std::FILE *out_;
    std::vector<PlaneSeries> series_;
};

/* Median, minimum and maximum of sigma over the samples of age >= count
 * (all but each estimator's first frame when there are none). */
struct SigmaStats {
    size_t frames = 0;
    double median = 0.0, min = 0.0, max = 0.0;
};
SigmaStats settled_stats(const PlaneSeries &series, int32_t count);

} // namespace vz::cli

#endif
