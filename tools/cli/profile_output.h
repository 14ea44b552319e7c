/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The noise profile as the program writes it at the end of `estimate`:
 * --profile FILE.json, the stream layer's JSON of every measured plane
 * (vzs_profile_json), and --profile-plot FILE.png, sigma against brightness
 * per plane with the fit of its variance, beside the noise's correlation.
 * and --grain-table FILE.tbl, the film-grain table for AV1 encoders made
 * from that profile (grain/). Each turns the setting `profile` on; the
 * table's on/off option of that name gives way to the file option.
 */
#ifndef VZ_CLI_PROFILE_OUTPUT_H
#define VZ_CLI_PROFILE_OUTPUT_H

#include "chart.h"
#include "measure.h"
#include "vzstream.h"

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vz::cli {

/* The size of the profile picture, pixels. */
inline constexpr int kProfilePlotWidth = 960;
inline constexpr int kProfilePlotHeight = 480;

struct ProfileOutputs {
    std::string json;        /* --profile */
    std::string plot;        /* --profile-plot */
    std::string grain_table; /* --grain-table: the AV1 film-grain table (grain/) */

    bool wanted() const { return !json.empty() || !plot.empty() || !grain_table.empty(); }
};

/* The options --profile, --profile-plot and --grain-table. */
void add_profile_options(CLI::App &cmd, ProfileOutputs &outputs);

/* Checks the names (UsageFailure) and sets the setting `profile` when an
 * output wants it. */
void finish_profile_options(const ProfileOutputs &outputs, vzs_settings_t &settings);

/* After every usage check, before any work: the files can be made
 * (RuntimeFailure). */
void check_profile_paths(const ProfileOutputs &outputs);

/* Writes the outputs asked for from a file's profile (the film-grain table
 * from its scenes, one entry each; of an inter-coded file, from the profile
 * of its keyframe pairs, one entry); throws RuntimeFailure. Returns the
 * lines for stderr, each ending in "\n": which pairs the outputs describe,
 * for an inter-coded file, and what the film-grain table's levels came from
 * (vzg_levels_text), when one was written; "" for neither. */
std::string write_profile_outputs(const ProfileOutputs &outputs, const vz::media::FileResult &file);

/* The picture's two panels as charts (report/chart.h): sigma per band with
 * the fit and the estimator's sigma, the legend inside; the correlation per
 * lag, the planes' bars side by side, their grain sizes as notes. */
vz::report::Chart band_chart(const std::vector<vzs_profile_t> &profiles);
vz::report::Chart correlation_chart(const std::vector<vzs_profile_t> &profiles);

/* The picture of some planes' profiles, PNG: the two charts on one canvas. */
void plot_profile(const std::string &path, const std::vector<vzs_profile_t> &profiles);

} // namespace vz::cli

#endif
