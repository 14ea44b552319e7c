// SPDX-License-Identifier: BSD-2-Clause
/*
 * Sampling files whose groups of pictures are longer than a segment
 * (media/measure.h, read_on_frames): each segment, from the keyframe a
 * seek finds, reads on to the next keyframe, so that the sampled summary
 * has the keyframe pairs a whole run has there; a segment measured on its
 * own gives what it gives in the run; a file of one keyframe says it has
 * no pair, its segments bounded and none repeated.
 *
 * The files: a still scene of noise 4 at 160x120 and 25 fps, coded by
 * Debian's ffmpeg program.
 */
#include <gtest/gtest.h>

#include "clip.h"
#include "measure.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using vz::media::MeasureRequest;
using vz::media::SegmentResult;
using json = nlohmann::json;

constexpr int kRate = 25;

/* Each segment's records, as the measurement told them. */
class Segments : public vz::media::MeasureSink {
public:
    struct Record {
        double time = 0.0;
        bool intra = false, keyframe = false;
    };
    void segment_start(int32_t, int32_t, int64_t) override { segments.emplace_back(); }
    void record(const vzs_record_t &r, const vz::media::Picture &p, bool) override {
        segments.back().push_back({p.pts, p.coding.intra != 0, r.planes[0].has_keyframe != 0});
    }
    std::vector<std::vector<Record>> segments;
};

/* The default sampling (8x96) with the default settings. */
MeasureRequest sampled(const std::string &path) {
    MeasureRequest r;
    r.input = path;
    vzs_settings_init(&r.settings);
    r.sampling = vz::media::kFilmSampling;
    r.version = "test";
    return r;
}

/* The frames a segment reads before it may read on. */
int64_t segment_length(const MeasureRequest &r) {
    return 3 * static_cast<int64_t>(r.settings.value[VZS_COUNT]) + r.sampling.frames;
}

/* The bound on reading on: 10 s of frames at the input's rate, 250 when
 * the rate is unknown, and bounded whatever rate a container claims. */
TEST(ReadOn, TenSecondsOfFramesAtMost) {
    EXPECT_EQ(vz::media::read_on_frames(25.0), 250);
    EXPECT_EQ(vz::media::read_on_frames(30000.0 / 1001.0), 300);
    EXPECT_EQ(vz::media::read_on_frames(0.0), 250);
    EXPECT_EQ(vz::media::read_on_frames(std::nan("")), 250);
    EXPECT_EQ(vz::media::read_on_frames(-1.0), 250);
    EXPECT_EQ(vz::media::read_on_frames(1e300), 10000);
}

class LongGroups : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::string(VZ_FFMPEG_PROGRAM).empty()) return;
        dir_ = new vz::test::TempDir;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "no ffmpeg program";
    }

    /* A clip of frames coded with ffmpeg's output options as name. */
    static std::string encode(const std::string &name, int frames, const std::string &options) {
        const std::string source = (dir_->path() / (std::to_string(frames) + ".y4m")).string();
        if (!std::filesystem::exists(source)) {
            vz::test::ClipShape shape;
            shape.width = 160;
            shape.height = 120;
            shape.frames = frames;
            shape.rate = kRate;
            shape.sigma = 4.0;
            shape.chroma = true;
            vz::test::write_clip(source, shape);
        }
        return ffmpeg(name, "-i '" + source + "'", options);
    }

    /* The ffmpeg program's output name of inputs coded with options. */
    static std::string ffmpeg(const std::string &name, const std::string &inputs,
                              const std::string &options) {
        const std::string out = (dir_->path() / name).string();
        const std::string cmd = std::string(VZ_FFMPEG_PROGRAM) + " -nostdin -loglevel error -y " +
                                inputs + " " + options + " -pix_fmt yuv420p '" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }

    static vz::test::TempDir *dir_;
};

vz::test::TempDir *LongGroups::dir_ = nullptr;

struct GroupCase {
    const char *name;
    const char *options;
};

/* Groups of 250 pictures, x264's and x265's default, without the keyframes
 * a scene cut would add: 1100 frames make 4 segments, each of whose
 * keyframes has a keyframe after it. */
const std::vector<GroupCase> kLongGroups = {
    {"x264.mkv", "-c:v libx264 -crf 23 -x264-params keyint=250:min-keyint=250:scenecut=0"},
    {"x265-open.mkv", "-c:v libx265 -crf 23 "
                      "-x265-params keyint=250:min-keyint=250:scenecut=0:open-gop=1:log-level=error"},
};

/* Each segment reads on past its 24 + 96 frames to the next keyframe and
 * stops there, so that the sampled summary has the keyframe pairs of the
 * whole file, read as a whole run reads them. */
