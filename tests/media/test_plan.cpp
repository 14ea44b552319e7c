// SPDX-License-Identifier: BSD-2-Clause
/*
 * How --sample NxM, --start and --duration place segments in an input
 * (media/measure.h: segment_count, segment_time, plan_segments): every
 * segment inside the range and none over the next, fewer segments where
 * the range is short, one from the start where it is shorter than a
 * segment, empty ranges refused; and real clips measured so.
 */
#include <gtest/gtest.h>

#include "clip.h"
#include "failure.h"
#include "measure.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using vz::media::MeasureRequest;

/* count 4: a warm-up of 12 frames, so that a segment of M frames reads
 * 12 + M. */
MeasureRequest request(double start, double duration, vz::media::Sampling sampling) {
    // The input is only a name that failure messages begin with; a test that opens a real file
    // must replace it. Settings are initialised before the count is set, as the initialisation
    // would otherwise overwrite the 4.
    MeasureRequest r;
    r.input = "clip.y4m";
    vzs_settings_init(&r.settings);
    r.settings.value[VZS_COUNT] = 4;
    r.start = start;
    r.duration = duration;
    r.sampling = sampling;
    return r;
}

// One row of the planning table. A sampling of {0, 0} means unsampled, and a duration of 0 sets no
// limit, so the range runs from start to the file's end.
struct PlanCase {
    const char *name;
    double file_seconds; /* 0: unknown */
    double rate;         /* 0: unknown */
    double start, duration;
    vz::media::Sampling sampling;
    std::vector<double> times; /* where the segments start seeking */
};

/* Segments of 12 + 8 = 20 frames at 20 fps: a second each. */
const std::vector<PlanCase> kPlans = {
    {"unsampled", 10.0, 20.0, 0.0, 0.0, {0, 0}, {0.0}},
    {"unsampled from --start", 10.0, 20.0, 2.5, 1.0, {0, 0}, {2.5}},
    {"one segment, in the middle", 10.0, 20.0, 0.0, 0.0, {1, 8}, {5.0}},
    {"as many as asked", 10.0, 20.0, 0.0, 0.0, {5, 8}, {1.0, 3.0, 5.0, 7.0, 9.0}},
    {"fewer than asked: parts of two segments' length",
     10.0,
     20.0,
     0.0,
     0.0,
     {8, 8},
     {1.0, 3.0, 5.0, 7.0, 9.0}},
    {"the last segment ends at the end", 4.0, 20.0, 0.0, 0.0, {2, 8}, {1.0, 3.0}},
    {"a frame less: two would run past the end", 3.95, 20.0, 0.0, 0.0, {2, 8}, {1.975}},
    {"the input shorter than the segments", 2.0, 20.0, 0.0, 0.0, {4, 8}, {1.0}},
    {"the input shorter than one segment: from the start", 0.5, 20.0, 0.0, 0.0, {4, 8}, {0.0}},
    {"from --start", 10.0, 20.0, 2.0, 0.0, {2, 8}, {4.0, 8.0}},
    {"--start and --duration", 10.0, 20.0, 1.0, 4.0, {2, 8}, {2.0, 4.0}},
    {"a range shorter than one segment: from its start", 10.0, 20.0, 6.0, 0.5, {2, 8}, {6.0}},
    {"--duration past the end: to the end", 4.0, 20.0, 0.0, 100.0, {2, 8}, {1.0, 3.0}},
    {"--duration of an input of unknown length", 0.0, 20.0, 0.0, 4.0, {2, 8}, {1.0, 3.0}},
    {"an unknown rate: one segment", 10.0, 0.0, 0.0, 0.0, {4, 8}, {5.0}},
    {"a container that claims forever",
     1e300,
     24.0,
     0.0,
     0.0,
     {3, 8},
     {1e300 / 6, 1e300 / 2, 5e300 / 6}},
};

// The expected times are the middles of equal parts of the range, each part at least two segments
// long. For 10 s and one-second segments, asking for 8 gives 10 / 2 = 5 parts of 2 s, hence 1, 3,
// 5, 7 and 9. With start 2 the span is 8 s, so two parts of 4 s give 4 and 8. A range of 3.95 s
// has room for one part only, whose middle is 1.975.
TEST(SegmentPlan, PlacesSegmentsInsideTheRange) {
    for (const PlanCase &c : kPlans) {
        SCOPED_TRACE(c.name);
        const MeasureRequest r = request(c.start, c.duration, c.sampling);
        const int32_t n = vz::media::segment_count(r, c.file_seconds, c.rate);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // times by n.
        ASSERT_EQ(n, static_cast<int32_t>(c.times.size()));
        if (c.sampling.segments == 0) continue; /* unsampled: the range itself */
        for (int32_t i = 0; i < n; i++)
            EXPECT_DOUBLE_EQ(vz::media::segment_time(r, c.file_seconds, c.rate, n, i),
                             c.times[static_cast<size_t>(i)])
                << "segment " << i;
    }
}

