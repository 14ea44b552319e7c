// SPDX-License-Identifier: BSD-2-Clause
// `vuzudovu report`: the page is written whole or not at all, and a bad
// summary is refused with its file and line, leaving an earlier page as it
// was.
#include "fixture.h"
#include "program_suite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using vz::test::Result;
using vz::test::slurp;

// Drives the command-line program from outside and judges it by its exit code, its output and the
// files it leaves. Every test works in a scratch folder that SetUp makes and TearDown removes:
// write puts inputs there, run starts the program, and slurp reads the results back. The listing
// from files then shows leftovers as well as missing pages. Each test creates the "run" subfolder
// before its first call to run, which hands that path to the runner.
constexpr const char *kProgram = VZ_CLI_PROGRAM;
constexpr int kExitRuntime = 1;
constexpr int kExitUsage = 2;

class ReportCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vz::test::make_scratch("report");
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on with an
        // empty dir_, which would turn its paths into ones relative to the current directory.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    Result run(const std::vector<std::string> &args) const {
        return vz::test::run_program(kProgram, args, dir_ / "run");
    }
    std::string write(const std::string &name, const std::string &text) const {
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // the file closed before the program reads it. Opening truncates, so a second write
        // replaces the first.
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
    std::string folder(int n) const {
        std::string text;
        for (const auto &run : vz::test::fixture_folder(n)) text += vz::test::fixture_line(run);
        return text;
    }
    /* Everything in the folder but the runner's own files. */
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_))
            if (entry.path().filename() != "run") names.push_back(entry.path().filename());
        // Directory iteration has no specified order; sorting lets tests compare against a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(ReportCli, WritesThePageOfEveryFile) {
    fs::create_directory(dir_ / "run");
    const std::string summary = write("summary.jsonl", folder(8));
    const Result r = run({"report", summary, "-o", path("report.html")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string html = slurp(path("report.html"));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    // The closing tag is 7 characters and the newline 1, hence 8. A shorter page makes substr
    // throw, which also fails the test.
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    for (const auto &run : vz::test::fixture_folder(8))
        EXPECT_NE(html.find("title=\"" + run.file + "\">" + run.file + "</a>"), std::string::npos)
            << run.file;
    /* No temporary file left behind. */
    EXPECT_EQ(files(), (std::vector<std::string>{"report.html", "summary.jsonl"}));
}

struct Refusal {
    const char *why;
    std::vector<std::string> args; /* after "report"; {S}: the summary, {O}: the page */
    std::string summary;           /* its text; empty: no such file */
    int code;
    std::string message;
};

TEST_F(ReportCli, RefusalsLeaveAnEarlierPageAsItWas) {
    fs::create_directory(dir_ / "run");
    const std::string good = folder(3);
    const std::string bad_line = good + "\n{\"file\":\"x.mkv\",\"status\":\"ok\"}\n";
    // Failures in reading the summary exit with 1, while a bad choice of arguments exits with 2
    // even though the summary is good.
    const Refusal cases[] = {
        {"a bad line",
         {"{S}", "-o", "{O}"},
         bad_line,
         kExitRuntime,
         "summary.jsonl:5: frames_decoded: missing"},
        {"not JSON",
         {"{S}", "-o", "{O}"},
         "{\"file\"\n",
         kExitRuntime,
         "summary.jsonl:1: not valid JSON"},
        {"no line",
         {"{S}", "-o", "{O}"},
         "\n",
         kExitRuntime,
         "summary.jsonl: holds no summary line"},
        {"no summary", {"{S}", "-o", "{O}"}, "", kExitRuntime, "summary.jsonl: cannot open"},
        {"the page is the summary", {"{S}", "-o", "{S}"}, good, kExitUsage, "--output:"},
        {"no page named", {"{S}"}, good, kExitUsage, "--output is required"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.why);
        // Without this, the summary of the case before would still be there for the case that
        // needs none.
        fs::remove(path("summary.jsonl"));
        if (!c.summary.empty()) write("summary.jsonl", c.summary);
        const std::string earlier = write("report.html", "earlier page");
        std::vector<std::string> args{"report"};
        for (const std::string &a : c.args)
            args.push_back(a == "{S}" ? path("summary.jsonl") : a == "{O}" ? earlier : a);
        const Result r = run(args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(slurp(earlier), "earlier page");
        EXPECT_EQ(slurp(path("summary.jsonl")), c.summary);
        // Kept in sorted order to match files.
        std::vector<std::string> expect{"report.html"};
        if (!c.summary.empty()) expect.push_back("summary.jsonl");
        EXPECT_EQ(files(), expect);
    }
}

TEST_F(ReportCli, AMissingFolderIsRefusedBeforeReading) {
    fs::create_directory(dir_ / "run");
    // Both paths are bad, and the error must name the page, which shows that its folder is checked
    // first.
    const Result r = run({"report", path("absent.jsonl"), "-o", path("no/such/report.html")});
    EXPECT_EQ(r.code, kExitRuntime);
    EXPECT_NE(r.err.find("no/such/report.html"), std::string::npos) << r.err;
}

} // namespace

namespace {

// `estimate --report` makes the page of the run's own summary lines: the
// same page `report` makes of the summary file, but for its times.
TEST_F(ReportCli, EstimateWritesThePageOfItsFiles) {
    fs::create_directory(dir_ / "run");
    const std::string clip = path("clip.y4m");
    ASSERT_EQ(run({"synth", "-o", clip, "--frames", "12", "--size", "96x64"}).code, 0);
    const std::string missing = path("missing.mkv");
    const Result r = run({"estimate", clip, missing, "--format", "csv", "--summary",
                          path("s.jsonl"), "--report", path("direct.html"), "-j", "1"});
    EXPECT_EQ(r.code, kExitRuntime) << r.err; // one file failed
    const std::string page = slurp(path("direct.html"));
    EXPECT_NE(page.find("clip.y4m"), std::string::npos);
    EXPECT_NE(page.find("missing.mkv"), std::string::npos);
    EXPECT_NE(page.find("cannot open"), std::string::npos);

    ASSERT_EQ(run({"report", path("s.jsonl"), "-o", path("later.html")}).code, 0);
    // The table and the charts are the same; the header names the source.
    const auto body = [](const std::string &html) { return html.substr(html.find("<h2")); };
    EXPECT_EQ(body(page), body(slurp(path("later.html"))));

    const Result nowhere = run({"estimate", clip, "--report", path("no/dir/r.html")});
    EXPECT_EQ(nowhere.code, kExitRuntime);
    // The clip is readable, so empty output shows the run stopped before printing its result.
    EXPECT_EQ(nowhere.out, "");
}

} // namespace