TEST_F(LongGroups, SegmentsReadOnToAKeyframePair) {
    for (const GroupCase &c : kLongGroups) {
        SCOPED_TRACE(c.name);
        const MeasureRequest r = sampled(encode(c.name, 1100, c.options));
        Segments sink;
        const vz::media::FileResult file = vz::media::measure_file(r, sink);
        ASSERT_EQ(file.status, "ok") << file.error;
        const json s = json::parse(file.summary_json);
        ASSERT_EQ(s["sampled"]["segments"], 4) << file.summary_json;
        ASSERT_EQ(sink.segments.size(), 4u);
        for (size_t i = 0; i < sink.segments.size(); i++) {
            SCOPED_TRACE("segment " + std::to_string(i));
            const std::vector<Segments::Record> &seg = sink.segments[i];
            ASSERT_GT(static_cast<int64_t>(seg.size()), segment_length(r));
            /* From its keyframe to the next, which gave the one pair. */
            EXPECT_TRUE(seg.front().intra);
            EXPECT_FALSE(seg.front().keyframe);
            EXPECT_TRUE(seg.back().intra);
            EXPECT_TRUE(seg.back().keyframe);
            for (size_t k = 1; k + 1 < seg.size(); k++) EXPECT_FALSE(seg[k].intra) << k;
        }
        const json &kf = s["planes"]["y"]["keyframes"];
        EXPECT_EQ(kf["pairs"], 4);
        ASSERT_FALSE(kf["median"].is_null()) << file.summary_json;
        /* The pictures hold more noise than what changes between them. */
        EXPECT_GT(kf["median"].get<double>(), s["planes"]["y"]["median"].get<double>());

        /* The pairs are the whole file's: a run over every frame reads the
         * same four. */
        MeasureRequest whole = r;
        whole.sampling = {};
        vz::media::MeasureSink quiet;
        const json w = json::parse(vz::media::measure_file(whole, quiet).summary_json);
        EXPECT_EQ(w["planes"]["y"]["keyframes"], kf);
    }
}

void expect_same(const SegmentResult &a, const SegmentResult &b) {
    ASSERT_EQ(a.marks.size(), b.marks.size());
    for (size_t i = 0; i < a.marks.size(); i++) {
        const vz::media::PlaneMark &x = a.marks[i], &y = b.marks[i];
        EXPECT_EQ(x.frame, y.frame) << "mark " << i;
        EXPECT_EQ(x.settled, y.settled) << "mark " << i;
        EXPECT_EQ(std::memcmp(&x.sigma, &y.sigma, sizeof x.sigma), 0) << "mark " << i;
        EXPECT_EQ(x.has_keyframe, y.has_keyframe) << "mark " << i;
        EXPECT_EQ(std::memcmp(&x.keyframe_sigma, &y.keyframe_sigma, sizeof x.keyframe_sigma), 0)
            << "mark " << i;
    }
    EXPECT_EQ(a.frames_decoded, b.frames_decoded);
    EXPECT_EQ(a.error, b.error);
}

/* A segment measured on its own, from a reader of its own (a task of the
 * Python module's scan), gives what it gives in a run whose one reader
 * seeks from segment to segment, and the summary made of such segments
 * is the run's. */
TEST_F(LongGroups, ASegmentAloneIsTheRunsSegment) {
    const MeasureRequest r = sampled(encode(kLongGroups[0].name, 1100, kLongGroups[0].options));
    vz::media::MeasureSink quiet;
    const vz::media::FileResult file = vz::media::measure_file(r, quiet);
    ASSERT_EQ(file.status, "ok") << file.error;

    vz::media::VideoReader reader(r.input, r.raw);
    double duration = 0.0;
    const int32_t n = vz::media::plan_segments(r, &duration, &reader);
    ASSERT_EQ(n, 4);
    std::vector<SegmentResult> alone;
    for (int32_t i = 0; i < n; i++) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const SegmentResult in_run = vz::media::measure_segment(r, n, duration, i, quiet, &reader);
        alone.push_back(vz::media::measure_segment(r, n, duration, i, quiet));
        expect_same(alone.back(), in_run);
        /* Through the bytes a task sends back, too. */
        expect_same(SegmentResult::from_bytes(alone.back().to_bytes()), in_run);
    }
    EXPECT_EQ(vz::media::summarize(r, alone, "").summary_json, file.summary_json);
}

/* A file of one keyframe has no pair however far a segment reads: its
 * summary says pairs 0 and no reading. Every segment's seek finds that
 * keyframe, so only the first is measured, reading on for at most
 * read_on_frames and never to the place of the next. */
