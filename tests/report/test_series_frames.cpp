// SPDX-License-Identifier: BSD-2-Clause
// The summary's series carries the frame number of each of its points, as
// media/ measures a file and as a cluster hands segments from process to
// process: what the report's "sigma over time" draws along x.
#include "measure.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vz::media::FileResult;
using vz::media::MeasureRequest;
using vz::media::MeasureSink;
using vz::media::PlaneMark;
using vz::media::SegmentResult;

constexpr int kWidth = 64, kHeight = 48;

/* A gray y4m of noise at 25 fps, written here so the test needs no encoder. */
std::string write_clip(int frames) {
    char pattern[] = "/tmp/vz-series-XXXXXX.y4m";
    const int fd = mkstemps(pattern, 4);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream out(pattern, std::ios::binary);
    out << "YUV4MPEG2 W" << kWidth << " H" << kHeight << " F25:1 Ip A1:1 Cmono\n";
    uint32_t state = 1;
    for (int f = 0; f < frames; f++) {
        out << "FRAME\n";
        for (int i = 0; i < kWidth * kHeight; i++) {
            state = state * 1664525u + 1013904223u;
            out.put(static_cast<char>(96 + (state >> 28)));
        }
    }
    return pattern;
}

MeasureRequest request_for(const std::string &input) {
    MeasureRequest r;
    r.input = input;
    vzs_settings_init(&r.settings);
    return r;
}

std::vector<int64_t> series_frames(const FileResult &file) {
    const auto summary = nlohmann::json::parse(file.summary_json);
    return summary.at("planes").at("y").at("series").at("frame").get<std::vector<int64_t>>();
}

/* One record per frame given, planes y only, through the segment form a
 * cluster's workers hand back. */
SegmentResult segment_of(const std::vector<int64_t> &frames) {
    SegmentResult s;
    for (int64_t frame : frames) {
        PlaneMark m;
        m.first = true;
        m.state = VZS_MEASURED;
        m.has_estimate = true;
        m.settled = true;
        m.sigma = 1.5;
        m.frame = frame;
        s.marks.push_back(m);
    }
    s.frames_decoded = static_cast<int64_t>(frames.size());
    return SegmentResult::from_bytes(s.to_bytes());
}

TEST(SeriesFrames, SegmentsKeepTheirFramesThroughTheirBytes) {
    const MeasureRequest r = request_for("made-up.mkv");
    const FileResult file =
        vz::media::summarize(r, {segment_of({100, 101, 102}), segment_of({400, 401})}, "");
    EXPECT_EQ(series_frames(file), (std::vector<int64_t>{100, 101, 102, 400, 401}));
}

TEST(SeriesFrames, AWholeFileIsNumberedFromItsFirstFrame) {
    constexpr int kFrames = 40;
    const std::string clip = write_clip(kFrames);
    MeasureSink sink;
    const FileResult file = vz::media::measure_file(request_for(clip), sink);
    std::remove(clip.c_str());
    ASSERT_EQ(file.status, "ok") << file.error;
    std::vector<int64_t> expected;
    for (int64_t i = 0; i < kFrames; i++) expected.push_back(i);
    EXPECT_EQ(series_frames(file), expected);
}

TEST(SeriesFrames, SampledSegmentsAreNumberedWhereTheyLie) {
    constexpr int kFrames = 300;
    const std::string clip = write_clip(kFrames);
    MeasureRequest r = request_for(clip);
    r.sampling = {3, 10};
    MeasureSink sink;
    const FileResult file = vz::media::measure_file(r, sink);
    std::remove(clip.c_str());
    ASSERT_EQ(file.status, "ok") << file.error;
    const std::vector<int64_t> frames = series_frames(file);
    ASSERT_FALSE(frames.empty());
    /* Increasing, within the file, and spread over most of it. */
    for (size_t i = 1; i < frames.size(); i++) EXPECT_LT(frames[i - 1], frames[i]) << i;
    EXPECT_GE(frames.front(), 0);
    EXPECT_LT(frames.back(), kFrames);
    EXPECT_GT(frames.back() - frames.front(), kFrames / 2);
}

} // namespace
