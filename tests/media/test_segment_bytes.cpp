// SPDX-License-Identifier: BSD-2-Clause
/*
 * A segment's result as bytes (media/segment_result.h): what the real
 * measuring code gives comes back whole, and a summary made of the bytes is
 * the summary made of the results; anything that is not exactly such bytes
 * is refused with a message that says what is wrong.
 */
#include <gtest/gtest.h>

#include "clip.h"
#include "failure.h"
#include "measure.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using vz::media::MeasureRequest;
using vz::media::SegmentResult;

/* A measurement of a clip: the request and its segments' results. */
struct Measured {
    // The request is kept beside the results because a summary needs both, and the tests summarise
    // the same run twice.
    MeasureRequest request;
    std::vector<SegmentResult> segments;
};

// Plans the file and then measures each planned segment in order. An input that cannot be opened
// still has to yield a segment, with the failure in its error text: the tests rely on this for the
// missing file.
Measured measure(const std::string &path, bool profile, vz::media::Sampling sampling,
                 vzs_plane_choice_t planes, int bands = 16) {
    Measured m;
    MeasureRequest &r = m.request;
    r.input = path;
    r.planes = planes;
    vzs_settings_init(&r.settings);
    r.settings.value[VZS_COUNT] = 4;
    r.settings.value[VZS_PROFILE] = profile ? 1.0 : 0.0;
    // The band count is set whether or not a profile is asked for; the seeds below use 1 and 2
    // bands to keep their profiles small.
    r.settings.value[VZS_PROFILE_BANDS] = bands;
    r.sampling = sampling;
    r.version = "test";
    double duration = 0.0;
    const int32_t n = vz::media::plan_segments(r, &duration);
    vz::media::MeasureSink sink;
    for (int32_t i = 0; i < n; i++)
        m.segments.push_back(vz::media::measure_segment(r, n, duration, i, sink));
    return m;
}

// The clips are measured once for the whole suite and shared by its tests. The results must
// therefore be treated as read-only; tests that need a damaged result change a copy.
class SegmentBytes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new vz::test::TempDir;
        vz::test::ClipShape colour;
        colour.frames = 80;
        colour.chroma = true;
        const std::string yuv = (dir_->path() / "colour.y4m").string();
        vz::test::write_clip(yuv, colour);
        vz::test::ClipShape grey;
        grey.sigma = 3.0;
        const std::string mono = (dir_->path() / "grey.y4m").string();
        vz::test::write_clip(mono, grey);
        // Tests pick these runs by index, so the order is fixed: 0 is sampled with sums, 1 has
        // scenes, 2 has no profile and 3 failed. The last one's file is never written.
        runs_ = new std::vector<Measured>{
            measure(yuv, true, {2, 8}, VZS_PLANE_ALL), /* sampled, profiles of 3 planes */
            measure(yuv, true, {}, VZS_PLANE_ALL),     /* unsampled, profile and scenes */
            measure(mono, false, {}, VZS_PLANE_Y),     /* no profile */
            measure((dir_->path() / "missing.y4m").string(), false, {}, VZS_PLANE_Y), /* error */
        };
    }
    static void TearDownTestSuite() {
        delete runs_;
        delete dir_;
    }

    /* The sampled run's first segment: marks of three planes and sums. */
    static const SegmentResult &rich() { return (*runs_)[0].segments.at(0); }

    static vz::test::TempDir *dir_;
    static std::vector<Measured> *runs_;
};

vz::test::TempDir *SegmentBytes::dir_ = nullptr;
std::vector<Measured> *SegmentBytes::runs_ = nullptr;