// A file length of 0 is refused here only because the duration is 0 too; the plan table has the
// same unknown length with a duration of 4 s, which gives the range an end and is planned.
struct EmptyRange {
    const char *name;
    double file_seconds, start, duration;
};

const std::vector<EmptyRange> kEmpty = {
    {"--start at the end", 4.0, 4.0, 0.0},
    {"--start past the end", 4.0, 9.0, 1.0},
    {"an input of no length", 0.0, 0.0, 0.0},
    {"a length that is not a number", std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0},
};

// The rate is a valid 20 fps throughout, so the range alone can cause the refusal.
TEST(SegmentPlan, RefusesAnEmptyRange) {
    for (const EmptyRange &c : kEmpty) {
        SCOPED_TRACE(c.name);
        const MeasureRequest r = request(c.start, c.duration, {2, 8});
        try {
            (void)vz::media::segment_count(r, c.file_seconds, 20.0);
            ADD_FAILURE() << "planned";
        } catch (const vz::media::RuntimeFailure &e) {
            const std::string what = e.what();
            // Finding the text at position 0 tests for a prefix: the message must begin with the
            // request's input name, and what follows the quoted words is left open.
            EXPECT_EQ(what.rfind("clip.y4m: the range starts at or after the end", 0), 0u) << what;
        }
    }
}

/* The times of the records of a segment, and how many were warm-up. */
class Times : public vz::media::MeasureSink {
public:
    // Warm-up records are kept in the same list as the measured ones, so the list's length is
    // compared with 12 + M and not with M.
    void record(const vzs_record_t &, const vz::media::Picture &picture, bool warmup) override {
        times.push_back(picture.pts);
        warmups += warmup;
    }
    std::vector<double> times;
    int warmups = 0;
};

// Each row is checked against the planner first and then against the frames that were really read,
// so both have to agree on where a segment starts.
struct ClipCase {
    const char *name;
    int frames; /* of a clip at 20 fps */
    double start, duration;
    vz::media::Sampling sampling;
    std::vector<double> first; /* where each segment seeks */
    int records;               /* each segment's at most: its warm-up and its frames */
};

const std::vector<ClipCase> kClips = {
    {"two segments end to end", 80, 0.0, 0.0, {2, 8}, {1.0, 3.0}, 20},
    {"within --start and --duration", 80, 0.5, 2.0, {3, 8}, {1.5}, 20},
    {"a clip shorter than a segment", 12, 0.0, 0.0, {2, 8}, {0.0}, 20},
    {"a range shorter than a segment ends at its end", 80, 1.0, 0.5, {2, 8}, {1.0}, 20},
};

