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

struct Folder {
    std::vector<FixtureRun> runs;
    std::vector<FileSummary> files;
};

Folder folder(int n) {
    Folder f;
    f.runs = vz::test::fixture_folder(n);
    std::string text;
    for (const FixtureRun &run : f.runs) text += vz::test::fixture_line(run);
    std::istringstream in(text);
    f.files = read_summary(in, "folder.jsonl");
    return f;
}

size_t column(const Table &table, const std::string &title) {
    for (size_t i = 0; i < table.columns.size(); i++)
        if (table.columns[i].title == title) return i;
    ADD_FAILURE() << "no column " << title;
    return 0;
}

TEST(ReportSummary, ReadsEveryLineAsWritten) {
    const Folder f = folder(8);
    ASSERT_EQ(f.files.size(), f.runs.size());
    for (size_t i = 0; i < f.runs.size(); i++) {
        const FixtureRun &run = f.runs[i];
        const FileSummary &file = f.files[i];
        SCOPED_TRACE(run.file);
        EXPECT_EQ(file.file, run.file);
        EXPECT_EQ(file.status, run.status);
        EXPECT_EQ(file.error.value_or(""), run.error);
        EXPECT_EQ(file.frames_damaged, run.damaged);
        EXPECT_EQ(file.sampled.has_value(), run.sampled);
        EXPECT_EQ(file.profile.empty(), !run.profile || file.failed());
        EXPECT_EQ(file.settings.empty(), file.failed());
        if (file.failed()) {
            EXPECT_TRUE(file.planes.empty());
            continue;
        }
        ASSERT_EQ(file.planes.size(), static_cast<size_t>(run.planes));
        for (int p = 0; p < run.planes; p++) {
            const PlaneSummary &plane = file.planes[p];
            EXPECT_EQ(plane.name, std::string(1, "yuv"[p]));
            EXPECT_EQ(plane.frames, run.frames);
            EXPECT_EQ(plane.settled_frames, run.frames - run.settle_after);
            ASSERT_TRUE(plane.sigma_end);
            EXPECT_NEAR(*plane.sigma_end, vz::test::fixture_sigma(run, p, run.frames - 1),
                        kSigmaTolerance);
            EXPECT_EQ(plane.series.size(), std::min(kSeriesMax, static_cast<size_t>(run.frames)));
        }
    }
}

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
    const size_t median_y = column(table, "σ Y median"), median_v = column(table, "σ V median");
    const size_t settled = column(table, "Settled Y"), settled_u = column(table, "Settled U");
    const size_t damaged = column(table, "Damaged");
    const size_t sampling = column(table, "Sampling");
    for (size_t i = 0; i < table.rows.size(); i++) {
        const Row &row = table.rows[i];
        const FileSummary &file = f.files[i];
        SCOPED_TRACE(file.file);
        ASSERT_EQ(row.cells.size(), table.columns.size());
        EXPECT_EQ(row.file, file.file);
        EXPECT_EQ(row.failed, file.failed());
        EXPECT_EQ(row.cells[damaged].key, static_cast<double>(file.frames_damaged));
        EXPECT_EQ(row.cells[sampling].text,
                  f.runs[i].sampled ? "4 × " + std::to_string(f.runs[i].frames / 4) : "full");
        if (file.failed()) {
            EXPECT_FALSE(row.cells[median_y].key);
            EXPECT_EQ(row.cells[median_y].text, "–");
            EXPECT_FALSE(row.cells[settled].key);
            continue;
        }
        EXPECT_EQ(row.cells[median_y].key, file.planes[0].median);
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

TEST(ReportTable, PlanesInTheirOwnOrderWhateverTheFirstFile) {
    std::vector<FileSummary> files(2);
    files[0].planes.push_back({});
    files[0].planes[0].name = "v";
    files[1].planes.push_back({});
    files[1].planes[0].name = "y";
    EXPECT_EQ(planes_seen(files), (std::vector<std::string>{"y", "v"}));
}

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
                const int record = static_cast<int>(point.x);
                EXPECT_EQ(point.marked, record >= run.settle_after) << record;
                /* The first record has nothing to compare with. */
                ASSERT_EQ(point.y.has_value(), record > 0) << record;
                if (point.y) {
                    EXPECT_NEAR(*point.y, vz::test::fixture_sigma(run, p, record), kSigmaTolerance);
                    EXPECT_LE(*point.y, chart.y_max);
                }
            }
        }
    }
}