// The marks' sigma is compared by its bits, so that 0.0 and -0.0 count as different and equal NaN
// patterns as the same. The other floating-point fields use ordinary equality.
void expect_same(const SegmentResult &a, const SegmentResult &b) {
    // A failed ASSERT leaves only this helper, which must return void for that; it keeps the loop
    // from indexing past the shorter list, while the calling test goes on.
    ASSERT_EQ(a.marks.size(), b.marks.size());
    for (size_t i = 0; i < a.marks.size(); i++) {
        const vz::media::PlaneMark &x = a.marks[i], &y = b.marks[i];
        EXPECT_EQ(x.plane, y.plane);
        EXPECT_EQ(x.state, y.state);
        EXPECT_EQ(x.first, y.first);
        EXPECT_EQ(x.settled, y.settled);
        EXPECT_EQ(x.aligned, y.aligned);
        EXPECT_EQ(x.has_estimate, y.has_estimate);
        EXPECT_EQ(x.frame, y.frame);
        EXPECT_EQ(std::memcmp(&x.sigma, &y.sigma, sizeof x.sigma), 0) << "mark " << i;
    }
    EXPECT_EQ(a.frames_decoded, b.frames_decoded);
    EXPECT_EQ(a.frames_damaged, b.frames_damaged);
    EXPECT_EQ(a.packets_dropped, b.packets_dropped);
    EXPECT_EQ(a.failed_planes, b.failed_planes);
    EXPECT_EQ(a.too_small_planes, b.too_small_planes);
    EXPECT_EQ(a.first_damage, b.first_damage);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.has_duration, b.has_duration);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.profile_json, b.profile_json);
    ASSERT_EQ(a.sums.size(), b.sums.size());
    for (size_t i = 0; i < a.sums.size(); i++) {
        EXPECT_EQ(a.sums[i].text, b.sums[i].text);
        EXPECT_EQ(a.sums[i].has_sigma, b.sums[i].has_sigma);
        EXPECT_EQ(a.sums[i].sigma, b.sums[i].sigma);
    }
    EXPECT_EQ(a.scenes_json, b.scenes_json);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.decode_seconds, b.decode_seconds);
    EXPECT_EQ(a.estimator_seconds, b.estimator_seconds);
}

// Guards the premises of the other tests: the refusals edit the second mark as part of the first
// one's record and index the sums of three planes. If the measuring code came to give less, this
// test would say so directly.
TEST_F(SegmentBytes, TheMeasuredRunsAreWhatTheTestsNeed) {
    const auto &runs = *runs_;
    ASSERT_EQ(runs[0].segments.size(), 2u);
    EXPECT_GT(runs[0].segments[1].start, runs[0].segments[0].start);
    EXPECT_EQ(rich().sums.size(), 3u);
    EXPECT_FALSE(rich().profile_json.empty());
    EXPECT_EQ(rich().marks.at(0).first, true);
    EXPECT_EQ(rich().marks.at(1).first, false);
    EXPECT_FALSE(runs[1].segments.at(0).scenes_json.empty());
    EXPECT_TRUE(runs[2].segments.at(0).sums.empty());
    EXPECT_FALSE(runs[2].segments.at(0).marks.empty());
    EXPECT_FALSE(runs[3].segments.at(0).error.empty());
}

// Each result is compared field by field, then written again and compared byte for byte, which
// also covers stored values that the field comparison does not name, such as the keyframe sigma.
// The summaries of both sets must match as well.
TEST_F(SegmentBytes, RealResultsComeBackWhole) {
    for (const Measured &m : *runs_) {
        std::vector<SegmentResult> back;
        for (const SegmentResult &s : m.segments) {
            SCOPED_TRACE(m.request.input + " from " + std::to_string(s.start));
            const std::string bytes = s.to_bytes();
            back.push_back(SegmentResult::from_bytes(bytes));
            expect_same(s, back.back());
            EXPECT_EQ(back.back().to_bytes(), bytes);
        }
        EXPECT_EQ(vz::media::summarize(m.request, back, "").summary_json,
                  vz::media::summarize(m.request, m.segments, "").summary_json);
    }
}

/* The bytes of a result with something changed. */
std::string bytes_with(SegmentResult s, const std::function<void(SegmentResult &)> &edit) {
    edit(s);
    return s.to_bytes();
}

