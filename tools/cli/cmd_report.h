/* `vuzudovu report SUMMARY.jsonl -o report.html`: the HTML page of a
 * measured folder, from the summary lines `estimate --summary` wrote. */
#ifndef VZ_CLI_CMD_REPORT_H
#define VZ_CLI_CMD_REPORT_H

#include <CLI/CLI.hpp>

#include <string>

namespace vz::cli {

struct ReportArgs {
    std::string summary, output;
};

void add_report(CLI::App &app, ReportArgs &args);

/* Returns the exit code, or throws RuntimeFailure / UsageFailure. */
int run_report(const ReportArgs &args);

} // namespace vz::cli

#endif
