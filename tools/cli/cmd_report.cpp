// SPDX-License-Identifier: BSD-2-Clause
#include "cmd_report.h"

#include "errors.h"
#include "html.h"
#include "output.h"
#include "page.h"
#include "summary.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace vz::cli {

namespace {

// Turns summary lines into one HTML page by two routes: run_report reads them from a file,
// write_report takes them from memory. Both parse into FileSummary values, have report::make_page
// build a Page, and hand its rendered text to write_whole_file. Both also rethrow SummaryError as
// RuntimeFailure, so bad lines reach callers as one error type. Times on the page are UTC text, to
// the minute.
std::string utc_text(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

/* The summary has no time of its own; the time it was last written is when
 * its last file was measured. */
std::string written_at(const std::string &path) {
    struct stat info {};
    // A failed stat costs only the time shown: the page is still made, with these words in its
    // place.
    if (stat(path.c_str(), &info) != 0) return "an unknown time";
    return utc_text(info.st_mtime);
}

} // namespace

void add_report(CLI::App &app, ReportArgs &args) {
    CLI::App *cmd = app.add_subcommand(
        "report", "Make one self-contained HTML page of a measured folder: a sortable table "
                  "of the files, and per file sigma over time and by brightness");
    cmd->add_option("SUMMARY", args.summary, "The summary lines estimate --summary wrote")
        ->type_name("FILE.jsonl")
        ->required();
    cmd->add_option("-o,--output", args.output, "The page to write")
        ->type_name("FILE.html")
        ->required();
}

int run_report(const ReportArgs &args) {
    // Output checks come before the summary is opened, so a refused path ends the command before
    // any parsing.
    refuse_unsafe_outputs({{"--output", args.output}}, {{"SUMMARY", args.summary}}, false);
    check_output_path(args.output);
    std::ifstream in(args.summary, std::ios::binary);
    if (!in) throw RuntimeFailure(args.summary + ": cannot open: " + std::strerror(errno));
    std::vector<report::FileSummary> files;
    try {
        files = report::read_summary(in, args.summary);
    } catch (const report::SummaryError &e) {
        throw RuntimeFailure(e.what());
    }
    // Two times go in: when the summary file was last modified, then when this page is made.
    const report::Page page = report::make_page(files, args.summary, written_at(args.summary),
                                                utc_text(std::time(nullptr)));
    write_whole_file(args.output, report::render_html(page));
    return kExitOk;
}

void write_report(const std::vector<std::string> &summary_lines, const std::string &source,
                  const std::string &path) {
    std::vector<report::FileSummary> files;
    try {
        for (const std::string &line : summary_lines)
            files.push_back(report::parse_summary_line(line));
    } catch (const report::SummaryError &e) {
        throw RuntimeFailure(path + ": " + e.what());
    }
    // One clock reading serves both times, as the lines come from memory and have no file to ask;
    // two readings could straddle a minute and differ.
    const std::string now = utc_text(std::time(nullptr));
    const report::Page page = report::make_page(files, source, now, now);
    write_whole_file(path, report::render_html(page));
}

} // namespace vz::cli
