// SPDX-License-Identifier: BSD-2-Clause
// The report's page model from summary lines the stream layer wrote: what
// the table and the charts hold, failed files and files without a profile
// among them, and how bad lines are refused.
#include "fixture.h"
#include "html.h"
#include "page.h"
#include "summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

using namespace vz::report;
using vz::test::FixtureRun;

/* The summary writer keeps four decimals of sigma. */
constexpr double kSigmaTolerance = 5e-5;
/* And the series at most this many records. */
constexpr size_t kSeriesMax = 120;

// What went in and what came out: runs[i] describes the same file as files[i], and the tests index
// both with one counter.
struct Folder {
    std::vector<FixtureRun> runs;
    std::vector<FileSummary> files;
};

// Takes the whole way from made-up runs through the summary writer's text to the reader's result,
// in memory. The name passed to read_summary only stands in for a file's name, as no such file is
// opened.
Folder folder(int n) {
    Folder f;
    f.runs = vz::test::fixture_folder(n);
    std::string text;
    for (const FixtureRun &run : f.runs) text += vz::test::fixture_line(run);
    std::istringstream in(text);
    f.files = read_summary(in, "folder.jsonl");
    return f;
}

// Takes a copy because it sorts. An even count gives the mean of the two middle values. The list
// must not be empty, as mid - 1 would wrap around at size 0; the callers first make sure that a
// median is due.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Looks a column up by its full title, since labels such as \"median\" repeat in every plane's
// group. A missing title is recorded as a failure and gives index 0, so the calling test goes on
// with the first column and may report more mismatches that follow from this one.
size_t column(const Table &table, const std::string &title) {
    for (size_t i = 0; i < table.columns.size(); i++)
        if (table.columns[i].title == title) return i;
    ADD_FAILURE() << "no column " << title;
    return 0;
}

// Eight runs are enough to meet each kind once: i = 4 is sampled, i = 5 has y alone, i = 6 failed,
// and i = 1, 4 and 7 ask for a profile. The expected values are computed again from the run with
// the fixture's own functions, not read from the text.
TEST(ReportSummary, ReadsEveryLineAsWritten) {
    const Folder f = folder(8);
    // This has to be an assertion that stops the test, as the loop indexes files by the count of
    // runs.
    ASSERT_EQ(f.files.size(), f.runs.size());
    for (size_t i = 0; i < f.runs.size(); i++) {
        const FixtureRun &run = f.runs[i];
        const FileSummary &file = f.files[i];
        SCOPED_TRACE(run.file);
        EXPECT_EQ(file.file, run.file);
        EXPECT_EQ(file.status, run.status);
        // The writer gives null for an empty error, which the reader keeps as no value, so both
        // sides are brought to an empty string before they are compared.
        EXPECT_EQ(file.error.value_or(""), run.error);
        EXPECT_EQ(file.frames_damaged, run.damaged);
        EXPECT_EQ(file.sampled.has_value(), run.sampled);
        EXPECT_EQ(file.profile.empty(), !run.profile || file.failed());
        EXPECT_EQ(file.settings.empty(), file.failed());
        if (file.failed()) {
            EXPECT_TRUE(file.planes.empty());
            // A failed run added no records, so there are no planes to look into.
            continue;
        }
        ASSERT_EQ(file.planes.size(), static_cast<size_t>(run.planes));
        for (int p = 0; p < run.planes; p++) {
            const PlaneSummary &plane = file.planes[p];
            EXPECT_EQ(plane.name, std::string(1, "yuv"[p]));
            EXPECT_EQ(plane.frames, run.frames);
            // Every record from settle_after on counts as settled. The folder's runs have at least
            // 40 records and settle at 8, so this is at least 32.
            EXPECT_EQ(plane.settled_frames, run.frames - run.settle_after);
            ASSERT_TRUE(plane.sigma_end);
            EXPECT_NEAR(*plane.sigma_end, vz::test::fixture_sigma(run, p, run.frames - 1),
                        kSigmaTolerance);
            // Short runs keep all their records and longer ones are thinned: at i = 1 the 77
            // records stay 77, at i = 5 the 225 records become 120.
            EXPECT_EQ(plane.series.size(), std::min(kSeriesMax, static_cast<size_t>(run.frames)));
            /* The fine reading over the settled records, the keyframe one
             * over the pairs: each of them a record's reading. */
            ASSERT_EQ(plane.fine.has_value(), run.fine);
            // The readings are collected again with the same conditions that fixture_line used to
            // write them: fine from settle_after on, keyframes at each multiple of keyframe_every
            // except record 0. If one side changes, the other must follow.
            std::vector<double> fine, keyframes;
            for (int r = 0; r < run.frames; r++) {
                if (run.fine && r >= run.settle_after)
                    fine.push_back(vz::test::fixture_fine(run, p, r));
                if (run.keyframe_every && r > 0 && r % run.keyframe_every == 0)
                    keyframes.push_back(vz::test::fixture_keyframe(run, p, r));
            }
            // Holds together with the check above only because each run here is longer than its
            // settling time. A shorter run with fine set would have no fine reading at all.
            ASSERT_EQ(plane.fine.has_value(), !fine.empty());
            if (plane.fine) {
                ASSERT_TRUE(plane.fine->median);
                EXPECT_NEAR(*plane.fine->median, median_of(fine), kSigmaTolerance);
            }
            // The keyframe part is there even for files without a single pair; such a file says 0
            // pairs and has no median.
            ASSERT_TRUE(plane.keyframes);
            EXPECT_EQ(plane.keyframes->pairs, static_cast<int64_t>(keyframes.size()));
            // A median needs at least three pairs. At i = 2 there are 114 records and so 7 pairs,
            // from 15 to 105; at i = 0 there are none and the median stays empty.
            ASSERT_EQ(plane.keyframes->sigma.median.has_value(), keyframes.size() >= 3);
            if (plane.keyframes->sigma.median) {
                EXPECT_NEAR(*plane.keyframes->sigma.median, median_of(keyframes), kSigmaTolerance);
            }
        }
        EXPECT_EQ(file.coding.value_or(""), run.coding);
        for (const PlaneProfile &profile : file.profile) {
            // The folder sets no keyframe profile, so the source can only be the fine reading or
            // the estimator, and the keyframes flag below has to be off.
            EXPECT_EQ(profile.sigma_pixel_source.value_or(""), run.fine ? "fine" : "estimator");
            EXPECT_FALSE(profile.keyframes);
        }
    }
}

