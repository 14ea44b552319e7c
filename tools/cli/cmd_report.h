/* SPDX-License-Identifier: BSD-2-Clause */
/* `vuzudovu report SUMMARY.jsonl -o report.html`: the HTML page of a
 * measured folder, from the summary lines `estimate --summary` wrote. */
#ifndef VZ_CLI_CMD_REPORT_H
#define VZ_CLI_CMD_REPORT_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace vz::cli {

struct ReportArgs {
    std::string summary, output;
};

void add_report(CLI::App &app, ReportArgs &args);

/* Returns the exit code, or throws RuntimeFailure / UsageFailure. */
int run_report(const ReportArgs &args);

/* The page of summary lines (as vzs_summary_json writes them) to path,
 * whole or not at all; source names where they come from. Throws
 * RuntimeFailure. */
void write_report(const std::vector<std::string> &summary_lines, const std::string &source,
                  const std::string &path);

} // namespace vz::cli

#endif
