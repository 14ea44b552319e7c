/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What `estimate` prints of a file: the stream layer's record of every frame
 * (csv or json, one line per plane, the file first when there are several
 * inputs), or a summary table at the end. The series are kept from the
 * records for the summary table and the chart either way.
 */
#ifndef VZ_CLI_REPORT_H
#define VZ_CLI_REPORT_H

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
    bool has_fine = false;   /* the fine reading has settled */
    double sigma_fine = 0.0; /* valid with has_fine */
};

struct PlaneSeries {
    std::string name; /* "y", "u" or "v" */
    std::vector<Sample> samples;
    std::vector<double> keyframes; /* the keyframe pairs' sigma */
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

/* The CSV header, with the file column first when file_column. */
std::string csv_header(bool file_column);

/* A record's lines in format (csv or json; "" for summary), each line led
 * by the file (a CSV field, or the JSON member "file") when file is not
 * null. */
std::string record_text(OutputFormat format, const vzs_record_t &record, const char *file);

class Report {
public:
    /* Adds the record's planes to their series; a warm-up record (of a
     * sampled segment) never counts as settled, as in the JSON summary. */
    void add(const vzs_record_t &record, bool warmup = false);
    /* The summary table. */
    std::string summary_text(const RunInfo &info) const;

    const std::vector<PlaneSeries> &series() const { return series_; }

private:
    PlaneSeries &plane(const char *name);

    void keyframe_lines(std::string &out) const;
    std::vector<PlaneSeries> series_;
    /* The codec's class, and records that said how their picture was
     * coded, and of them the intra-coded ones. */
    vzs_codec_class_t codec_ = VZS_CODEC_UNKNOWN;
    int64_t typed_ = 0, intra_ = 0;
};

/* Median, minimum and maximum of sigma over the settled samples; frames is 0
 * when none has settled. */
struct SigmaStats {
    size_t frames = 0;
    double median = 0.0, min = 0.0, max = 0.0;
};
SigmaStats settled_stats(const PlaneSeries &series);
/* The median of the fine reading over the frames past the warm-up where it
 * settled; false with none. */
bool fine_median(const PlaneSeries &series, double *median);

/* The last sample with an estimate, or null. */
const Sample *last_estimate(const PlaneSeries &series);

} // namespace vz::cli

#endif
