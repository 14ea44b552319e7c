/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The page of a report, before it is HTML: the table of files and the
 * charts of each, with every value already decided. The HTML writer only
 * lays it out, so what the reader sees is tested here.
 */
#ifndef VZ_REPORT_PAGE_H
#define VZ_REPORT_PAGE_H

#include "chart.h"
#include "summary.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vz::report {

struct Column {
    std::string title;     /* in full, as a tooltip and for tests: "σ Y median" */
    bool numeric = false;  /* sorted as numbers, else as text */
    std::string group;     /* the header above, shared with its neighbours: "σ Y" */
    std::string label;     /* under the group: "median"; none: the title alone */
};

/* What a cell shows and what it sorts by: a number (none sorts last) or,
 * for text columns, the text itself. */
struct Cell {
    Cell() = default;
    Cell(std::string text_, std::optional<double> key_) : text(std::move(text_)), key(key_) {}
    std::string text;
    std::optional<double> key;
    std::string note;    /* a tooltip: the keyframe pairs; none: empty */
    bool stands = false; /* the reading that stands for an inter-coded file's noise */
};

struct Row {
    std::string file;
    bool failed = false;
    std::vector<Cell> cells; /* one per column */
};

struct Table {
    std::vector<Column> columns;
    std::vector<Row> rows; /* in the summary's order */
    std::vector<std::string> notes; /* what the columns mean, under the table */
};

/* A line of a chart in data units; a gap where a point is missing. */
struct FileSection {
    std::string file, status;
    std::optional<std::string> error;
    std::vector<std::pair<std::string, std::string>> facts; /* label, value */
    std::optional<Chart> over_time;                         /* sigma against frame, per plane */
    std::vector<Chart> by_brightness;                       /* per plane with a profile */
    /* Per plane with a profile: label, and each lag "dx,dy" with its rho. */
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
        correlation;
};

/* What made the measurements: versions and settings seen, with how many
 * files each. */
struct Provenance {
    std::vector<std::pair<std::string, int>> versions;
    std::vector<std::pair<std::string, int>> settings; /* "key=value, ..." */
};

struct Page {
    std::string title, source, measured_at, made_at;
    int files = 0, failed = 0;
    std::optional<Chart> folder; /* every file's sigma per plane, at a glance */
    Table table;
    std::vector<FileSection> sections;                         /* measured files, in order */
    std::vector<std::pair<std::string, std::string>> failures; /* file, error */
    Provenance provenance;
};

/* The planes any file measured, in the order y, u, v. */
std::vector<std::string> planes_seen(const std::vector<FileSummary> &files);

/* Whether the keyframe reading stands for the noise a plane's pictures
 * hold: of an inter-coded file with a keyframe median, by the stream
 * layer's rule (vzs_keyframes_stand, the larger of the two); else the
 * temporal reading stands. */
bool keyframes_stand(const FileSummary &file, const PlaneSummary &plane);

/* Per plane seen, the columns end, median, p95, settled; fine when a file
 * has the fine reading, keyframes (kf) when a file is inter-coded or read
 * keyframe pairs; Coding when a file says its coding. */
Table make_table(const std::vector<FileSummary> &files);
/* Every file's median sigma per plane with its p5..p95, in the summary's
 * order (x: the file's number from 1), after each plane's the keyframe
 * medians of inter-coded files as rings (marked where they stand), failed
 * files marked; none when no file measured any plane nor failed. */
std::optional<Chart> folder_chart(const std::vector<FileSummary> &files);
/* The error of a failed file without the file's name before it, as the
 * page shows it beside the name. */
std::string error_text(const FileSummary &file);
FileSection make_section(const FileSummary &file);

/* source: the summary's name; measured_at: when it was written; made_at:
 * now. */
Page make_page(const std::vector<FileSummary> &files, const std::string &source,
               const std::string &measured_at, const std::string &made_at);

/* A number as the page shows it: fixed digits, "–" for none. */
std::string format_number(std::optional<double> value, int digits);

} // namespace vz::report

#endif
