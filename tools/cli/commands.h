/* SPDX-License-Identifier: BSD-2-Clause */
/* The program's commands, each given its parsed and checked options. */
#ifndef VZ_CLI_COMMANDS_H
#define VZ_CLI_COMMANDS_H

#include "errors.h"
#include "profile_output.h"
#include "report.h"
#include "measure.h"
#include "video_reader.h"
#include "vzstream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::cli {

struct EstimateOptions {
    std::vector<std::string> inputs; /* in order: folders and lists expanded */
    bool file_column = false;        /* every record and line names its file */
    int jobs = 1;                    /* files measured at once */
    std::string output;              /* -o: the records; "" standard output */
    std::string summary;             /* --summary: JSON lines; "-" standard output */
    std::string report;              /* --report: the HTML page of the summaries */
    double start = 0.0, duration = 0.0;
    vz::media::Sampling sampling;
    std::optional<RawFormat> raw;
    vzs_plane_choice_t planes = VZS_PLANE_Y;
    OutputFormat format = OutputFormat::csv;
    vzs_settings_t settings{}; /* checked by the stream layer */
    int64_t max_frames = 0;    /* 0: all */
    bool tolerate_errors = false;
    std::string plot, histogram, debug_view;
    ProfileOutputs profile;
    std::optional<double> true_sigma;
};

struct SynthOptions {
    std::string output;
    double sigma = 2.0;
    double signal_gain = 0.0;   /* noise variance sigma^2 + signal_gain x brightness */
    std::vector<double> kernel; /* noise through it along x and y; empty: white */
    int width = 320;
    int height = 240;
    int64_t frames = 60;
    int64_t first = 0;
    std::string motion = "none";
    uint32_t seed = 1;
    std::string pix_fmt; /* empty: yuv420p, or gray for image files */
    int fps = 25;
};

struct ThresholdsOptions {
    int32_t level = 0;  /* Q24 */
    int32_t factor = 0; /* Q16 */
    int32_t offset = 0; /* Q16 */
    std::string apply_in, apply_out;
};

/* Each returns the exit code, or throws RuntimeFailure / UsageFailure. */
int run_estimate(const EstimateOptions &options);
int run_synth(const SynthOptions &options);
int run_thresholds(const ThresholdsOptions &options);

} // namespace vz::cli

#endif
