// SPDX-License-Identifier: BSD-2-Clause
/*
 * Hostile profile members for `vuzudovu report`: a summary the program
 * wrote, its profile's word on which reading the sigma per pixel is of (and
 * which pairs the profile is of) made one no profile says. The report
 * refuses it (status 1) with the file, line and field, and writes no page.
 */
#include "hostile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vz::hostile;
using vz::test::Result;
using vz::test::slurp;

struct SourceCase {
    const char *why;
    const char *from; /* the first occurrence in the program's line... */
    const char *to;   /* ...made this */
    const char *field;
};

TEST_F(Hostile, ProfileSourcesNoProfileSaysAreRefusedByField) {
    const fs::path out = fresh_outputs();
    const fs::path summary = out / "summary.jsonl";
    const fs::path clip = out / "clip.y4m";
    const Result made = run({"synth", "-o", clip.string(), "--frames", "12"});
    ASSERT_EQ(made.code, kOk) << made.err;
    const Result measured = run({"estimate", clip.string(), "--profile",
                                 (out / "profile.json").string(), "--summary", summary.string()});
    ASSERT_EQ(measured.code, kOk) << measured.err;
    const std::string line = slurp(summary);
    // The fine reading has settled on the clip: the profile says so.
    ASSERT_NE(line.find("\"sigma_pixel_source\":\"fine\""), std::string::npos) << line;
    const SourceCase cases[] = {
        {"a reading of no kind", "\"sigma_pixel_source\":\"fine\"",
         "\"sigma_pixel_source\":\"guessed\"",
         "profile.y.sigma_pixel_source: 'guessed' is none of fine, estimator, bands"},
        {"a reading as a number", "\"sigma_pixel_source\":\"fine\"", "\"sigma_pixel_source\":7",
         "profile.y.sigma_pixel_source: expected a string"},
        {"a reading of no sigma per pixel", "\"sigma_pixel\":", "\"sigma_pixel\":null,\"was\":",
         "profile.y.sigma_pixel_source: a source without a sigma_pixel"},
        {"pairs of no kind",
         "\"sigma_pixel_source\":", "\"source\":\"guessed\",\"sigma_pixel_source\":",
         "profile.y.source: 'guessed' is not keyframes"},
        {"pairs as a list", "\"sigma_pixel_source\":", "\"source\":[],\"sigma_pixel_source\":",
         "profile.y.source: expected a string"},
    };
    for (const SourceCase &c : cases) {
        SCOPED_TRACE(c.why);
        std::string bad = line;
        const size_t at = bad.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        bad.replace(at, std::string(c.from).size(), c.to);
        const fs::path name = out / "bad.jsonl";
        std::ofstream(name, std::ios::binary) << line << bad;
        const fs::path page = out / "report.html";
        const Result r = run({"report", name.string(), "-o", page.string()});
        EXPECT_EQ(r.code, kStopped) << r.err;
        EXPECT_NE(r.err.find("vuzudovu: error: " + name.string() + ":2: "), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.field), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(page));
    }
}

} // namespace
