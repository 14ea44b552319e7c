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
    /* The summary's statistics per plane and the input's coding, as the
     * summary line gives them (media::FileResult). */
    std::vector<vzs_plane_summary_t> planes;
    vzs_codec_class_t coding = VZS_CODEC_UNKNOWN;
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
    /* Adds the record's planes to their series (for the chart); a warm-up
     * record (of a sampled segment) never counts as settled. */
    void add(const vzs_record_t &record, bool warmup = false);

    const std::vector<PlaneSeries> &series() const { return series_; }

private:
    PlaneSeries &plane(const char *name);
    std::vector<PlaneSeries> series_;
};

/* The summary table: the summary line's statistics (info.planes,
 * info.coding) laid out for a reader. */
std::string summary_table(const RunInfo &info);

} // namespace vz::cli

#endif
