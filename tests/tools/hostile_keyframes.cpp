// SPDX-License-Identifier: BSD-2-Clause
/*
 * Hostile inputs of the keyframe reading, made by the ffmpeg program: a file
 * with one keyframe, keyframes that are all scene cuts, damaged keyframes,
 * field-coded MPEG-2, a raw H.264 stream without timestamps, a variable
 * frame rate. Each says in its summary what could be read (the pairs behind
 * the reading, null below the minimum), never a number made of the wrong
 * pictures, and exits with the status of what happened.
 */
#include "hostile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vz::hostile;
using vz::test::Result;
using vz::test::slurp;

/* The fewest pairs that make a reading (kMinPairs). */
constexpr long long kMinPairs = 3;

/* The integer after key in text, or -1. */
long long integer_after(const std::string &text, const std::string &key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

struct KeyframeCase {
    const char *why;
    std::vector<std::string> make; /* ffmpeg's arguments after -y; {src} the noisy source */
    const char *file;
    int code;           /* the program's exit status */
    long long pairs_lo; /* the keyframe pairs expected, at least ... */
    long long pairs_hi; /* ... and at most */
};

TEST_F(Hostile, KeyframeReadingSaysWhatCouldBeRead) {
    const std::string ffmpeg = VZ_FFMPEG_PROGRAM;
    if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg program";
    const fs::path out = fresh_outputs();
    const fs::path src = out / "src.y4m";
    const Result made =
        run({"synth", "-o", src.string(), "--sigma", "4", "--frames", "60", "--size", "160x120"});
    ASSERT_EQ(made.code, kOk) << made.err;
    const std::string n = "noise=alls=12:allf=t";
    const std::vector<KeyframeCase> cases = {
        {"one keyframe", {"-i", "{src}", "-c:v", "libx264", "-g", "300"}, "one.mkv", kOk, 0, 0},
        {"every keyframe a cut",
         {"-f",
          "lavfi",
          "-i",
          "testsrc2=s=160x120:r=25:d=0.6," + n,
          "-f",
          "lavfi",
          "-i",
          "smptebars=s=160x120:r=25:d=0.6," + n,
          "-f",
          "lavfi",
          "-i",
          "mandelbrot=s=160x120:r=25,trim=duration=0.6," + n,
          "-f",
          "lavfi",
          "-i",
          "testsrc=s=160x120:r=25:d=0.6," + n,
          "-filter_complex",
          "[0][1][2][3]concat=n=4,format=yuv420p",
          "-c:v",
          "libx264",
          "-g",
          "15",
          "-keyint_min",
          "15",
          "-sc_threshold",
          "0"},
         "cuts.mkv",
         kOk,
         0,
         0},
        {"field-coded MPEG-2",
         {"-i", "{src}", "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-g", "15"},
         "field.mpg",
         kOk,
         3,
         3},
        {"raw H.264 without timestamps",
         {"-i", "{src}", "-c:v", "libx264", "-bf", "3", "-g", "15"},
         "raw.h264",
         kOk,
         3,
         3},
        {"variable frame rate",
         {"-i", "{src}", "-vf", "setpts='if(lt(N,30),N*2,N*3)'", "-fps_mode", "vfr", "-c:v",
          "libx264", "-g", "15"},
         "vfr.mkv",
         kOk,
         3,
         3},
    };
    for (const KeyframeCase &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> args = {"-v", "error", "-y"};
        for (const std::string &a : c.make) args.push_back(a == "{src}" ? src.string() : a);
        args.push_back((out / c.file).string());
        ASSERT_EQ(vz::test::run_program(ffmpeg, args, scratch()).code, 0);
        std::vector<std::string> estimate = {"estimate", (out / c.file).string(), "--align",
                                             "--summary", "-"};
        const Result r = run(estimate);
        EXPECT_EQ(r.code, c.code) << r.err;
        const std::string &line = r.out;
        EXPECT_NE(line.find("\"coding\":\"inter\""), std::string::npos) << line;
        const long long pairs = integer_after(line, "\"keyframes\":{\"pairs\":");
        EXPECT_GE(pairs, c.pairs_lo) << line;
        EXPECT_LE(pairs, c.pairs_hi) << line;
        const bool reading = line.find("\"keyframes\":{\"pairs\":" + std::to_string(pairs) +
                                       ",\"median\":null") == std::string::npos;
        EXPECT_EQ(reading, pairs >= kMinPairs) << line;
        /* The summary table says so in words. */
        const Result table = run({"estimate", (out / c.file).string(), "--format", "summary"});
        EXPECT_NE(table.out.find(pairs >= kMinPairs ? "the noise the pictures hold"
                                                    : "no keyframe reading"),
                  std::string::npos)
            << table.out;
    }
}

/* Damaged keyframes: every picture of the file is one, the middle of the
 * file is damaged and measured with --tolerate-errors. The pictures the
 * decoder concealed take no part in a pair: the pairs are at most the
 * pictures not damaged, less the first. */
TEST_F(Hostile, DamagedKeyframesMakeNoPairs) {
    const std::string ffmpeg = VZ_FFMPEG_PROGRAM;
    if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg program";
    const fs::path out = fresh_outputs();
    const fs::path src = out / "src.y4m";
    ASSERT_EQ(
        run({"synth", "-o", src.string(), "--sigma", "4", "--frames", "40", "--size", "160x120"})
            .code,
        kOk);
    const fs::path clean = out / "intra.h264";
    ASSERT_EQ(vz::test::run_program(ffmpeg,
                                    {"-v", "error", "-y", "-i", src.string(), "-c:v", "libx264",
                                     "-g", "1", "-x264-params", "slices=1", clean.string()},
                                    scratch())
                  .code,
              0);
    const Mutation damage[] = {{"flip", Cut::flip, 0.4}, {"zero", Cut::zero, 0.55}};
    std::string bytes = slurp(clean);
    for (const Mutation &m : damage) bytes = mutate(bytes, m);
    const fs::path bad = out / "damaged.h264";
    std::ofstream(bad, std::ios::binary) << bytes;
    const Result r = run({"estimate", bad.string(), "--tolerate-errors", "--summary", "-"});
    EXPECT_EQ(r.code, kWithErrors) << r.err;
    const long long decoded = integer_after(r.out, "\"frames_decoded\":");
    const long long damaged = integer_after(r.out, "\"frames_damaged\":");
    const long long pairs = integer_after(r.out, "\"keyframes\":{\"pairs\":");
    EXPECT_GT(damaged, 0) << r.out;
    EXPECT_GE(pairs, 0) << r.out;
    EXPECT_LE(pairs, decoded - damaged - 1) << r.out;
}

} // namespace
