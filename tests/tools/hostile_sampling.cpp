// SPDX-License-Identifier: BSD-2-Clause
/*
 * Hostile sampling of inter-coded files, made by the ffmpeg program: a file
 * of one keyframe, where every segment's seek finds the same keyframe, and
 * keyframes only at cuts, where no pair across a keyframe is a reading.
 * Segments read on for a keyframe pair and stop in bounds; the summary says
 * how many segments were measured and that no pair was read, never a
 * number made of repeated frames; every frame measured is printed.
 */
#include "hostile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace vz::hostile;
using vz::test::Result;
using vz::test::slurp;

struct SamplingCase {
    const char *why;
    std::vector<std::string> make; /* ffmpeg's arguments after -y; {src} the noisy source */
    const char *segments;          /* the summary's "sampled" */
    int shared;                    /* frames two segments both measured: keyframes */
};

/* How often each frame of plane y was printed. */
std::map<long long, int> frame_counts(const std::string &csv) {
    std::map<long long, int> counts;
    const std::vector<std::string> lines = lines_of(csv);
    for (size_t i = 1; i < lines.size(); i++) counts[std::atoll(lines[i].c_str())]++;
    return counts;
}

/* 200 frames at 25 fps; --count 2 --sample 4x8 makes segments of 6 + 8
 * frames, placed at 1, 3, 5 and 7 s. */
TEST_F(Hostile, SampledFilesOfLongGroupsSayWhatTheyHold) {
    const std::string ffmpeg = VZ_FFMPEG_PROGRAM;
    if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg program";
    const fs::path out = fresh_outputs();
    const fs::path src = out / "src.y4m";
    const Result made = run({"synth", "-o", src.string(), "--sigma", "4", "--frames", "200",
                             "--size", "160x120", "--fps", "25"});
    ASSERT_EQ(made.code, kOk) << made.err;
    std::vector<std::string> greys;
    for (const char *grey : {"0x303030", "0x606060", "0x909090", "0xc0c0c0"})
        for (const std::string &a : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                                     std::string("color=c=") + grey + ":s=160x120:r=25:d=2"})
            greys.push_back(a);
    std::vector<std::string> cuts = greys;
    for (const char *a :
         {"-filter_complex", "[0][1][2][3]concat=n=4,noise=alls=12:allf=t+u,format=yuv420p",
          "-c:v", "libx264", "-x264-params", "keyint=infinite:scenecut=0", "-force_key_frames",
          "2,4,6"})
        cuts.push_back(a);
    const std::vector<SamplingCase> cases = {
        {"one keyframe: the first segment alone, reading on to the second's place",
         {"-i", "{src}", "-c:v", "libx264", "-x264-params", "keyint=infinite:scenecut=0"},
         "\"sampled\":{\"segments\":1,\"frames\":8}",
         0},
        {"keyframes only at cuts: each segment to the next keyframe, with no pair",
         cuts,
         "\"sampled\":{\"segments\":4,\"frames\":8}",
         3},
    };
    for (const SamplingCase &c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = out / "coded.mkv";
        std::vector<std::string> args{"-v", "error", "-y"};
        for (const std::string &a : c.make) args.push_back(a == "{src}" ? src.string() : a);
        args.push_back(file.string());
        ASSERT_EQ(vz::test::run_program(ffmpeg, args, out).code, 0);
        const fs::path summary = out / "s.jsonl";
        const Result r = run({"estimate", file.string(), "--format", "csv", "--summary",
                              summary.string(), "--count", "2", "--sample", "4x8"});
        EXPECT_EQ(r.code, kOk) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string s = slurp(summary);
        EXPECT_NE(s.find("\"status\":\"ok\""), std::string::npos) << s;
        EXPECT_NE(s.find(c.segments), std::string::npos) << s;
        EXPECT_NE(s.find("\"keyframes\":{\"pairs\":0,\"median\":null,\"p5\":null,\"p95\":null}"),
                  std::string::npos)
            << s;
        /* Every frame measured was printed; none twice but a keyframe
         * where one segment ends and the next starts. */
        const std::map<long long, int> counts = frame_counts(r.out);
        long long printed = 0;
        int shared = 0;
        for (const auto &[frame, n] : counts) {
            printed += n;
            EXPECT_LE(n, 2) << "frame " << frame;
            shared += n == 2;
        }
        EXPECT_EQ(shared, c.shared);
        const std::string measured = "\"frames_measured\":" + std::to_string(printed) + ",";
        EXPECT_NE(s.find(measured), std::string::npos) << s;
        /* Segments read on past their 6 + 8 frames. */
        EXPECT_GT(printed, 4 * 14);
    }
}

} // namespace