/* The facts say which reading the profile's sigma per pixel is of; a line
 * from before the profile said so says nothing of it. */
TEST(ReportSection, SigmaPerPixelNamesItsReading) {
    // Each case sets the run so that the writer names another source; the last one takes the
    // member out of a finished line, as the writer itself does not leave it out.
    struct Case {
        const char *why;
        bool fine, keyframes, old;
        const char *says; /* in the fact "σ per pixel Y" */
    } cases[] = {
        {"fine", true, false, false, "(the fine reading; grain 2.50 px)"},
        {"estimator", false, false, false,
         "(the estimator's σ corrected for the correlation; grain 2.50 px)"},
        {"keyframe bands", false, true, false, "(the keyframe pairs' bands; grain 2.50 px)"},
        {"an older line", true, false, true, "(grain 2.50 px)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        FixtureRun run;
        run.file = "p.mkv";
        run.planes = 1;
        run.profile = true;
        run.fine = c.fine;
        run.keyframe_profile = c.keyframes;
        std::string line = vz::test::fixture_line(run);
        if (c.old) {
            // The comma in front belongs to the erased text, so that what remains is still valid
            // JSON. The member carries \"fine\" because the one old case is also a fine one.
            const std::string member = ",\"sigma_pixel_source\":\"fine\"";
            const size_t at = line.find(member);
            // Without this check a renamed member would give npos, and erase would throw instead
            // of showing the line.
            ASSERT_NE(at, std::string::npos) << line;
            line.erase(at, member.size());
        }
        const FileSummary file = parse_summary_line(line);
        ASSERT_EQ(file.profile.size(), 1u);
        EXPECT_EQ(file.profile[0].keyframes, c.keyframes);
        std::string fact;
        for (const auto &[label, value] : make_section(file).facts)
            if (label == "σ per pixel Y") fact = value;
        EXPECT_NE(fact.find(c.says), std::string::npos) << fact;
        // The three newer wordings all contain \"the\" and the old one has none, so the word shows
        // whether a source was named. It also means that the rest of this fact must stay free of
        // that word.
        EXPECT_EQ(fact.find("the") == std::string::npos, c.old) << fact;
    }
}

/* A line from before the fine and keyframe readings and the coding reads
 * as it did, without them. */
TEST(ReportSummary, OlderLinesReadWithoutTheNewerReadings) {
    // Makes a line with all the newer readings and cuts them out, which gives an older line
    // without keeping one as text. Keyframes every 2 of 60 records give 29 pairs, so the cut
    // readings were real ones.
    FixtureRun run;
    run.file = "old.mkv";
    run.coding = "inter";
    run.fine = true;
    run.keyframe_every = 2;
    std::string line = vz::test::fixture_line(run);
    for (const std::string &member : {std::string("\"coding\":\"inter\","),
                                      std::string("\"fine\":{"), std::string("\"keyframes\":{")}) {
        // Makes sure there is something to cut. If the writer changed a name, the loop below would
        // do nothing and the line would not be an old one.
        ASSERT_NE(line.find(member), std::string::npos) << member;
        // The search starts again after each cut because fine and keyframes occur once for each of
        // the three planes.
        for (size_t at = line.find(member); at != std::string::npos; at = line.find(member)) {
            // For an object the cut runs to its first closing brace and takes the comma after it,
            // hence the 2. This works while the object holds no inner object and is not the last
            // member of its parent.
            const size_t end = member.back() == '{' ? line.find('}', at) + 2 : at + member.size();
            line.erase(at, end - at);
        }
    }
    const FileSummary file = parse_summary_line(line);
    EXPECT_FALSE(file.coding);
    ASSERT_EQ(file.planes.size(), 3u);
    for (const PlaneSummary &plane : file.planes) {
        EXPECT_FALSE(plane.fine) << plane.name;
        EXPECT_FALSE(plane.keyframes) << plane.name;
        // The cut must not have taken the temporal reading along: each plane still has its median.
        EXPECT_TRUE(plane.median) << plane.name;
    }
    /* And the page has no column for readings no file holds. */
    const Table table = make_table({file});
    for (const Column &c : table.columns)
        for (const char *newer : {"fine", "keyframe", "Coding"})
            EXPECT_EQ(c.title.find(newer), std::string::npos) << c.title;
}

// Every file gives a row with a cell for each column of the table, and what a file lacks shows as
// a dash without a sort key. The expected values come from the parsed files, so this tests the
// table and not the reading.
TEST(ReportTable, ARowPerFileAndAColumnPerPlaneStatistic) {
    const Folder f = folder(7); /* the seventh failed, the sixth measured y only */
    const Table table = make_table(f.files);
    ASSERT_EQ(table.rows.size(), f.files.size());
    for (const char *plane : {"Y", "U", "V"}) {
        for (const char *statistic : {"end", "median", "p95"}) {
            const Column &c = table.columns[column(table, std::string("σ ") + plane + " " + statistic)];
            EXPECT_EQ(c.group, std::string("σ ") + plane);
            EXPECT_EQ(c.label, statistic);
        }
        EXPECT_EQ(table.columns[column(table, std::string("Settled ") + plane)].group,
                  std::string("σ ") + plane);
    }
    // The positions are looked up once by title and hold for every row, as a row's cells run in
    // the order of the columns.
    const size_t median_y = column(table, "σ Y median"), median_v = column(table, "σ V median");
    const size_t settled = column(table, "Settled Y"), settled_u = column(table, "Settled U");
    const size_t damaged = column(table, "Damaged");
    const size_t sampling = column(table, "Sampling");
    for (size_t i = 0; i < table.rows.size(); i++) {
        const Row &row = table.rows[i];
        const FileSummary &file = f.files[i];
        SCOPED_TRACE(file.file);
        // Rows of failed files and of files with y alone must be as long as the others; the
        // indexing below relies on it.
        ASSERT_EQ(row.cells.size(), table.columns.size());
        EXPECT_EQ(row.file, file.file);
        EXPECT_EQ(row.failed, file.failed());
        EXPECT_EQ(row.cells[damaged].key, static_cast<double>(file.frames_damaged));
        // The quarter is an integer division, as in fixture_line: at i = 4 the 188 frames give \"4
        // × 47\". Runs that are not sampled say \"full\", and so does the failed one here.
        EXPECT_EQ(row.cells[sampling].text,
                  f.runs[i].sampled ? "4 × " + std::to_string(f.runs[i].frames / 4) : "full");
        if (file.failed()) {
            // An empty key, not 0, marks a missing value, so that a failed file is not taken for
            // one without noise.
            EXPECT_FALSE(row.cells[median_y].key);
            EXPECT_EQ(row.cells[median_y].text, "–");
            EXPECT_FALSE(row.cells[settled].key);
            continue;
        }
        EXPECT_EQ(row.cells[median_y].key, file.planes[0].median);
        // The text is rounded to three decimals while the key keeps the full value, so files that
        // look equal can still differ when sorted.
        EXPECT_EQ(row.cells[median_y].text, format_number(file.planes[0].median, 3));
        EXPECT_EQ(row.cells[settled].key, static_cast<double>(file.planes[0].settled_frames));
        /* Each plane its own settled frames. */
        if (file.planes.size() > 1)
            EXPECT_EQ(row.cells[settled_u].key, static_cast<double>(file.planes[1].settled_frames));
        else
            EXPECT_FALSE(row.cells[settled_u].key);
        /* A file of y alone has nothing to sort under v. */
        EXPECT_EQ(row.cells[median_v].key.has_value(), file.planes.size() == 3);
    }
}

// The first file has only v and the second only y, yet y comes first. A plane that no file has,
// here u, is left out of the list.
TEST(ReportTable, PlanesInTheirOwnOrderWhateverTheFirstFile) {
    std::vector<FileSummary> files(2);
    files[0].planes.push_back({});
    files[0].planes[0].name = "v";
    files[1].planes.push_back({});
    files[1].planes[0].name = "y";
    EXPECT_EQ(planes_seen(files), (std::vector<std::string>{"y", "v"}));
}

/* Which reading stands for the pictures' noise, as the table, the folder
 * chart and the file's section show it: per coding, temporal and keyframe
 * medians and pairs. */
TEST(ReportReadings, TheReadingThatStandsIsShownWhereverTheFileIs) {
    // Each case puts its two medians into one file by hand and checks the choice between them in
    // the table, the folder chart and the section, which must not disagree.
    struct Case {
        const char *why;
        std::optional<std::string> coding;
        std::optional<double> temporal, keyframe;
        int64_t pairs;
        bool keyframes_stand, temporal_bold;
        const char *kf_text, *kf_note, *fact; /* fact: the start of "σ keyframes Y", "" none */
    };
    // The keyframe median stands only for inter coding, and only if it exists and is not below the
    // temporal one: 2.7 against 0.18 wins, 2.5 against 3.0 loses, and a tie goes to the keyframes.
    // With no temporal median the keyframes win unopposed. The temporal cell is marked only when
    // it beat a keyframe median, so with too few pairs neither cell is marked.
    const Case cases[] = {
        {"inter, keyframes above", "inter", 0.18, 2.7, 7, true, false, "2.700",
         "7 pairs across keyframes", "2.700 median"},
        {"inter, keyframes below", "inter", 3.0, 2.5, 4, false, true, "2.500",
         "4 pairs across keyframes", "2.500 median"},
        {"inter, equal: keyframes", "inter", 2.5, 2.5, 3, true, false, "2.500",
         "3 pairs across keyframes", "2.500 median"},
        {"inter, no temporal median", "inter", std::nullopt, 1.5, 5, true, false, "1.500",
         "5 pairs across keyframes", "1.500 median"},
        {"inter, too few pairs", "inter", 0.2, std::nullopt, 2, false, false, "–",
         "2 pairs across keyframes", "2 pairs across keyframes, fewer than 3"},
        {"inter, one pair", "inter", 0.2, std::nullopt, 1, false, false, "–",
         "1 pair across keyframes", "1 pair across keyframes, fewer than 3"},
        {"lossless", "lossless", 2.0, std::nullopt, 0, false, false, "–", "", ""},
        {"coding not known", std::nullopt, 2.0, std::nullopt, 0, false, false, "–", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        FileSummary file;
        file.file = "a.mp4";
        file.status = "ok";
        file.coding = c.coding;
        PlaneSummary y;
        y.name = "y";
        y.median = c.temporal;
        // All three values of the spread are the same, so a mix-up of percentiles does not show
        // here; the test is about which reading is chosen.
        y.keyframes = Keyframes{c.pairs, {c.keyframe, c.keyframe, c.keyframe}};
        file.planes.push_back(y);
        /* A lossless file beside it, so that every case has the columns. */
        FileSummary other = file;
        other.file = "b.mkv";
        // Inter coding alone brings the keyframe and coding columns, even with no pairs. So
        // column() finds them in the cases that have neither.
        other.coding = "inter";
        const std::vector<FileSummary> files = {file, other};
        EXPECT_EQ(keyframes_stand(file, file.planes[0]), c.keyframes_stand);

        const Table table = make_table(files);
        // The case's file comes first, so it is row 0 here and x = 1 in the chart below.
        const Row &row = table.rows[0];
        const Cell &kf = row.cells[column(table, "σ Y keyframe median")];
        EXPECT_EQ(kf.text, c.kf_text);
        EXPECT_EQ(kf.key, c.keyframe);
        // The note counts the pairs even when they are too few for a median, with the singular for
        // one pair, and is empty when there are none.
        EXPECT_EQ(kf.note, c.kf_note);
        EXPECT_EQ(kf.stands, c.keyframes_stand);
        EXPECT_EQ(row.cells[column(table, "σ Y median")].stands, c.temporal_bold);
        EXPECT_EQ(row.cells[column(table, "Coding")].text, c.coding.value_or("–"));

        const std::optional<Chart> chart = folder_chart(files);
        ASSERT_TRUE(chart);
        // Takes the first series drawn as rings. Both files have only y, so this is that plane's.
        const auto rings = std::find_if(chart->series.begin(), chart->series.end(),
                                        [](const ChartSeries &x) { return x.rings; });
        // The second file is inter-coded with the same medians, so a ring series may exist because
        // of it alone. Asking for x = 1 makes sure that the ring belongs to the case's own file.
        const bool ring =
            rings != chart->series.end() && !rings->points.empty() && rings->points[0].x == 1;
        EXPECT_EQ(ring, c.coding == std::optional<std::string>("inter") && c.keyframe.has_value());
        if (ring) {
            // The mark on the ring follows the same decision as the table's cell.
            EXPECT_EQ(rings->points[0].marked, c.keyframes_stand);
        }

        const FileSection section = make_section(file);
        std::string fact, coding;
        for (const auto &[label, value] : section.facts) {
            if (label == "σ keyframes Y") fact = value;
            if (label == "Coding") coding = value;
        }
        // A search from the end that may only match at 0 is a prefix test. An empty prefix matches
        // any text, so the next line checks separately that the fact is missing exactly when none
        // is expected.
        EXPECT_EQ(fact.rfind(c.fact, 0), 0u) << fact;
        EXPECT_EQ(fact.empty(), std::string(c.fact).empty()) << fact;
        // Only with a keyframe median is there a choice to explain, and the fact then has to name
        // the winner.
        if (c.keyframe) {
            EXPECT_NE(fact.find(c.keyframes_stand ? "this keyframe reading"
                                                  : "the temporal median, which is larger"),
                      std::string::npos)
                << fact;
        }
        EXPECT_EQ(coding.rfind(c.coding.value_or("not known"), 0), 0u) << coding;
    }
}

/* Columns for a reading only when a file holds it. */
TEST(ReportTable, ColumnsForTheReadingsTheFilesHold) {
    struct Case {
        const char *why;
        std::optional<std::string> coding;
        bool fine;
        int64_t pairs;
        bool fine_column, kf_column, coding_column;
    };
    // The fine column follows the reading itself, while the keyframe column follows the coding:
    // inter without a pair still has it, lossless does not. The coding column comes as soon as a
    // file states its coding.
    const Case cases[] = {
        {"inter with pairs and fine", "inter", true, 4, true, true, true},
        {"inter without pairs", "inter", false, 0, false, true, true},
        {"lossless with fine", "lossless", true, 0, true, false, true},
        {"nothing said", std::nullopt, false, 0, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        FileSummary file;
        file.file = "a";
        file.status = "ok";
        file.coding = c.coding;
        PlaneSummary y;
        y.name = "y";
        if (c.fine) y.fine = Spread{1.0, 0.9, 1.1};
        // The pairs come without medians, so a column that is expected here cannot depend on a
        // median being there.
        y.keyframes = Keyframes{c.pairs, {}};
        file.planes.push_back(y);
        const Table table = make_table({file});
        auto has = [&](const std::string &title) {
            return std::any_of(table.columns.begin(), table.columns.end(),
                               [&](const Column &col) { return col.title == title; });
        };
        EXPECT_EQ(has("σ Y fine median"), c.fine_column);
        EXPECT_EQ(has("σ Y keyframe median"), c.kf_column);
        EXPECT_EQ(has("Coding"), c.coding_column);
        EXPECT_EQ(table.rows[0].cells.size(), table.columns.size());
        /* Each column that is there is explained under the table. */
        EXPECT_EQ(table.notes.size(), 1u + c.fine_column + c.kf_column);
    }
}

// Checks each drawn point against the fixture's value for the same record, with the settled flag
// and the axis limits, for every file of the folder that did not fail.
TEST(ReportCharts, SigmaOverTimeHasEveryPlaneWithItsSettledRecordsMarked) {
    const Folder f = folder(7);
    for (size_t i = 0; i < f.files.size(); i++) {
        const FixtureRun &run = f.runs[i];
        SCOPED_TRACE(run.file);
        if (f.files[i].failed()) continue;
        const FileSection section = make_section(f.files[i]);
        ASSERT_TRUE(section.over_time);
        const Chart &chart = *section.over_time;
        ASSERT_EQ(chart.series.size(), static_cast<size_t>(run.planes));
        EXPECT_EQ(chart.x_min, 0);
        EXPECT_EQ(chart.x_max, run.frames - 1);
        for (int p = 0; p < run.planes; p++) {
            const ChartSeries &s = chart.series[p];
            EXPECT_EQ(s.name, std::string(1, "YUV"[p]));
            EXPECT_FALSE(s.dots);
            ASSERT_EQ(s.points.size(), f.files[i].planes[p].series.size());
            for (const ChartPoint &point : s.points) {
                // The record is taken from the point and not from its index, because a long run's
                // series is thinned and skips records. The check below therefore also shows that
                // thinning picks single records and does not average them.
                const int record = static_cast<int>(point.x);
                EXPECT_EQ(point.marked, record >= run.settle_after) << record;
                /* The first record has nothing to compare with. */
                ASSERT_EQ(point.y.has_value(), record > 0) << record;
                if (point.y) {
                    EXPECT_NEAR(*point.y, vz::test::fixture_sigma(run, p, record), kSigmaTolerance);
                    // The axis has to reach the highest point, or the curve would leave the chart.
                    EXPECT_LE(*point.y, chart.y_max);
                }
            }
        }
    }
}

TEST(ReportCharts, ProfileChartsOnlyWhereAProfileWasMeasured) {
    const Folder f = folder(7);
    // Counts the planes that were checked. Files without a profile run through the inner loop zero
    // times, so without this count the test could pass having seen nothing; here i = 1 and i = 4
    // give three planes each.
    int with_profile = 0;
    for (size_t i = 0; i < f.files.size(); i++) {
        const FileSummary &file = f.files[i];
        SCOPED_TRACE(file.file);
        if (file.failed()) continue;
        const FileSection section = make_section(file);
        // This also covers the files without a profile, where both lists have to be empty.
        ASSERT_EQ(section.by_brightness.size(), file.profile.size());
        ASSERT_EQ(section.correlation.size(), file.profile.size());
        for (size_t p = 0; p < file.profile.size(); p++) {
            with_profile++;
            const PlaneProfile &profile = file.profile[p];
            const Chart &chart = section.by_brightness[p];
            ASSERT_EQ(chart.series.size(), 2u);
            // The order is fixed: the measured bands as dots first, then the fitted curve.
            const ChartSeries &bands = chart.series[0], &fit = chart.series[1];
            EXPECT_TRUE(bands.dots);
            ASSERT_EQ(bands.points.size(), profile.bands.size());
            for (size_t b = 0; b < profile.bands.size(); b++) {
                // A band is drawn at its middle: 16 to 32 stands at 24.
                EXPECT_EQ(bands.points[b].x, (profile.bands[b].lo + profile.bands[b].hi) / 2);
                // Both sides are optional. The darkest and the brightest band have no sigma, and
                // their points stay in the series with an empty y, which keeps the indices in
                // step.
                EXPECT_EQ(bands.points[b].y, profile.bands[b].sigma);
            }
            ASSERT_TRUE(profile.fit);
            for (const ChartPoint &point : fit.points) {
                ASSERT_TRUE(point.y);
                // The fit gives a variance, a times the brightness plus b, so the curve on the
                // chart is its square root.
                EXPECT_DOUBLE_EQ(*point.y, std::sqrt(profile.fit->a * point.x + profile.fit->b));
                EXPECT_LE(*point.y, chart.y_max);
            }
            const auto &lags = section.correlation[p].second;
            ASSERT_EQ(lags.size(), profile.correlation.size());
            // A lag is labelled with its dx and dy, and the fixture's table starts with 1,0.
            EXPECT_EQ(lags[0].first, "1,0");
            EXPECT_EQ(lags[0].second, format_number(profile.correlation[0].rho, 3));
        }
    }
    EXPECT_GT(with_profile, 0);
}

// The one rule for an axis's ticks, which the report's charts and the
// program's pictures share: round steps, labels in the step's decimals,
// values counted from the first so that they do not drift.
TEST(ReportCharts, TicksFallOnRoundNumbers) {
    struct Case {
        double lo, hi;
        int wanted;
        std::vector<std::string> labels;
    };
    // A span of 14 in 4 steps asks for 3.5, which goes up to the round step 5, and the ticks from
    // 3 to 17 are 5, 10 and 15. A range through zero must say \"0.0\" and not \"-0.0\", and
    // millions are written out without an exponent. An empty or reversed range, or an end that is
    // not a number, gives no ticks.
    const Case cases[] = {
        {0, 1, 5, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {0, 2, 5, {"0.0", "0.5", "1.0", "1.5", "2.0"}},
        {0, 5, 5, {"0", "1", "2", "3", "4", "5"}},
        {3, 17, 4, {"5", "10", "15"}},
        {-0.3, 0.3, 6, {"-0.3", "-0.2", "-0.1", "0.0", "0.1", "0.2", "0.3"}},
        {0, 3e6, 3, {"0", "1000000", "2000000", "3000000"}},
        {0.10000000000000001, 0.7, 6, {"0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7"}},
        {1, 1, 5, {}},
        {2, 1, 5, {}},
        {0, NAN, 5, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        std::vector<std::string> labels;
        for (const Tick &t : axis_ticks(c.lo, c.hi, c.wanted)) {
            labels.push_back(t.label);
            // The small margin allows for rounding in a tick that falls on the end of the range,
            // such as 0.7 with steps of 0.1.
            EXPECT_GE(t.value, c.lo - 1e-9);
            EXPECT_LE(t.value, c.hi + 1e-9);
        }
        EXPECT_EQ(labels, c.labels);
    }
}

// Follows the failed files through the page: they count among its files and stand in the list of
// failures, but get no section. Of the 14 files two fail, so 12 sections remain.
TEST(ReportPage, FailedFilesAreListedWithTheirErrorAndHaveNoSection) {
    const Folder f = folder(14);
    const Page page = make_page(f.files, "folder.jsonl", "then", "now");
    const auto failed = std::count_if(f.files.begin(), f.files.end(),
                                      [](const FileSummary &s) { return s.failed(); });
    // Without a failed file the checks below would hold for any page.
    ASSERT_GT(failed, 0);
    EXPECT_EQ(page.files, 14);
    EXPECT_EQ(page.failed, failed);
    EXPECT_EQ(page.sections.size(), f.files.size() - failed);
    ASSERT_EQ(page.failures.size(), static_cast<size_t>(failed));
    for (const auto &[file, error] : page.failures) {
        /* The error as the page shows it beside the name: once. */
        EXPECT_EQ(error.rfind("cannot open", 0), 0u) << file << ": " << error;
        for (const FileSection &s : page.sections) EXPECT_NE(s.file, file);
    }
    /* One version made every line; the failed runs had no settings. */
    ASSERT_EQ(page.provenance.versions.size(), 1u);
    // A failed run's line still carries the version, so all 14 count here, while the settings
    // below count only the 12 that had some.
    EXPECT_EQ(page.provenance.versions[0].second, 14);
    ASSERT_EQ(page.provenance.settings.size(), 1u);
    EXPECT_EQ(page.provenance.settings[0].second, 14 - failed);
    EXPECT_NE(page.provenance.settings[0].first.find("block_size=4"), std::string::npos);
}

// Counts elements in the finished text against the page model, so a row, chart or column lost
// while writing the HTML shows up, whatever the markup around it looks like.
TEST(ReportHtml, EveryRowAndChartIsOnThePageAndNothingIsFetched) {
    Folder f = folder(7);
    // The name is changed after parsing, so it reaches the page through the model alone. It holds
    // a tag, quotes and an ampersand, and the checks on scripts and escaping below depend on it.
    f.files[0].file = "<script>alert(\"x\")</script> & co.mkv";
    const Page page = make_page(f.files, "folder.jsonl", "then", "now");
    const std::string html = render_html(page);
    // Moves on by one character after each hit, so the count is of every place where the text
    // occurs.
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1))
            n++;
        return n;
    };
    // Cuts out the main table first, so that rows of other tables on the page do not enter the
    // count.
    const size_t table_at = html.find("<table id=\"table\">");
    const std::string table = html.substr(table_at, html.find("</table>", table_at) - table_at);
    size_t rows = 0;
    for (size_t at = table.find("<tr"); at != std::string::npos; at = table.find("<tr", at + 1))
        rows++;
    EXPECT_EQ(rows, page.table.rows.size() + 2); /* and two rows of headers */
    size_t charts = 0;
    // The double negation turns the optional chart into 0 or 1. For these seven files that makes 6
    // charts over time and 6 by brightness, and so 13 on the page with the folder's own.
    for (const FileSection &s : page.sections) charts += s.by_brightness.size() + !!s.over_time;
    EXPECT_EQ(count("<svg class=\"chart\""), charts + 1); /* and the folder's */
    // Only the headings of single columns may carry a tabindex; on a heading that spans a group it
    // would raise this count.
    EXPECT_EQ(count("<th tabindex"), page.table.columns.size());
    EXPECT_EQ(count("<script>"), 1u); /* ours; the file name's is escaped */
    EXPECT_NE(html.find(escape_html(f.files[0].file)), std::string::npos);
    // The page must work from the one file alone. The search is for plain text, so a namespace
    // address on an svg element or a file name with such a piece in it would fail here too.
    for (const char *outside : {"http:", "https:", "src=", "@import", "url("})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

// The ampersand must be replaced once only: done after the others, it would turn the new &lt; into
// &amp;lt;.
TEST(ReportHtml, EscapesWhatHtmlReads) {
    EXPECT_EQ(escape_html("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
}

/* What a script must not read raw: the end of the script, the start of a
 * comment, a quote, line ends, U+2028 and U+2029; other text as it is. */
TEST(ReportHtml, EscapesWhatAScriptReads) {
    // The result includes the quotes around the string. Control characters come out with four hex
    // digits, a line end as 000a and a tab as 0009, and not in JSON's short forms, so a change to
    // those would fail here although it is valid too.
    const struct {
        std::string text, json;
    } cases[] = {
        {"plain é.mkv", "\"plain é.mkv\""},
        {"a</script>b", "\"a\\u003c/script\\u003eb\""},
        {"<!--x", "\"\\u003c!--x\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"line\nend\t&", "\"line\\u000aend\\u0009\\u0026\""},
        {"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
        {"\u2027\u202a", "\"\u2027\u202a\""}, /* their neighbours are no line ends */
    };
    for (const auto &c : cases) EXPECT_EQ(script_json(c.text), c.json) << c.text;
}

// Puts a name that would close the script into the middle of the list, and then looks at the
// script as a browser would cut it out, up to the first closing tag.
TEST(ReportHtml, FileNamesReachTheScriptEscaped) {
    Folder f = folder(3);
    f.files[1].file = "odd</script><!--\u2028\u2029.mkv";
    const std::string html = render_html(make_page(f.files, "folder.jsonl", "then", "now"));
    const size_t script = html.find("<script>");
    ASSERT_NE(script, std::string::npos);
    // The 8 is the length of the opening tag. If the name got through raw, the text would end
    // inside the name, and the checks that follow would fail.
    const std::string code = html.substr(script + 8, html.find("</script>", script) - script - 8);
    // The names stand in the order of the files, each in the form that script_json gives, so the
    // odd one has to follow the first directly.
    EXPECT_NE(code.find("var names=[" + script_json(f.files[0].file) + "," +
                        script_json(f.files[1].file) + ","),
              std::string::npos);
    for (const char *raw : {"\u2028", "\u2029", "</", "<!--"})
        EXPECT_EQ(code.find(raw), std::string::npos) << raw;
    /* The script is the page's last element: the name ended nothing. */
    EXPECT_EQ(html.substr(script + 8 + code.size()), "</script></body></html>\n");
}

// Checks the chart's series by position: two for each plane and a last one for the failed files,
// which makes 7. File i stands at x = i + 1, so 14 files need an axis from 0.5 to 14.5 to leave
// half a place at both ends.
TEST(ReportCharts, TheFolderAtAGlance) {
    const Folder f = folder(14); /* two failed, files of y alone among them */
    const std::optional<Chart> chart = folder_chart(f.files);
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->wide);
    EXPECT_EQ(chart->x_min, 0.5);
    EXPECT_EQ(chart->x_max, 14.5);
    /* Per plane its dots and, after them, its keyframe rings; then the
     * failed files. */
    ASSERT_EQ(chart->series.size(), 7u);
    for (size_t p = 0; p < 3; p++) {
        const ChartSeries &s = chart->series[2 * p];
        const ChartSeries &rings = chart->series[2 * p + 1];
        EXPECT_EQ(rings.name, std::string(1, "YUV"[p]) + " keyframes");
        EXPECT_TRUE(rings.rings);
        // Walks through the rings in step with the files. A file without a keyframe median has no
        // point at all, so the counter moves only for files that pass the condition below.
        size_t next_ring = 0;
        for (size_t i = 0; i < f.files.size(); i++) {
            const FileSummary &file = f.files[i];
            // Leaves out planes that were not measured and files with too few pairs. For y the
            // files at i = 2, 3, 7, 10 and 11 remain; the last has 47 records and so exactly the
            // three pairs that a median needs.
            if (file.planes.size() <= p || !file.planes[p].keyframes ||
                !file.planes[p].keyframes->sigma.median)
                continue;
            ASSERT_EQ(file.coding, std::optional<std::string>("inter"));
            ASSERT_LT(next_ring, rings.points.size());
            const ChartPoint &ring = rings.points[next_ring++];
            EXPECT_EQ(ring.x, static_cast<double>(i + 1));
            EXPECT_EQ(ring.y, file.planes[p].keyframes->sigma.median);
            /* The fixture's keyframes hold more noise than the temporal
             * reading in some files, less in others. */
            EXPECT_EQ(ring.marked, f.runs[i].keyframe_gain > 1);
            EXPECT_LE(*ring.y, chart->y_max);
        }
        // The files are used up, so a ring left over would belong to none of them. The line after
        // it makes sure that the plane had rings to check.
        EXPECT_EQ(next_ring, rings.points.size());
        EXPECT_GT(next_ring, 0u);
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.name, std::string(1, "YUV"[p]));
        EXPECT_TRUE(s.spread);
        // The same walk for the dots, where every file with a temporal median has one.
        size_t next = 0;
        for (size_t i = 0; i < f.files.size(); i++) {
            const FileSummary &file = f.files[i];
            if (file.planes.size() <= p || !file.planes[p].median) continue;
            ASSERT_LT(next, s.points.size());
            const ChartPoint &point = s.points[next++];
            EXPECT_EQ(point.x, static_cast<double>(i + 1));
            EXPECT_EQ(point.y, file.planes[p].median);
            // The spread runs from the 5th to the 95th percentile, and the axis must hold its
            // upper end as well as the median.
            EXPECT_EQ(point.lo, file.planes[p].p5);
            EXPECT_EQ(point.hi, file.planes[p].p95);
            EXPECT_LE(*point.hi, chart->y_max);
        }
        EXPECT_EQ(next, s.points.size());
    }
    const ChartSeries &failed = chart->series[6];
    EXPECT_TRUE(failed.failed);
    // The places are collected from the files themselves: 7 and 14 in this folder.
    std::vector<double> failed_at;
    for (size_t i = 0; i < f.files.size(); i++)
        if (f.files[i].failed()) failed_at.push_back(static_cast<double>(i + 1));
    ASSERT_EQ(failed.points.size(), failed_at.size());
    for (size_t i = 0; i < failed_at.size(); i++) EXPECT_EQ(failed.points[i].x, failed_at[i]);
    /* A tooltip per file, linked to its section when it has one. */
    ASSERT_EQ(chart->hits.size(), f.files.size());
    for (size_t i = 0; i < f.files.size(); i++) {
        const ChartHit &hit = chart->hits[i];
        // The title starts with the file's name for good and failed files alike; the rest is
        // checked only for the failed ones.
        EXPECT_EQ(hit.title.rfind(f.files[i].file, 0), 0u);
        // A failed file has no section to go to, so its hit must be without a row.
        EXPECT_EQ(hit.row.has_value(), !f.files[i].failed());
        if (f.files[i].failed()) {
            EXPECT_EQ(hit.title, f.files[i].file + ": failed: " + error_text(f.files[i]));
        }
    }
    // Without files there is no chart, and no empty one either.
    EXPECT_FALSE(folder_chart({}));
}

// One refused line. The message is compared as a prefix, so a case may stop where the wording no
// longer matters, as the one for fine out of order does.
struct BadLine {
    const char *why;
    std::string line;
    const char *message; /* after "bad.jsonl:2: " */
};

/* A line with every reading: inter-coded, fine, three keyframe pairs. */
std::string reading_line() {
    // The numbers are tied to the cases that edit this line: 12 records with a keyframe every 3
    // give pairs at 3, 6 and 9, just enough for a median. One more or one less changes \"pairs\":3
    // in the text, and the edits no longer find it. A single plane keeps each member unique.
    FixtureRun run;
    run.file = "r.mp4";
    run.planes = 1;
    run.frames = 12;
    run.settle_after = 2;
    run.coding = "inter";
    run.fine = true;
    run.keyframe_every = 3;
    return vz::test::fixture_line(run);
}

// Changes the first match only, in its own copy of the line. When the text is not found it records
// a failure and returns the line as it was, so that a case which has gone stale is named by the
// text it looked for.
std::string with(std::string line, const std::string &from, const std::string &to) {
    const size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

// Three records are fewer than the 8 needed to settle, so this line has 0 settled frames and null
// medians, and several edits search for exactly that. It has a profile but no fine reading, so its
// source is the estimator.
std::string good_line() {
    FixtureRun run;
    run.file = "a.mkv";
    run.planes = 1;
    run.frames = 3;
    run.profile = true;
    return vz::test::fixture_line(run);
}

/* The good line with its first `from` made `to`. */
std::string replaced(const std::string &from, const std::string &to) {
    // The same edit as with(), always on a fresh good line, so the cases cannot affect each other.
    std::string line = good_line();
    const size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

TEST(ReportSummary, BadLinesAreRefusedWithTheirLineAndField) {
    // Each case breaks one thing in a line that is otherwise good. Where an edit ends in \"x\":
    // the old value moves to a member of that name, so the line stays valid JSON and the reader
    // meets the new value first: \"median\":null becomes \"median\":1.5e308,\"x\":null. The upper
    // limit of the counts is 2 to the 53rd, up to which a double holds every whole number, and the
    // fit's 65025 is 255 squared.
    const BadLine cases[] = {
        {"not JSON", "{\"file\":", "not valid JSON"},
        {"not an object", "[1,2]", "expected an object"},
        {"no file", replaced("\"file\":\"a.mkv\",", ""), "file: missing"},
        {"unknown status", replaced("\"ok\"", "\"fine\""), "status: 'fine' is none of"},
        {"negative count", replaced("\"frames\":3", "\"frames\":-3"),
         "planes.y.frames: -3 is out of range 0..9007199254740992"},
        {"count as a fraction", replaced("\"frames\":3", "\"frames\":2.5"),
         "planes.y.frames: expected a whole number in 0..9007199254740992"},
        {"count past a double",
         replaced("\"frames_damaged\":0", "\"frames_damaged\":18446744073709551615"),
         "frames_damaged: 18446744073709551615 is out of range 0..9007199254740992"},
        {"more settled than measured", replaced("\"settled_frames\":0", "\"settled_frames\":4"),
         "planes.y.settled_frames: 4 is more than measured_frames (3)"},
        {"sigma past 255 in the series", replaced("\"sigma\":[null,", "\"sigma\":[3e307,"),
         "planes.y.series.sigma[0]: 3e307 is out of range 0..255"},
        {"negative sigma", replaced("\"sigma_end\":", "\"sigma_end\":-1,\"x\":"),
         "planes.y.sigma_end: -1 is out of range 0..255"},
        {"sigma far off", replaced("\"median\":", "\"median\":1.5e308,\"x\":"),
         "planes.y.median: 1.5e308 is out of range 0..255"},
        {"percentiles out of order",
         replaced("\"median\":null,\"p5\":null", "\"median\":2,\"p5\":3"),
         "planes.y.p5: 3 is above the median (2)"},
        {"frame past a double", replaced("\"frame\":[0", "\"frame\":[1e20"),
         "planes.y.series.frame[0]: expected a whole number in 0..9007199254740992"},
        {"no such plane", replaced("\"planes\":{\"y\"", "\"planes\":{\"w\""),
         "planes.w: is none of the planes y, u, v"},
        {"band sigma past 255",
         replaced("\"sigma\":null,\"samples\"", "\"sigma\":3e307,\"samples\""),
         "profile.y.bands[0].sigma: 3e307 is out of range 0..255"},
        {"band past 256", replaced("\"hi\":16", "\"hi\":300"),
         "profile.y.bands[0].hi: 300 is out of range 0..256"},
        {"band upside down", replaced("\"lo\":16", "\"lo\":40"),
         "profile.y.bands[1].hi: 32 is out of range 40..256"},
        {"fit past any variance", replaced("\"a\":0.02", "\"a\":3e307"),
         "profile.y.fit.a: 3e307 is out of range -65025..65025"},
        {"negative residual", replaced("\"residual\":0.01", "\"residual\":-0.01"),
         "profile.y.fit.residual: -0.01 is below 0"},
        {"lag far off", replaced("\"dx\":1", "\"dx\":1e300"),
         "profile.y.correlation[0].dx: expected a whole number in -3..3"},
        {"lag out of range", replaced("\"dx\":1", "\"dx\":-4"),
         "profile.y.correlation[0].dx: -4 is out of range -3..3"},
        {"sigma per pixel past 255", replaced("\"sigma_pixel\":", "\"sigma_pixel\":256,\"x\":"),
         "profile.y.sigma_pixel: 256 is out of range 0..255"},
        {"an unknown reading of sigma per pixel",
         replaced("\"sigma_pixel_source\":\"estimator\"", "\"sigma_pixel_source\":\"guess\""),
         "profile.y.sigma_pixel_source: 'guess' is none of fine, estimator, bands"},
        {"a reading of sigma per pixel as a number",
         replaced("\"sigma_pixel_source\":\"estimator\"", "\"sigma_pixel_source\":1"),
         "profile.y.sigma_pixel_source: expected a string"},
        {"a reading without a sigma per pixel",
         replaced("\"sigma_pixel\":", "\"sigma_pixel\":null,\"x\":"),
         "profile.y.sigma_pixel_source: a source without a sigma_pixel"},
        {"a profile of other pairs than keyframes",
         replaced("\"sigma_pixel_source\":", "\"source\":\"frames\",\"sigma_pixel_source\":"),
         "profile.y.source: 'frames' is not keyframes"},
        {"negative duration", replaced("\"duration\":", "\"duration\":-1,\"x\":"),
         "duration: -1 is below 0"},
        {"segments past the layer's",
         replaced("\"sampled\":null", "\"sampled\":{\"segments\":4294967296,\"frames\":1}"),
         "sampled.segments: 4294967296 is out of range 0..2147483647"},
        {"sigma as text", replaced("\"median\":", "\"median\":\"2\",\"x\":"),
         "planes.y.median: expected a number"},
        {"series out of step", replaced("\"frame\":[0,", "\"frame\":["),
         "planes.y.series.frame: frame, sigma and settled differ"},
        {"settled not boolean", replaced("\"settled\":[false", "\"settled\":[0"),
         "planes.y.series.settled[0]: expected true or false"},
        {"unknown coding", with(reading_line(), "\"inter\"", "\"unknown\""),
         "coding: 'unknown' is none of lossless, intra, inter"},
        {"coding as a number", with(reading_line(), "\"inter\"", "2"), "coding: expected a string"},
        {"fine past 255",
         with(reading_line(), "\"fine\":{\"median\":", "\"fine\":{\"median\":300,\"x\":"),
         "planes.y.fine.median: 300 is out of range 0..255"},
        {"fine median null",
         with(reading_line(), "\"fine\":{\"median\":", "\"fine\":{\"median\":null,\"x\":"),
         "planes.y.fine.median: median, p5 and p95 are not all given or all null"},
        {"fine not an object", with(reading_line(), "\"fine\":{", "\"fine\":3,\"x\":{"),
         "planes.y.fine: expected an object"},
        {"fine out of order",
         with(reading_line(), "\"fine\":{\"median\":", "\"fine\":{\"median\":0,\"x\":"),
         "planes.y.fine.p5:"},
        {"pairs negative", with(reading_line(), "\"pairs\":3", "\"pairs\":-1"),
         "planes.y.keyframes.pairs: -1 is out of range 0..9007199254740992"},
        {"pairs a fraction", with(reading_line(), "\"pairs\":3", "\"pairs\":3.5"),
         "planes.y.keyframes.pairs: expected a whole number"},
        {"more pairs than frames", with(reading_line(), "\"pairs\":3", "\"pairs\":13"),
         "planes.y.keyframes.pairs: 13 is more than measured_frames (12)"},
        {"a median of two pairs", with(reading_line(), "\"pairs\":3", "\"pairs\":2"),
         "planes.y.keyframes.median: given from 3 pairs on, here 2"},
        {"no median of three pairs", with(good_line(), "\"pairs\":0", "\"pairs\":3"),
         "planes.y.keyframes.median: null with 3 pairs"},
        {"keyframe sigma negative",
         with(reading_line(), "\"pairs\":3,\"median\":", "\"pairs\":3,\"median\":-2,\"x\":"),
         "planes.y.keyframes.median: -2 is out of range 0..255"},
    };
    // A good line follows the bad one, so the reader must stop at the bad line and not merely fail
    // at the end of the input. The added line end serves the cases written out as text, which have
    // none of their own.
    for (const BadLine &c : cases) {
        SCOPED_TRACE(c.why);
        /* A blank line still counts: the bad line is the file's second. */
        std::istringstream in("\n" + c.line + "\n" + good_line() + "\n");
        try {
            read_summary(in, "bad.jsonl");
            // Reached only if no exception came. The failure is recorded and the loop goes on to
            // the next case.
            ADD_FAILURE() << "accepted";
        } catch (const SummaryError &e) {
            // The message must start with the input's name, the line's number and the field, as
            // these are what leads a user to the fault.
            EXPECT_EQ(std::string(e.what()).rfind(std::string("bad.jsonl:2: ") + c.message, 0), 0u)
                << e.what();
        }
    }
    // Blank lines between good ones are skipped, so three summaries are read. Input with nothing
    // but blank lines, one of them holding a space, is refused as a whole and does not give an
    // empty list.
    std::istringstream ok(good_line() + "\n\n" + good_line() + "\n" + reading_line());
    EXPECT_EQ(read_summary(ok, "good.jsonl").size(), 3u);
    std::istringstream empty("\n \n");
    EXPECT_THROW(read_summary(empty, "empty.jsonl"), SummaryError);
}

} // namespace

namespace {

// Axis ends and steps are 1, 2 or 5 times a power of ten, the first at or
// above the value.
TEST(ReportCharts, AxesEndOnRoundNumbers) {
    // A value that is already round stays, as 1 does, while 5.01 just misses 5 and goes on to 10.
    // Zero has no power of ten to start from and gives 1, so an axis for data that is all zero
    // still has a length.
    const struct {
        double value, end;
    } cases[] = {{0.7, 1}, {1, 1}, {1.1, 2}, {3, 5}, {5.01, 10}, {0.03, 0.05}, {250, 500}, {0, 1}};
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(vz::report::round_up(c.value), c.end) << c.value;
}

} // namespace
