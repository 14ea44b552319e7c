/*
 * What `estimate` prints: the stream layer's record of every frame (csv or
 * json, one line per plane), or a summary table at the end. The series are
 * kept from the records for the summary and the chart either way.
 */
#ifndef VZ_CLI_REPORT_H
#define VZ_CLI_REPORT_H

#include "output.h"
#include "vzstream.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vz::cli {

enum class OutputFormat { csv, json, summary };

/* One plane's result for one frame, taken from its record. */
struct Sample {
    int64_t frame = 0;
    double pts = 0.0;
    bool has_pts = false;
    bool restart = false; /* the first frame of fresh estimators */
    bool has_estimate = false;
    double sigma = 0.0; /* valid with has_estimate */
    bool settled = false;
    bool aligned = false;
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
    bool align = false;
    /* Damage passed over with --tolerate-errors. */
    bool damaged = false;
    std::string first_damage;
    int64_t damaged_frames = 0;
    int64_t dropped_packets = 0;
};

class Report {
public:
    Report(OutputFormat format, TextOutput &out);

    /* Prints the record (csv and json) and adds its planes to their series. */
    void add(const vzs_record_t &record);
    /* Prints the summary (summary format only) and flushes; a failed write
     * throws RuntimeFailure, as every write of the report does. */
    void finish(const RunInfo &info);

    const std::vector<PlaneSeries> &series() const { return series_; }

private:
    PlaneSeries &plane(const char *name);

    OutputFormat format_;
    TextOutput &out_;
    std::vector<PlaneSeries> series_;
    std::string line_; /* the record's text */
};

/* Median, minimum and maximum of sigma over the settled samples; frames is 0
 * when none has settled. */
struct SigmaStats {
    size_t frames = 0;
    double median = 0.0, min = 0.0, max = 0.0;
};
SigmaStats settled_stats(const PlaneSeries &series);

/* The last sample with an estimate, or null. */
const Sample *last_estimate(const PlaneSeries &series);

} // namespace vz::cli

#endif
