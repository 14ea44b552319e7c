// SPDX-License-Identifier: BSD-2-Clause
// Fuzzer of the report's reader of summary lines (report/summary.cpp) and
// of the page made from what it accepts. The input is the text of a
// summary file, any number of lines. Checked:
// - refused: the message names the file and a line within the text;
// - accepted: a file per line that is not blank, the page made and written
//   whole (one script of ours, the end of the document), and no number in
//   its charts that is not finite; the fine and keyframe readings whole,
//   and the keyframe reading standing only for inter-coded files.
// Only the verdicts, line numbers and counts go into the digest: the page
// itself holds numbers printed from floating point.
#include <cstdint>
#include <sstream>
#include <string>

#include "html.h"
#include "input.h"
#include "page.h"
#include "summary.h"

namespace {

constexpr const char *kName = "fuzz.jsonl";

int64_t lines_of(const std::string &s) {
    int64_t n = 1;
    for (char c : s) n += c == '\n';
    return n;
}

int64_t count(const std::string &text, const std::string &what) {
    int64_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

/* Nothing a chart draws or labels is "nan" or "inf" (its tooltips hold
 * the files' names and errors, which may say anything). */
void check_charts(const std::string &html) {
    for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
        const size_t end = html.find("</svg>", at);
        FUZZ_CHECK(end != std::string::npos);
        std::string svg = html.substr(at, end - at);
        for (size_t t = svg.find("<title>"); t != std::string::npos; t = svg.find("<title>", t)) {
            const size_t close = svg.find("</title>", t);
            FUZZ_CHECK(close != std::string::npos);
            svg.erase(t, close + 8 - t);
        }
        FUZZ_CHECK(svg.find("nan") == std::string::npos);
        FUZZ_CHECK(svg.find("inf") == std::string::npos);
    }
}

void refused(const std::string &text, const std::string &message) {
    const std::string lead = std::string(kName) + ":";
    FUZZ_CHECK(message.rfind(lead, 0) == 0);
    const std::string rest = message.substr(lead.size());
    /* "LINE: what", or " holds no summary line" / " cannot read". */
    int64_t line = 0;
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 18)
        line = line * 10 + (rest[digits++] - '0');
    if (digits == 0) {
        FUZZ_CHECK(rest == " holds no summary line");
    } else {
        FUZZ_CHECK(line >= 1 && line <= lines_of(text));
        FUZZ_CHECK(rest.compare(digits, 2, ": ") == 0 && rest.size() > digits + 2);
    }
    vz::fuzz::fold(static_cast<uint64_t>(line));
}

/* What an accepted line's readings must be: a keyframe median from 3
 * pairs on and no more pairs than measured frames, a fine reading whole,
 * the keyframe reading standing only for an inter-coded file that has
 * one, and the coding one of its words. */
void check_readings(const vz::report::FileSummary &file) {
    if (file.coding)
        FUZZ_CHECK(*file.coding == "lossless" || *file.coding == "intra" ||
                   *file.coding == "inter");
    for (const vz::report::PlaneSummary &plane : file.planes) {
        if (plane.fine) FUZZ_CHECK(plane.fine->median && plane.fine->p5 && plane.fine->p95);
        if (plane.keyframes) {
            FUZZ_CHECK(plane.keyframes->pairs <= plane.measured_frames);
            FUZZ_CHECK(plane.keyframes->sigma.median.has_value() == (plane.keyframes->pairs >= 3));
            vz::fuzz::fold(static_cast<uint64_t>(plane.keyframes->pairs));
        }
        const bool stands = vz::report::keyframes_stand(file, plane);
        if (stands) FUZZ_CHECK(file.coding && *file.coding == "inter" && plane.keyframes);
        vz::fuzz::fold(stands);
    }
}

void accepted(const std::string &text, const std::vector<vz::report::FileSummary> &files) {
    int64_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines += line.find_first_not_of(" \t\r") != std::string::npos;
    FUZZ_CHECK(static_cast<int64_t>(files.size()) == lines);
    const vz::report::Page page = vz::report::make_page(files, kName, "then", "now");
    FUZZ_CHECK(page.files == static_cast<int>(files.size()));
    FUZZ_CHECK(page.table.rows.size() == files.size());
    const std::string html = vz::report::render_html(page);
    FUZZ_CHECK(html.rfind("<!DOCTYPE html>", 0) == 0);
    FUZZ_CHECK(html.size() > 8 && html.compare(html.size() - 8, 8, "</html>\n") == 0);
    FUZZ_CHECK(count(html, "<script") == 1 && count(html, "</script") == 1);
    check_charts(html);
    for (const vz::report::FileSummary &file : files) check_readings(file);
    vz::fuzz::fold(files.size());
    vz::fuzz::fold(static_cast<uint64_t>(page.failed));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream in(text);
    try {
        const std::vector<vz::report::FileSummary> files = vz::report::read_summary(in, kName);
        vz::fuzz::fold(1);
        accepted(text, files);
    } catch (const vz::report::SummaryError &e) {
        vz::fuzz::fold(0);
        refused(text, e.what());
    }
    return 0;
}
