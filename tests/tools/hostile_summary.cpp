// SPDX-License-Identifier: BSD-2-Clause
/*
 * Hostile summary lines for `vuzudovu report`: a summary the program wrote,
 * with one value made one no measurement can hold (the temporal, fine and
 * keyframe readings, the coding, the profile's word on its readings and
 * pairs). The report refuses it (status 1) with the file, line and field,
 * and writes no page; it never crashes on it.
 */
#include "hostile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vz::hostile;
using vz::test::Result;
using vz::test::slurp;

struct SummaryCase {
    const char *why;
    const char *from; /* the first occurrence in the program's line... */
    const char *to;   /* ...made this */
    const char *field;
};

TEST_F(Hostile, SummaryValuesNoMeasurementHoldsAreRefusedByField) {
    const fs::path out = fresh_outputs();
    const fs::path summary = out / "summary.jsonl";
    /* Large enough for a profile with a fit. */
    const fs::path clip = out / "clip.y4m";
    const Result made = run({"synth", "-o", clip.string(), "--frames", "12"});
    ASSERT_EQ(made.code, kOk) << made.err;
    const Result measured = run({"estimate", clip.string(), "--profile",
                                 (out / "profile.json").string(), "--summary", summary.string()});
    ASSERT_EQ(measured.code, kOk) << measured.err;
    const std::string line = slurp(summary);
    /* The fine reading has settled on the clip: the profile says so. */
    ASSERT_NE(line.find("\"sigma_pixel_source\":\"fine\""), std::string::npos) << line;
    const SummaryCase cases[] = {
        {"sigma in the series", "\"sigma\":[null,", "\"sigma\":[3e307,",
         "planes.y.series.sigma[0]: 3e307 is out of range 0..255"},
        {"sigma of a band", "\"bands\":[",
         "\"bands\":[{\"lo\":0,\"hi\":16,\"sigma\":3e307,\"samples\":1},",
         "profile.y.bands[0].sigma: 3e307 is out of range 0..255"},
        {"slope of the fit",
         "\"a\":", "\"a\":3e307,\"was\":", "profile.y.fit.a: 3e307 is out of range -65025..65025"},
        {"negative count", "\"frames_damaged\":0", "\"frames_damaged\":-1",
         "frames_damaged: -1 is out of range"},
        {"frame beyond a double", "\"frame\":[0", "\"frame\":[9223372036854775807",
         "planes.y.series.frame[0]: 9223372036854775807 is out of range"},
        {"coding of no class", "\"coding\":\"", "\"coding\":\"unknown\",\"was\":\"",
         "coding: 'unknown' is none of lossless, intra, inter"},
        {"fine reading", "\"fine\":{\"median\":", "\"fine\":{\"median\":3e307,\"was\":",
         "planes.y.fine.median: 3e307 is out of range 0..255"},
        {"negative keyframe pairs", "\"pairs\":0", "\"pairs\":-1",
         "planes.y.keyframes.pairs: -1 is out of range"},
        {"keyframe median of no pairs", "\"pairs\":0,\"median\":null", "\"pairs\":0,\"median\":1",
         "planes.y.keyframes.median: given from 3 pairs on, here 0"},
        /* The profile's word on which reading the sigma per pixel is of,
         * and on which pairs it is of. */
        {"a reading of no kind", "\"sigma_pixel_source\":\"fine\"",
         "\"sigma_pixel_source\":\"guessed\"",
         "profile.y.sigma_pixel_source: 'guessed' is none of fine, estimator, bands"},
        {"a reading as a number", "\"sigma_pixel_source\":\"fine\"", "\"sigma_pixel_source\":7",
         "profile.y.sigma_pixel_source: expected a string"},
        {"a reading of no sigma per pixel", "\"sigma_pixel\":", "\"sigma_pixel\":null,\"was\":",
         "profile.y.sigma_pixel_source: a source without a sigma_pixel"},
        {"pairs of no kind", "\"sigma_pixel_source\":",
         "\"source\":\"guessed\",\"sigma_pixel_source\":", "profile.y.source: 'guessed' is not keyframes"},
        {"pairs as a list", "\"sigma_pixel_source\":", "\"source\":[],\"sigma_pixel_source\":",
         "profile.y.source: expected a string"},
    };
    for (const SummaryCase &c : cases) {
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