TEST_F(LongGroups, OneKeyframeSaysNoPairs) {
    struct Case {
        int frames;
        int32_t planned; /* segments placed in the file */
    };
    /* 1100 frames: the bound on reading on ends the first segment; 480:
     * the place of the second, at 360 frames. */
    for (const Case c : {Case{1100, 4}, Case{480, 2}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames");
        const std::string name = "one-keyframe-" + std::to_string(c.frames) + ".mkv";
        const MeasureRequest r = sampled(
            encode(name, c.frames, "-c:v libx264 -crf 23 -x264-params keyint=infinite:scenecut=0"));
        double duration = 0.0;
        ASSERT_EQ(vz::media::plan_segments(r, &duration), c.planned);
        Segments sink;
        const vz::media::FileResult file = vz::media::measure_file(r, sink);
        ASSERT_EQ(file.status, "ok") << file.error;
        const json s = json::parse(file.summary_json);
        EXPECT_EQ(s["sampled"]["segments"], 1) << file.summary_json;
        EXPECT_EQ(s["planes"]["y"]["keyframes"],
                  json::parse(R"({"pairs":0,"median":null,"p5":null,"p95":null})"));
        /* Every segment began; the first alone has records. */
        ASSERT_EQ(sink.segments.size(), static_cast<size_t>(c.planned));
        for (size_t i = 1; i < sink.segments.size(); i++) EXPECT_TRUE(sink.segments[i].empty());
        const double next = vz::media::segment_time(r, duration, kRate, c.planned, 1);
        const int64_t bound = std::min(segment_length(r) + vz::media::read_on_frames(kRate),
                                       static_cast<int64_t>(std::llround(next * kRate)));
        EXPECT_EQ(static_cast<int64_t>(sink.segments[0].size()), bound);
        EXPECT_EQ(s["frames_measured"], bound);
        EXPECT_LT(sink.segments[0].back().time, next);
    }
}

/* Two segments seek to either side of the file's one later keyframe, at
 * 4 s: the first 0.4 ms before it, which the seek rounds to the keyframe's
 * own tick (Matroska's are milliseconds), so that it starts there; the
 * second lands on the same keyframe and measures nothing. */
TEST_F(LongGroups, ASegmentWithinHalfATickOfTheOneBeforeIsARepeat) {
    const std::string path =
        encode("keyframe-at-4s.mkv", 200,
               "-c:v libx264 -crf 23 -x264-params keyint=infinite:scenecut=0 -force_key_frames 4");
    MeasureRequest r = sampled(path);
    r.settings.value[VZS_COUNT] = 2;
    r.sampling = {2, 8};
    /* The segments' places: start + span / 4 and start + 3 span / 4. */
    constexpr double kKeyframe = 4.0, kShort = 0.0004;
    r.start = 3.0;
    r.duration = 4.0 * (kKeyframe - kShort - r.start);
    double duration = 0.0;
    ASSERT_EQ(vz::media::plan_segments(r, &duration), 2);
    ASSERT_LT(vz::media::segment_time(r, duration, kRate, 2, 0), kKeyframe);
    Segments sink;
    const vz::media::FileResult file = vz::media::measure_file(r, sink);
    ASSERT_EQ(file.status, "ok") << file.error;
    ASSERT_EQ(sink.segments.size(), 2u);
    ASSERT_FALSE(sink.segments[0].empty());
    EXPECT_NEAR(sink.segments[0].front().time, kKeyframe, 1e-6);
    EXPECT_TRUE(sink.segments[1].empty())
        << "a segment measured the frames from " << sink.segments[1].front().time << " s again";
    EXPECT_EQ(json::parse(file.summary_json)["sampled"]["segments"], 1) << file.summary_json;
}

/* Keyframes only at cuts: four scenes of 2 s, flat greys far apart with
 * noise of their own, a keyframe at each cut and none between. No pair
 * across a cut is a reading; each segment reads on to the next keyframe
 * and ends there, with none, and the summary says so. */
TEST_F(LongGroups, KeyframesOnlyAtCutsSayNoPairs) {
    std::string inputs;
    for (const char *grey : {"0x303030", "0x606060", "0x909090", "0xc0c0c0"})
        inputs += std::string("-f lavfi -i color=c=") + grey + ":s=160x120:r=25:d=2 ";
    const std::string path = ffmpeg(
        "cuts.mkv", inputs,
        "-filter_complex '[0][1][2][3]concat=n=4,noise=alls=12:allf=t+u' -c:v libx264 -crf 18 "
        "-x264-params keyint=infinite:scenecut=0 -force_key_frames 2,4,6");
    MeasureRequest r = sampled(path);
    r.settings.value[VZS_COUNT] = 2;
    r.sampling = {4, 8};
    Segments sink;
    const vz::media::FileResult file = vz::media::measure_file(r, sink);
    ASSERT_EQ(file.status, "ok") << file.error;
    const json s = json::parse(file.summary_json);
    EXPECT_EQ(s["sampled"]["segments"], 4) << file.summary_json;
    EXPECT_EQ(s["planes"]["y"]["keyframes"],
              json::parse(R"({"pairs":0,"median":null,"p5":null,"p95":null})"));
    ASSERT_EQ(sink.segments.size(), 4u);
    for (size_t i = 0; i < sink.segments.size(); i++) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const std::vector<Segments::Record> &seg = sink.segments[i];
        ASSERT_FALSE(seg.empty());
        /* From the keyframe at its scene's start through the scene, to the
         * next keyframe; the last scene to the end. */
        EXPECT_TRUE(seg.front().intra);
        EXPECT_NEAR(seg.front().time, 2.0 * static_cast<double>(i), 1e-6);
        EXPECT_EQ(seg.size(), i + 1 < sink.segments.size() ? 51u : 50u);
        EXPECT_EQ(seg.back().intra, i + 1 < sink.segments.size());
    }
}

} // namespace