/* Where things lie in the bytes: the tag, the marks' count, the marks. */
constexpr size_t kTagSize = 6;
// Four fields of one byte and four of eight: 4 + 32 = 36. The refusals compute their offsets from
// this, so it has to change with the layout.
constexpr size_t kMarkSize = 36; // plane, state, flags, codec class, sigma, frame, fine and keyframe sigmas
// The offset of the first byte behind the marks. With 6 marks it is 6 + 8 + 36 * 6 = 230.
size_t after_marks(const SegmentResult &s) {
    return kTagSize + 8 + kMarkSize * s.marks.size();
}

// Overwrites the bytes of one value in place, without changing the length. Callers name T
// explicitly because its size decides how many bytes are replaced, and the value must fit before
// the end. Copying with memcpy avoids an unaligned write, as fields behind the 6-byte tag need not
// be aligned.
template <class T>
std::string bytes_at(std::string bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return bytes;
}

// Each row turns a good result into bad bytes and names a part of the message, so a refusal for
// some other reason fails the test.
struct Refusal {
    const char *name;
    std::function<std::string(const SegmentResult &)> bytes;
    const char *says; /* in the message */
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Two ways of damage are used. Values a result can hold, such as a NaN sigma, are set in a copy
// and serialised; values it cannot hold, such as a flag of 2 or a count that disagrees with the
// marks, are patched into finished bytes. Each row should break one rule only, or an earlier check
// could answer with another message.
const std::vector<Refusal> &refusals() {
    using S = SegmentResult;
    static const std::vector<Refusal> cases = {
        {"nothing", [](const S &) { return std::string(); }, "no tag"},
        {"another version's tag",
         [](const S &s) { return bytes_at<uint8_t>(s.to_bytes(), kTagSize - 1, 1); }, "no tag"},
        {"a byte after the end", [](const S &s) { return s.to_bytes() + '\0'; },
         "1 bytes after the end"},
        {"more marks than bytes",
         [](const S &s) {
             // The count now claims a million marks, or 36 million bytes, more than follow it.
             return bytes_at<uint64_t>(s.to_bytes(), kTagSize, s.marks.size() + 1000000);
         },
         "the plane marks"},
        {"a count of marks that overflows",
         [](const S &s) { return bytes_at<uint64_t>(s.to_bytes(), kTagSize, ~uint64_t{0}); },
         "the plane marks"},
        {"plane 3", [](const S &s) { return bytes_with(s, [](S &t) { t.marks[1].plane = 3; }); },
         "plane mark 1: plane 3"},
        {"state 3", [](const S &s) { return bytes_with(s, [](S &t) { t.marks[2].state = 3; }); },
         "plane mark 2: state 3"},
        {"a codec class beyond the list",
         [](const S &s) { return bytes_at<uint8_t>(s.to_bytes(), kTagSize + 8 + 3, 9); },
         "codec class 9"},
        {"sigma NaN",
         [](const S &s) { return bytes_with(s, [](S &t) { t.marks[4].sigma = kNaN; }); },
         "plane mark 4: sigma"},
        {"sigma infinite",
         [](const S &s) { return bytes_with(s, [](S &t) { t.marks[0].sigma = kInf; }); },
         "plane mark 0: sigma"},
        {"frame negative",
         [](const S &s) { return bytes_with(s, [](S &t) { t.marks[1].frame = -1; }); },
         "plane mark 1: frame -1"},
        {"sigma negative",
         [](const S &s) { return bytes_with(s, [](S &t) { t.marks[0].sigma = -1.0; }); },
         "plane mark 0: sigma"},
        {"no record started",
         [](const S &s) { return bytes_with(s, [](S &t) { t.marks[0].first = false; }); },
         "does not start a record"},
        {"a plane twice in a record",
         [](const S &s) {
             // The second mark does not start a record, so giving it the first mark's plane puts
             // that plane twice into one record.
             return bytes_with(s, [](S &t) { t.marks[1].plane = t.marks[0].plane; });
         },
         "twice in one record"},
        {"more planes than a record has",
         [](const S &s) {
             // Six marks are two records of three planes. Clearing the start flag of all but the
             // first joins them into one record, whose fourth mark then repeats a plane.
             return bytes_with(s, [](S &t) {
                 for (size_t i = 0; i < 6; i++) t.marks[i].first = i == 0;
             });
         },
         "twice in one record"},
        {"frames decoded negative",
         [](const S &s) { return bytes_with(s, [](S &t) { t.frames_decoded = -1; }); },
         "frames_decoded -1 is out of range"},
        {"packets dropped near the end of 64 bits",
         [](const S &s) { return bytes_with(s, [](S &t) { t.packets_dropped = INT64_MAX; }); },
         "packets_dropped 9223372036854775807 is out of range"},
        {"more frames damaged than decoded",
         [](const S &s) {
             // One more than decoded is the smallest count that breaks the rule, so this tests its
             // exact limit.
             return bytes_with(s, [](S &t) { t.frames_damaged = t.frames_decoded + 1; });
         },
         "damaged"},
        {"more records than frames decoded",
         [](const S &s) { return bytes_with(s, [](S &t) { t.frames_decoded = 1; }); }, "measured"},
        {"failed planes the marks do not show",
         [](const S &s) { return bytes_with(s, [](S &t) { t.failed_planes++; }); },
         "are not the marks'"},
        {"has_duration 2",
         [](const S &s) { return bytes_at<uint8_t>(s.to_bytes(), after_marks(s) + 40, 2); },
         "has_duration is neither 0 nor 1"},
        {"duration NaN", [](const S &s) { return bytes_with(s, [](S &t) { t.duration = kNaN; }); },
         "duration is not a finite number"},
        {"start negative", [](const S &s) { return bytes_with(s, [](S &t) { t.start = -1.0; }); },
         "start is not a finite number"},
        {"decode time infinite",
         [](const S &s) { return bytes_with(s, [](S &t) { t.decode_seconds = kInf; }); },
         "decode_seconds is not a finite number"},
        {"a text longer than the bytes",
         [](const S &s) { return bytes_at<uint64_t>(s.to_bytes(), after_marks(s) + 73, 1u << 30); },
         "first_damage"},
        {"a text length that overflows",
         [](const S &s) {
             // The length of first_damage lies 73 bytes behind the marks: 40 bytes of fields, the
             // one byte of has_duration and 32 bytes more. With all bits set, adding the length to
             // a position wraps around, so a bound checked by such a sum would let it through.
             return bytes_at<uint64_t>(s.to_bytes(), after_marks(s) + 73, ~uint64_t{0});
         },
         "first_damage"},
        {"a NUL in a text",
         [](const S &s) { return bytes_with(s, [](S &t) { t.error = std::string("a\0b", 3); }); },
         "error holds a NUL byte"},
        {"sums of four planes",
         [](const S &s) { return bytes_with(s, [](S &t) { t.sums.push_back(t.sums[0]); }); },
         "sums of 4 planes"},
        {"sums the stream layer does not read",
         [](const S &s) { return bytes_with(s, [](S &t) { t.sums[1].text = "sums 1"; }); },
         "plane 1: not a profile's sums"},
        {"a sums' flag of 2",
         [](const S &s) {
             std::string b = s.to_bytes();
             // The last plane's flag has 8 bytes behind it, which puts it 9 from the end; counting
             // from the end avoids adding up the texts before it.
             return bytes_at<uint8_t>(b, b.size() - 9, 2);
         },
         "a plane's sums is neither 0 nor 1"},
        {"a sums' sigma NaN",
         [](const S &s) { return bytes_with(s, [](S &t) { t.sums[2].sigma = kNaN; }); },
         "a plane's sigma"},
        {"scenes without a profile",
         [](const S &s) {
             return bytes_with(s, [](S &t) {
                 // The sums and the profile are both cleared so that the scenes are the one thing
                 // left that needs a profile.
                 t.sums.clear();
                 t.profile_json.clear();
                 t.scenes_json = "[]";
             });
         },
         "scenes without a profile"},
    };
    return cases;
}

TEST_F(SegmentBytes, RefusesWhatIsNotAResult) {
    // The rows index marks up to the sixth without checking, so a shorter result must stop the
    // test before any row runs.
    ASSERT_GE(rich().marks.size(), 6u);
    for (const Refusal &c : refusals()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes(rich());
        try {
            (void)SegmentResult::from_bytes(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const vz::media::RuntimeFailure &e) {
            const std::string what = e.what();
            // Every refusal shares this prefix, checked at position 0; the row's own words may
            // stand anywhere in the message.
            EXPECT_EQ(what.rfind("not a segment result: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
}

// A result cut short at any tried length must throw, never come back as a smaller result. The loop
// stops one byte below the full size, since the whole is valid. In 2000 bytes it tries each length
// up to 600, then steps by 61 until past 1400, then each length again; results under 1200 bytes
// are cut at every length.
TEST_F(SegmentBytes, RefusesTheCutsOfRealResults) {
    for (const Measured &m : *runs_)
        for (const SegmentResult &s : m.segments) {
            const std::string bytes = s.to_bytes();
            /* Every cut through the fixed fields at either end, every few
             * bytes through the long texts between. */
            for (size_t n = 0; n < bytes.size(); n += n < 600 || n + 600 > bytes.size() ? 1 : 61)
                EXPECT_THROW((void)SegmentResult::from_bytes(bytes.substr(0, n)),
                             vz::media::RuntimeFailure)
                    << n << " of " << bytes.size() << " bytes";
        }
}

/* The fuzzer's seeds: small real results, each well under the 4 KB the
 * fuzzing runs take, of every kind the tests above use. */
TEST_F(SegmentBytes, TheFuzzersSeedsAreRealResults) {
    namespace fs = std::filesystem;
    // The seed directory is outside the temporary one and outlives the run. Without the
    // environment variable the test only reads it, so a change of the byte layout shows up as
    // seeds that no longer parse until they are written again.
    const fs::path seeds = VZ_SEGMENT_SEEDS;
    // Only the variable's presence counts; even an empty value makes the test write.
    if (std::getenv("VZ_WRITE_SEGMENT_SEEDS")) {
        vz::test::ClipShape small;
        small.width = 32;
        small.height = 24;
        small.frames = 12;
        small.chroma = true;
        const std::string clip = (dir_->path() / "small.y4m").string();
        vz::test::write_clip(clip, small);
        // The small clip covers profiles with and without sampling and marks of all planes; the
        // shared runs add a plain luma result and a failed one.
        const std::vector<Measured> runs = {
            measure(clip, true, {1, 2}, VZS_PLANE_Y, 1), measure(clip, true, {}, VZS_PLANE_Y, 2),
            measure(clip, false, {2, 1}, VZS_PLANE_ALL), (*runs_)[2], (*runs_)[3]};
        fs::create_directories(seeds);
        int k = 0;
        for (const Measured &m : runs)
            for (const SegmentResult &s : m.segments) {
                const std::string bytes = s.to_bytes();
                // The size is checked before the file is written, so a result that is too large
                // leaves no seed behind.
                ASSERT_LT(bytes.size(), 4096u) << k;
                // The number runs on across all runs, so no two results share a name. The stream
                // is a temporary that closes at the end of the statement, which puts the bytes in
                // the file before the loop below reads it. Files with higher numbers from an
                // earlier writing are not removed.
                std::ofstream(seeds / ("real-" + std::to_string(k++)), std::ios::binary) << bytes;
            }
    }
    int read = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(seeds)) {
        // Files with other names may lie in the same directory and need not be valid results, so
        // they are passed over.
        if (e.path().filename().string().rfind("real-", 0) != 0) continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        EXPECT_NO_THROW((void)SegmentResult::from_bytes(bytes)) << e.path();
        read++;
    }
    // Five runs with at least one segment each give five files or more. Without this count a
    // directory with no such files would pass, as the loop would check nothing.
    EXPECT_GE(read, 5);
}

} // namespace