TEST(SegmentPlan, RealClipsAreMeasuredAsPlanned) {
    vz::test::TempDir dir;
    for (const ClipCase &c : kClips) {
        SCOPED_TRACE(c.name);
        vz::test::ClipShape shape;
        shape.frames = c.frames;
        shape.rate = 20;
        // The file is named by its frame count, so rows of equal length share a path; each writes
        // the same shape there again before measuring.
        const std::string path = (dir.path() / (std::to_string(c.frames) + ".y4m")).string();
        vz::test::write_clip(path, shape);
        MeasureRequest r = request(c.start, c.duration, c.sampling);
        r.input = path;
        double duration = 0.0;
        const int32_t n = vz::media::plan_segments(r, &duration);
        // The planner reports the length of the whole file even when the request narrows the
        // range: the row with start 0.5 and duration 2 still gets 80 / 20 = 4 s.
        EXPECT_DOUBLE_EQ(duration, c.frames / 20.0);
        ASSERT_EQ(n, static_cast<int32_t>(c.first.size()));
        // The end of the range is worked out here independently of the planner. The sum is not cut
        // to the file's length, so a row with a duration must end within its clip.
        const double end = c.duration > 0.0 ? c.start + c.duration : duration;
        for (int32_t i = 0; i < n; i++) {
            Times sink;
            const vz::media::SegmentResult s = vz::media::measure_segment(r, n, duration, i, sink);
            EXPECT_EQ(s.error, "");
            // Without a record, front() and back() below would be undefined, so an empty segment
            // ends the test here.
            ASSERT_FALSE(sink.times.empty()) << "segment " << i;
            /* From the frame a seek finds, at or at most a frame before. */
            const double first = sink.times.front(), seek = c.first[static_cast<size_t>(i)];
            // One frame lasts 0.05 s at 20 fps, and the 1e-9 absorbs rounding in the timestamps.
            EXPECT_LE(first, seek + 1e-9);
            EXPECT_GE(first, seek - 0.05 - 1e-9);
            /* Every frame of the segment up to the range's end. */
            const auto to_end = static_cast<int>(std::llround((end - first) * 20.0));
            // The range's end is exclusive, so from 1.0 to 1.5 s there are 0.5 * 20 = 10 frames
            // and the segment stops short of its 20. Rounding to the nearest integer keeps a
            // product such as 9.9999 from losing a frame.
            EXPECT_EQ(static_cast<int>(sink.times.size()), std::min(c.records, to_end));
            // A short segment can be spent wholly on warm-up: the clip of 12 frames gives 12
            // records, all of them warm-up.
            EXPECT_EQ(sink.warmups, std::min(static_cast<int>(sink.times.size()), 12));
            EXPECT_LT(sink.times.back(), end);
            // Segments must not overlap: with 80 frames the first reads from 1.0 s to about 1.95 s
            // and the next seeks to 3.0 s. The last segment has no successor to compare with.
            if (i + 1 < n) {
                EXPECT_LT(sink.times.back(), vz::media::segment_time(r, duration, 20.0, n, i + 1));
            }
        }
    }
}

/* A keyframe every 10 frames, fewer than a segment's 12 + 8: each segment,
 * from the keyframe before its time, reaches the next one. */
struct GroupCase {
    const char *name;
    const char *options; /* ffmpeg's output options */
};

const std::vector<GroupCase> kGroups = {
    {"x264, closed groups", "-c:v libx264 -x264-params keyint=10:min-keyint=10:scenecut=0"},
    {"x264, open groups and B-pictures",
     "-c:v libx264 -x264-params keyint=10:min-keyint=10:scenecut=0:open-gop=1:bframes=3"},
    {"MPEG-2, open groups and B-pictures", "-c:v mpeg2video -q:v 3 -g 10 -bf 2"},
    {"x265, open groups",
     "-c:v libx265 -x265-params keyint=10:min-keyint=10:scenecut=0:open-gop=1:log-level=error"},
};

// Each codec's file is planned into two segments, at 1 s and 3 s of its 4 s. In the closed groups
// the first segment starts at frame 20 and meets the next keyframe at frame 30, well inside its 20
// frames, so one pair per segment is the least to expect.
TEST(SegmentPlan, SegmentsLongerThanAGroupHoldKeyframePairs) {
    if (std::string(VZ_FFMPEG_PROGRAM).empty()) GTEST_SKIP() << "no ffmpeg program";
    vz::test::TempDir dir;
    vz::test::ClipShape shape;
    shape.width = 320;
    shape.height = 240;
    shape.frames = 80;
    shape.rate = 20;
    // The scene carries noise because the check at the end asks for a keyframe sigma above 0.
    shape.sigma = 4.0;
    shape.chroma = true;
    const std::string source = (dir.path() / "source.y4m").string();
    vz::test::write_clip(source, shape);
    for (const GroupCase &c : kGroups) {
        SCOPED_TRACE(c.name);
        // All rows write the same output name; the -y option lets ffmpeg replace the file of the
        // row before.
        const std::string path = (dir.path() / "coded.mkv").string();
        const std::string cmd = std::string(VZ_FFMPEG_PROGRAM) + " -nostdin -loglevel error -y -i '" +
                                source + "' " + c.options + " -pix_fmt yuv420p '" + path + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        MeasureRequest r = request(0.0, 0.0, {2, 8});
        r.input = path;
        double duration = 0.0;
        const int32_t n = vz::media::plan_segments(r, &duration);
        ASSERT_EQ(n, 2);
        for (int32_t i = 0; i < n; i++) {
            Times sink;
            const vz::media::SegmentResult s = vz::media::measure_segment(r, n, duration, i, sink);
            EXPECT_EQ(s.error, "");
            int pairs = 0;
            for (const vz::media::PlaneMark &m : s.marks)
                pairs += m.first && m.has_keyframe && m.keyframe_sigma > 0.0;
            EXPECT_GE(pairs, 1) << "segment " << i;
        }
    }
}

} // namespace