TEST(ReportCharts, ProfileChartsOnlyWhereAProfileWasMeasured) {
    const Folder f = folder(7);
    int with_profile = 0;
    for (size_t i = 0; i < f.files.size(); i++) {
        const FileSummary &file = f.files[i];
        SCOPED_TRACE(file.file);
        if (file.failed()) continue;
        const FileSection section = make_section(file);
        ASSERT_EQ(section.by_brightness.size(), file.profile.size());
        ASSERT_EQ(section.correlation.size(), file.profile.size());
        for (size_t p = 0; p < file.profile.size(); p++) {
            with_profile++;
            const PlaneProfile &profile = file.profile[p];
            const Chart &chart = section.by_brightness[p];
            ASSERT_EQ(chart.series.size(), 2u);
            const ChartSeries &bands = chart.series[0], &fit = chart.series[1];
            EXPECT_TRUE(bands.dots);
            ASSERT_EQ(bands.points.size(), profile.bands.size());
            for (size_t b = 0; b < profile.bands.size(); b++) {
                EXPECT_EQ(bands.points[b].x, (profile.bands[b].lo + profile.bands[b].hi) / 2);
                EXPECT_EQ(bands.points[b].y, profile.bands[b].sigma);
            }
            ASSERT_TRUE(profile.fit);
            for (const ChartPoint &point : fit.points) {
                ASSERT_TRUE(point.y);
                EXPECT_DOUBLE_EQ(*point.y, std::sqrt(profile.fit->a * point.x + profile.fit->b));
                EXPECT_LE(*point.y, chart.y_max);
            }
            const auto &lags = section.correlation[p].second;
            ASSERT_EQ(lags.size(), profile.correlation.size());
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
            EXPECT_GE(t.value, c.lo - 1e-9);
            EXPECT_LE(t.value, c.hi + 1e-9);
        }
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(ReportPage, FailedFilesAreListedWithTheirErrorAndHaveNoSection) {
    const Folder f = folder(14);
    const Page page = make_page(f.files, "folder.jsonl", "then", "now");
    const auto failed = std::count_if(f.files.begin(), f.files.end(),
                                      [](const FileSummary &s) { return s.failed(); });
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
    EXPECT_EQ(page.provenance.versions[0].second, 14);
    ASSERT_EQ(page.provenance.settings.size(), 1u);
    EXPECT_EQ(page.provenance.settings[0].second, 14 - failed);
    EXPECT_NE(page.provenance.settings[0].first.find("block_size=4"), std::string::npos);
}

TEST(ReportHtml, EveryRowAndChartIsOnThePageAndNothingIsFetched) {
    Folder f = folder(7);
    f.files[0].file = "<script>alert(\"x\")</script> & co.mkv";
    const Page page = make_page(f.files, "folder.jsonl", "then", "now");
    const std::string html = render_html(page);
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1))
            n++;
        return n;
    };
    const size_t table_at = html.find("<table id=\"table\">");
    const std::string table = html.substr(table_at, html.find("</table>", table_at) - table_at);
    size_t rows = 0;
    for (size_t at = table.find("<tr"); at != std::string::npos; at = table.find("<tr", at + 1))
        rows++;
    EXPECT_EQ(rows, page.table.rows.size() + 2); /* and two rows of headers */
    size_t charts = 0;
    for (const FileSection &s : page.sections) charts += s.by_brightness.size() + !!s.over_time;
    EXPECT_EQ(count("<svg class=\"chart\""), charts + 1); /* and the folder's */
    EXPECT_EQ(count("<th tabindex"), page.table.columns.size());
    EXPECT_EQ(count("<script>"), 1u); /* ours; the file name's is escaped */
    EXPECT_NE(html.find(escape_html(f.files[0].file)), std::string::npos);
    for (const char *outside : {"http:", "https:", "src=", "@import", "url("})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

TEST(ReportHtml, EscapesWhatHtmlReads) {
    EXPECT_EQ(escape_html("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
}

/* What a script must not read raw: the end of the script, the start of a
 * comment, a quote, line ends, U+2028 and U+2029; other text as it is. */
TEST(ReportHtml, EscapesWhatAScriptReads) {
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

TEST(ReportHtml, FileNamesReachTheScriptEscaped) {
    Folder f = folder(3);
    f.files[1].file = "odd</script><!--\u2028\u2029.mkv";
    const std::string html = render_html(make_page(f.files, "folder.jsonl", "then", "now"));
    const size_t script = html.find("<script>");
    ASSERT_NE(script, std::string::npos);
    const std::string code = html.substr(script + 8, html.find("</script>", script) - script - 8);
    EXPECT_NE(code.find("var names=[" + script_json(f.files[0].file) + "," +
                        script_json(f.files[1].file) + ","),
              std::string::npos);
    for (const char *raw : {"\u2028", "\u2029", "</", "<!--"})
        EXPECT_EQ(code.find(raw), std::string::npos) << raw;
    /* The script is the page's last element: the name ended nothing. */
    EXPECT_EQ(html.substr(script + 8 + code.size()), "</script></body></html>\n");
}

TEST(ReportCharts, TheFolderAtAGlance) {
    const Folder f = folder(14); /* two failed, files of y alone among them */
    const std::optional<Chart> chart = folder_chart(f.files);
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->wide);
    EXPECT_EQ(chart->x_min, 0.5);
    EXPECT_EQ(chart->x_max, 14.5);
    ASSERT_EQ(chart->series.size(), 4u);
    for (size_t p = 0; p < 3; p++) {
        const ChartSeries &s = chart->series[p];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.name, std::string(1, "YUV"[p]));
        EXPECT_TRUE(s.spread);
        size_t next = 0;
        for (size_t i = 0; i < f.files.size(); i++) {
            const FileSummary &file = f.files[i];
            if (file.planes.size() <= p || !file.planes[p].median) continue;
            ASSERT_LT(next, s.points.size());
            const ChartPoint &point = s.points[next++];
            EXPECT_EQ(point.x, static_cast<double>(i + 1));
            EXPECT_EQ(point.y, file.planes[p].median);
            EXPECT_EQ(point.lo, file.planes[p].p5);
            EXPECT_EQ(point.hi, file.planes[p].p95);
            EXPECT_LE(*point.hi, chart->y_max);
        }
        EXPECT_EQ(next, s.points.size());
    }
    const ChartSeries &failed = chart->series[3];
    EXPECT_TRUE(failed.failed);
    std::vector<double> failed_at;
    for (size_t i = 0; i < f.files.size(); i++)
        if (f.files[i].failed()) failed_at.push_back(static_cast<double>(i + 1));
    ASSERT_EQ(failed.points.size(), failed_at.size());
    for (size_t i = 0; i < failed_at.size(); i++) EXPECT_EQ(failed.points[i].x, failed_at[i]);
    /* A tooltip per file, linked to its section when it has one. */
    ASSERT_EQ(chart->hits.size(), f.files.size());
    for (size_t i = 0; i < f.files.size(); i++) {
        const ChartHit &hit = chart->hits[i];
        EXPECT_EQ(hit.title.rfind(f.files[i].file, 0), 0u);
        EXPECT_EQ(hit.row.has_value(), !f.files[i].failed());
        if (f.files[i].failed()) {
            EXPECT_EQ(hit.title, f.files[i].file + ": failed: " + error_text(f.files[i]));
        }
    }
    EXPECT_FALSE(folder_chart({}));
}

struct BadLine {
    const char *why;
    std::string line;
    const char *message; /* after "bad.jsonl:2: " */
};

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
    std::string line = good_line();
    const size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

TEST(ReportSummary, BadLinesAreRefusedWithTheirLineAndField) {
    const BadLine cases[] = {
        {"not JSON", "{\"file\":", "not valid JSON"},
        {"not an object", "[1,2]", "expected an object"},
        {"no file", replaced("\"file\":\"a.mkv\",", ""), "file: missing"},
        {"unknown status", replaced("\"ok\"", "\"fine\""), "status: 'fine' is none of"},
        {"negative count", replaced("\"frames\":3", "\"frames\":-3"),
         "planes.y.frames: -3 is out of range 0..9007199254740992"},
        {"count as a fraction", replaced("\"frames\":3", "\"frames\":2.5"),
         "planes.y.frames: expected a whole number in 0..9007199254740992"},
        {"count past a double", replaced("\"frames_damaged\":0", "\"frames_damaged\":18446744073709551615"),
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
        {"band sigma past 255", replaced("\"sigma\":null,\"samples\"", "\"sigma\":3e307,\"samples\""),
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
        {"negative duration", replaced("\"duration\":", "\"duration\":-1,\"x\":"),
         "duration: -1 is below 0"},
        {"segments past the layer's", replaced("\"sampled\":null", "\"sampled\":{\"segments\":4294967296,\"frames\":1}"),
         "sampled.segments: 4294967296 is out of range 0..2147483647"},
        {"sigma as text", replaced("\"median\":", "\"median\":\"2\",\"x\":"),
         "planes.y.median: expected a number"},
        {"series out of step", replaced("\"frame\":[0,", "\"frame\":["),
         "planes.y.series.frame: frame, sigma and settled differ"},
        {"settled not boolean", replaced("\"settled\":[false", "\"settled\":[0"),
         "planes.y.series.settled[0]: expected true or false"},
    };
    for (const BadLine &c : cases) {
        SCOPED_TRACE(c.why);
        /* A blank line still counts: the bad line is the file's second. */
        std::istringstream in("\n" + c.line + "\n" + good_line() + "\n");
        try {
            read_summary(in, "bad.jsonl");
            ADD_FAILURE() << "accepted";
        } catch (const SummaryError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("bad.jsonl:2: ") + c.message, 0), 0u)
                << e.what();
        }
    }
    std::istringstream ok(good_line() + "\n\n" + good_line());
    EXPECT_EQ(read_summary(ok, "good.jsonl").size(), 2u);
    std::istringstream empty("\n \n");
    EXPECT_THROW(read_summary(empty, "empty.jsonl"), SummaryError);
}

} // namespace

namespace {

// Axis ends and steps are 1, 2 or 5 times a power of ten, the first at or
// above the value.
TEST(ReportCharts, AxesEndOnRoundNumbers) {
    const struct {
        double value, end;
    } cases[] = {{0.7, 1}, {1, 1}, {1.1, 2}, {3, 5}, {5.01, 10}, {0.03, 0.05}, {250, 500}, {0, 1}};
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(vz::report::round_up(c.value), c.end) << c.value;
}

} // namespace
