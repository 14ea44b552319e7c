// SPDX-License-Identifier: BSD-2-Clause
// The stream layer: its settings table against the estimator's limits, the
// frame record, restarts and the failure policy.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "noise/support.h"
#include "synth/scene.h"
#include "vzstream.h"

namespace {

using vz::test::Image;

// Most tests start from this full set of default settings and then overwrite single entries by id,
// so a result can be traced to the one value that differs.
vzs_settings_t defaults() {
    vzs_settings_t s;
    vzs_settings_init(&s);
    return s;
}

// Expects the check to refuse the settings and hands back its message for comparison. The buffer
// starts empty, so a refusal that wrote no message shows up as an empty string and not as leftover
// bytes.
std::string refusal(const vzs_settings_t &s) {
    char msg[VZS_MESSAGE_MAX] = "";
    EXPECT_FALSE(vzs_settings_check(&s, msg));
    return msg;
}

// The value just inside or just outside an end of a setting's range.
double inside(const vzs_param_def_t &p, bool high) {
    const double end = high ? p.hi : p.lo;
    // An open end does not belong to the range. For min-level, which lies in [3.05176e-05, 0.5),
    // the low end is returned as it is, while the high end becomes 0.5 - 2^-24, the largest value
    // that still stays below 0.5 after rounding to Q24.
    const bool open = high ? p.hi_open : p.lo_open;
    if (!open) return end;
    // One Q24 step in, so that the rounded value stays inside as well.
    return end + (high ? -1.0 : 1.0) * std::ldexp(1.0, -24);
}

// The mirror of inside(). An open end is itself the first refused value, so it is returned
// unchanged; a closed end needs one step further. The step is 2^-24 for a real setting and 1 for
// the others: max-tries in [1, 127] gives 0 and 128.
double outside(const vzs_param_def_t &p, bool high) {
    const double end = high ? p.hi : p.lo;
    const bool open = high ? p.hi_open : p.lo_open;
    if (open) return end;
    const double step = p.kind == VZS_REAL ? std::ldexp(1.0, -24) : 1.0;
    return end + (high ? step : -step);
}

// Every accepted extreme of every setting makes an estimator; every value
// just beyond is refused by the layer with a message naming the setting and
// its range, before any estimator exists.
TEST(Settings, EveryExtremeWorksAndEveryValueBeyondIsRefused) {
    // The ids double as indices into the value array, so walking them up to VZS_PARAM_COUNT brings
    // a setting newly added to the table under this test without a change here.
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        const vzs_param_def_t &p = *vzs_param_info(static_cast<vzs_param_id_t>(id));
        for (bool high : {false, true}) {
            vzs_settings_t s = defaults();
            s.value[id] = inside(p, high);
            // The longest ring per bin needs the fewest bins.
            if (id == VZS_HIST_FILL && high) s.value[VZS_HIST_BITS] = 1;
            char msg[VZS_MESSAGE_MAX] = "";
            ASSERT_TRUE(vzs_settings_check(&s, msg)) << p.name << " " << s.value[id] << ": " << msg;
            noise_param_t np;
            vzs_settings_to_noise(&s, &np);
            // Passing the layer's own check is not enough: the converted record must also be
            // accepted by the estimator. This keeps the table from promising a range wider than
            // the one the estimator supports.
            vz::test::Estimator noise(noise_create(0, &np));
            EXPECT_TRUE(noise) << p.name << " at " << s.value[id];

            // Starts again from the defaults so that exactly one setting is out of range. The
            // extreme set above, or the changed hist-bits, could otherwise be what the message
            // complains about.
            vzs_settings_t bad = defaults();
            bad.value[id] = outside(p, high);
            const std::string why = refusal(bad);
            // rfind with position 0 matches only at the start of the string, so the message has to
            // begin with the setting's name.
            EXPECT_EQ(why.rfind(std::string(p.name) + ": ", 0), 0u) << why;
            EXPECT_NE(why.find(p.range), std::string::npos) << why;
        }
        // NaN compares false with everything, so a check written as "below lo or above hi" would
        // let it pass. It needs a refusal of its own for every setting.
        vzs_settings_t nan = defaults();
        nan.value[id] = std::nan("");
        EXPECT_NE(refusal(nan).find("nan is out of range"), std::string::npos) << p.name;
    }
}

TEST(Settings, MessagesAndLimitsBetweenSettings) {
    struct Case {
        vzs_param_id_t id;
        double value;
        const char *message;
    };
    // The messages are compared in full. 0.5 - 1e-12 is below 0.5 as a double but rounds to 0.5 in
    // steps of 2^-24, hence the added resolution. The nextafter value must print with enough
    // digits to differ from the limit 0.00390625. For hist-fill, 512 x 2^7 = 65536 is one entry
    // too many for the ring.
    const Case cases[] = {
        {VZS_MIN_LEVEL, 0.7, "min-level: 0.7 is out of range; it must lie in [3.05176e-05, 0.5)"},
        {VZS_MIN_LEVEL, 0.5 - 1e-12,
         "min-level: 0.499999999999 is out of range; it must lie in [3.05176e-05, 0.5) at the "
         "resolution "
         "2^-24"},
        {VZS_MAX_TRIES, 0, "max-tries: 0 is out of range; it must lie in [1, 127]"},
        {VZS_MAX_LEVEL, 0, "max-level: 0 is out of range; it must lie in [0.00390625, 1]"},
        {VZS_MAX_LEVEL, std::nextafter(1.0 / 256, 0.0),
         "max-level: 0.0039062499999999996 is out of range; it must lie in [0.00390625, 1]"},
        {VZS_COUNT, 2.5, "count: 2.5 is not a whole number; it must lie in [1, 1024]"},
        {VZS_HIST_FILL, 512,
         "hist-fill: 512 is out of range; it must lie in [1, 511] with hist-bits 7 (a sample "
         "ring of at most 65535 entries)"},
    };
    for (const Case &c : cases) {
        // Fresh defaults for each case matter for hist-fill above all, as its limit depends on the
        // current hist-bits.
        vzs_settings_t s = defaults();
        s.value[c.id] = c.value;
        EXPECT_EQ(refusal(s), c.message);
    }
    // vzs_settings_set refuses the same way and leaves the value alone.
    vzs_settings_t s = defaults();
    char msg[VZS_MESSAGE_MAX];
    EXPECT_FALSE(vzs_settings_set(&s, VZS_MAX_TRIES, -1, msg));
    // The value is still the default 4 after the refused -1, so a caller may go on using the
    // settings after a failed set.
    EXPECT_EQ(s.value[VZS_MAX_TRIES], 4.0);
    EXPECT_TRUE(vzs_settings_set(&s, VZS_MAX_TRIES, 2, msg));
    EXPECT_EQ(s.value[VZS_MAX_TRIES], 2.0);
}

TEST(Settings, ConversionAndLookup) {
    vzs_settings_t s = defaults();
    noise_param_t np;
    vzs_settings_to_noise(&s, &np);
    // The defaults are the estimator's own record.
    const noise_param_t expect = {7, 4, 4, 16, 0x68E, 0xCCCCD, 0x4000000, 0x19999A, 0x400000};
    // A comparison of raw bytes, so the order and width of the fields count as well as their
    // values. Real settings are carried as rounded Q24 integers: the default max-level 0.05 x 2^24
    // = 838860.8 becomes 838861, which is 0xCCCCD.
    EXPECT_EQ(0, std::memcmp(&np, &expect, sizeof np));
    // Hyphens and underscores are interchangeable in a name, but leading dashes are not stripped:
    // a caller that parses options has to remove them first. An unknown name gives -1, and an id
    // past the table gives a null pointer.
    EXPECT_EQ(vzs_param_find("min_level"), VZS_MIN_LEVEL);
    EXPECT_EQ(vzs_param_find("min-level"), VZS_MIN_LEVEL);
    EXPECT_EQ(vzs_param_find("--min-level"), -1);
    EXPECT_EQ(vzs_param_info(VZS_PARAM_COUNT), nullptr);
}

TEST(Sigma, OneConversion) {
    // R(255 x level, 8) / 2^16: the estimator's level_ulp.
    struct Case {
        int32_t level;
        double sigma;
    } cases[] = {{0, 0.0}, {1 << 24, 255.0}, {1, 1.0 / 65536}, {128, 128.0 / 65536}};
    // Exact equality holds because the result is a whole number divided by 65536, which a double
    // represents exactly. Level 128 gives (128 x 255 + 128) >> 8 = 128, and level 2^24 gives 255 x
    // 65536. That product exceeds 32 signed bits before the shift, so the conversion needs a wider
    // type.
    for (const auto &c : cases) EXPECT_EQ(vzs_sigma_of_level(c.level), c.sigma) << c.level;
    // Works out to 50331773 >> 8 = 196608 = 3 x 65536, so level 197379 is a sigma of exactly 3.
    // The record tests below rely on that.
    EXPECT_EQ(vzs_level_ulp(197379), (197379 * 255 + 128) >> 8);
}

// A stream of one plane fed from frames of a synthetic scene.
class Feed {
public:
    // The stream gets this object's address as the log callback's opaque pointer, and the
    // destructor deletes the stream. A Feed must therefore stay where it was built and must not be
    // copied, or the callback would write to the wrong object and the stream would be deleted
    // twice.
    explicit Feed(const vzs_settings_t &s) {
        char msg[VZS_MESSAGE_MAX] = "";
        stream_ = vzs_stream_create(&s, log, this, msg);
        EXPECT_NE(stream_, nullptr) << msg;
    }
    ~Feed() { vzs_stream_delete(stream_); }

    // Wraps the image in a one-plane frame at 25 frames a second and returns the stream's result:
    // 0 when the frame went through, 1 when its plane failed. The frame only borrows the image and
    // format pointers, which have to live through the call. The format is just a label here, so
    // tests can change it without changing the pixels.
    int frame(const Image &image, const char *format = "gray", int64_t index = -1) {
        vzs_frame_t f{};
        // Frames are numbered from 0 by default. An index passed explicitly leaves the counter
        // where it is, so the next automatic number does not follow on from it.
        f.index = index >= 0 ? index : next_++;
        f.has_time = 1;
        f.time = static_cast<double>(f.index) / 25;
        f.format = format;
        f.n_planes = 1;
        f.plane[0] = 0;
        f.image[0] = image.get();
        return vzs_stream_feed(stream_, &f, &record_);
    }

    const vzs_record_t &record() const { return record_; }
    // Refers into the record that each frame() call overwrites, so a reference kept across calls
    // shows the newest frame. Values needed later must be copied, as the failure test does with
    // the level.
    const vzs_plane_record_t &plane() const { return record_.planes[0]; }
    std::vector<std::string> messages;
    vzs_stream_t *stream_ = nullptr;

private:
    // Static so that it can serve as a plain C callback; the opaque pointer brings back the Feed.
    // The text is stored as a std::string, so it does not depend on the stream's buffer after the
    // call.
    static void log(void *opaque, const char *message) {
        static_cast<Feed *>(opaque)->messages.push_back(message);
    }
    vzs_record_t record_{};
    int64_t next_ = 0;
};

Image scene_frame(vz::synth::Scene &scene, int index) {
    const int w = scene.config().width, h = scene.config().height;
    std::vector<uint8_t> pixels(static_cast<size_t>(w * h));
    // The rows are packed, so the stride passed to the renderer is the width itself.
    scene.render(index, pixels.data(), w);
    return vz::test::make_image(w, h, pixels);
}

// The stream gives the golden levels of the estimator bit for bit, and its
// record follows the estimate: none on the first frame, then the level with
// its sigma, the samples drawn and settled from count estimates on.
TEST(Stream, GoldenLevelsAndRecord) {
    const vz::test::Clip clip =
        vz::test::read_y4m(vz::test::data_path("golden/textured-97x61-s6.y4m"));
    const std::vector<int32_t> expect =
        vz::test::read_levels(vz::test::data_path("golden/textured-97x61-s6.default.count8.csv"));
    // Asserted, not just expected, because the loop indexes the expected levels by frame number.
    ASSERT_EQ(expect.size(), clip.frames.size());
    // Seeds the C library's generator before the stream exists, so that the random draws repeat
    // from run to run. The levels are compared bit for bit and would not match after other draws.
    srandom(1);
    Feed feed(defaults());
    for (size_t i = 0; i < clip.frames.size(); i++) {
        ASSERT_EQ(feed.frame(vz::test::make_image(clip.width, clip.height, clip.frames[i])), 0);
        const vzs_plane_record_t &p = feed.plane();
        EXPECT_EQ(p.level, expect[i]) << "frame " << i;
        EXPECT_EQ(p.state, VZS_MEASURED);
        EXPECT_EQ(feed.record().restart, i == 0 ? VZS_STARTED : VZS_CONTINUED);
        // An estimate needs a pair of frames, so frame 0 only primes the estimator and frame i
        // brings the estimate number i.
        EXPECT_EQ(p.has_estimate, i > 0);
        EXPECT_EQ(p.sigma, i > 0 ? vzs_sigma_of_level(expect[i]) : 0.0);
        EXPECT_EQ(p.updates, static_cast<int64_t>(i));
        // With the default count of 8, the eighth estimate arrives with frame 8, which is the
        // first settled one.
        EXPECT_EQ(p.settled, i >= 8) << "frame " << i;
        // 512 ring entries: all of them for the first estimate, 1/8 later.
        EXPECT_EQ(p.samples, i == 0 ? 0 : i == 1 ? 512 : 64) << "frame " << i;
        EXPECT_FALSE(p.has_shift);
    }
}

TEST(Stream, ChangesOfSizeAndFormatStartFreshEstimators) {
    Feed feed(defaults());
    vz::synth::SceneConfig small;
    small.width = 64;
    small.height = 48;
    vz::synth::SceneConfig large = small;
    large.width = 96;
    vz::synth::Scene a(small), b(large);
    feed.frame(scene_frame(a, 0));
    feed.frame(scene_frame(a, 1));
    ASSERT_TRUE(feed.plane().has_estimate);

    // A change of size is not a failure: the frame is accepted and becomes the first frame of the
    // new estimators, hence no estimate and no updates on it.
    EXPECT_EQ(feed.frame(scene_frame(b, 2)), 0);
    EXPECT_EQ(feed.record().restart, VZS_RESIZED);
    EXPECT_FALSE(feed.plane().has_estimate);
    EXPECT_EQ(feed.plane().updates, 0);
    ASSERT_EQ(feed.messages.size(), 1u);
    EXPECT_EQ(feed.messages[0],
              "frame 2: the frame size changes from 64x48 to 96x48; new estimators start here");

    feed.frame(scene_frame(b, 3));
    EXPECT_EQ(feed.record().restart, VZS_CONTINUED);
    EXPECT_TRUE(feed.plane().has_estimate);
    // The picture keeps its size and only the format's name changes, which alone is enough to
    // start new estimators.
    feed.frame(scene_frame(b, 4), "yuv420p");
    EXPECT_EQ(feed.record().restart, VZS_REFORMATTED);
    EXPECT_EQ(feed.messages.back(), "frame 4: the pixel format changes from gray to yuv420p; new "
                                    "estimators start here");

    // After an explicit reset the next frame counts as a start and not as a change. No message is
    // logged, so the count stays at the two from the resize and the new format.
    vzs_stream_reset(feed.stream_);
    feed.frame(scene_frame(b, 5), "yuv420p");
    EXPECT_EQ(feed.record().restart, VZS_STARTED);
    EXPECT_EQ(feed.messages.size(), 2u);
}

// A frame the estimator refuses keeps the level, says why and does not stop
// the stream; with alignment the aligner forgets the refused frame.
TEST(Stream, FailedFrameKeepsTheLevelAndTheStreamGoesOn) {
    for (bool align : {false, true}) {
        vzs_settings_t s = defaults();
        s.value[VZS_ALIGN] = align;
        Feed feed(s);
        vz::synth::SceneConfig c;
        c.width = 64;
        c.height = 48;
        vz::synth::Scene scene(c);
        feed.frame(scene_frame(scene, 0));
        feed.frame(scene_frame(scene, 1));
        // Must be nonzero, or a level kept across the failure could not be told from one that was
        // cleared.
        const int32_t level = feed.plane().level;
        ASSERT_NE(level, 0);

        // A 16-bit picture of the same size: the estimator refuses it.
        Image deep(ic_image_create(0, 0, 1, IC_TYPE_U16, 64, 48, 0));
        // The same size and format name as before, so the stream sees no reason to restart and the
        // bad depth reaches the estimator. The result is 1, unlike the -1 for a frame that cannot
        // be processed at all.
        EXPECT_EQ(feed.frame(deep), 1);
        EXPECT_EQ(feed.plane().state, VZS_FAILED);
        EXPECT_STREQ(feed.plane().error, "noise_estimate: Unsupported bit depth");
        EXPECT_EQ(feed.plane().code, VZS_ERROR_BIT_DEPTH);
        EXPECT_STREQ(vzs_error_name(feed.plane().code), "bit-depth");
        EXPECT_EQ(feed.plane().level, level);
        EXPECT_TRUE(feed.plane().has_estimate);
        EXPECT_EQ(feed.record().restart, VZS_CONTINUED);
        EXPECT_EQ(feed.messages.back(), "frame 2: plane y: noise_estimate: Unsupported bit depth");

        EXPECT_EQ(feed.frame(scene_frame(scene, 3)), 0);
        EXPECT_EQ(feed.plane().state, VZS_MEASURED);
        EXPECT_EQ(feed.plane().code, VZS_ERROR_NONE);
        // Frames 1 and 3 each gave an estimate; the refused frame 2 is not counted, and the
        // estimator was not started anew either, which would have left 0 here.
        EXPECT_EQ(feed.plane().updates, 2);
        EXPECT_EQ(feed.plane().has_shift, align);
    }
}

// With alignment, the first frame of an estimator has nothing to be
// compared with: no shift in its record.
TEST(Stream, FirstFrameHasNoShift) {
    vzs_settings_t s = defaults();
    s.value[VZS_ALIGN] = 1;
    Feed feed(s);
    vz::synth::SceneConfig c;
    c.width = 64;
    c.height = 48;
    c.motion = vz::synth::Motion::pan;
    vz::synth::Scene scene(c);
    feed.frame(scene_frame(scene, 0));
    EXPECT_FALSE(feed.plane().has_shift);
    feed.frame(scene_frame(scene, 1));
    EXPECT_TRUE(feed.plane().has_shift);
    // Fixes the sign convention as well as the size of the shift: the second frame of this pan is
    // reported as -1 in x.
    EXPECT_EQ(feed.plane().dx, -1);
    EXPECT_TRUE(feed.plane().aligned);
}

TEST(Stream, PlaneSmallerThanABlockIsNotMeasured) {
    Feed feed(defaults());
    Image tiny = vz::test::make_flat(3, 3, 128);
    // Repeated on purpose: the plane is reported in the state of every record, but the message
    // must be logged only once. Being too small is also no failure, so the result stays 0.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(feed.frame(tiny), 0);
        EXPECT_EQ(feed.plane().state, VZS_TOO_SMALL);
        EXPECT_FALSE(feed.plane().has_estimate);
    }
    ASSERT_EQ(feed.messages.size(), 1u);
    EXPECT_EQ(feed.messages[0],
              "plane y is 3x3, smaller than one block of 4x4 pixels: not measured");
    // A zeroed frame has no planes, so there is nothing to measure or record, and the call reports
    // -1.
    vzs_frame_t none{};
    vzs_record_t r;
    EXPECT_EQ(vzs_stream_feed(feed.stream_, &none, &r), -1);
}

// The settings narrowed below the estimator's own limits are the ones that
// gave no estimate at all; their new ends measure a still scene of sigma 3.
TEST(Stream, NarrowedEndsStillMeasure) {
    const struct {
        vzs_param_id_t id;
        double value;
    } ends[] = {{VZS_HIST_BITS, 1},
                {VZS_MIN_LEVEL, 1.0 / 32768},
                {VZS_MAX_LEVEL, 1.0 / 256},
                {VZS_MAX_TRIES, 1},
                {VZS_COUNT, 1024}};
    vz::synth::SceneConfig c;
    c.sigma = 3.0;
    for (const auto &e : ends) {
        vzs_settings_t s = defaults();
        s.value[e.id] = e.value;
        Feed feed(s);
        vz::synth::Scene scene(c);
        // Twenty frames give at most 19 estimates, so with a count of 1024 the result is not
        // settled yet. The test asks only for a sigma near the truth, hence the wide tolerance of
        // 35 percent.
        for (int i = 0; i < 20; i++) feed.frame(scene_frame(scene, i));
        EXPECT_NEAR(feed.plane().sigma, scene.effective_sigma(), 0.35 * scene.effective_sigma())
            << vzs_param_info(e.id)->name << " " << e.value;
    }
}

TEST(Record, CsvAndJson) {
    vzs_record_t r{};
    r.frame = 7;
    r.has_time = 1;
    r.time = 0.28;
    r.restart = VZS_CONTINUED;
    r.n_planes = 2;
    r.planes[0].plane = 0;
    r.planes[0].state = VZS_MEASURED;
    r.planes[0].level = 197379;
    r.planes[0].has_estimate = 1;
    r.planes[0].sigma = vzs_sigma_of_level(197379);
    r.planes[0].settled = 1;
    r.planes[0].samples = 64;
    r.planes[0].has_shift = 1;
    r.planes[0].aligned = 1;
    r.planes[0].dx = -1;
    r.planes[0].confidence = 0.5;
    r.planes[0].has_fine = 1;
    r.planes[0].sigma_fine = 2.98766;
    r.planes[0].has_keyframe = 1;
    r.planes[0].keyframe_sigma = 3.25;
    r.planes[0].keyframe_partner = 6;
    r.planes[1].plane = 1;
    r.planes[1].state = VZS_FAILED;
    // The comma and the quotes exercise both escapings: CSV wraps the field in quotes and doubles
    // the inner ones, JSON puts a backslash before them.
    std::snprintf(r.planes[1].error, sizeof r.planes[1].error, "a, \"b\"");
    char buf[1024];
    const int n = vzs_record_csv(&r, buf, sizeof buf);
    EXPECT_EQ(std::string(vzs_csv_header()),
              "frame,pts,plane,level,sigma,settled,samples,aligned,dx,dy,confidence,state,restart,"
              "error,sigma_fine,keyframe_sigma,keyframe_partner\n");
    // The failed plane has no estimate, so its sigma is empty and not 0, while level, settled and
    // samples still print as 0. Fields that depend on a shift or a keyframe pair are empty too.
    EXPECT_EQ(std::string(buf),
              "7,0.280000,y,197379,3.0000,1,64,1,-1,0,0.5000,measured,continued,,2.9877,3.2500,6\n"
              "7,0.280000,u,0,,0,0,,,,,failed,continued,\"a, \"\"b\"\"\",,,\n");
    EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
    r.has_time = 0;
    vzs_record_json(&r, buf, sizeof buf);
    EXPECT_EQ(std::string(buf),
              "{\"frame\":7,\"pts\":null,\"plane\":\"y\",\"level\":197379,\"sigma\":3.0000,"
              "\"settled\":true,\"samples\":64,\"aligned\":true,\"dx\":-1,\"dy\":0,"
              "\"confidence\":0.5000,\"state\":\"measured\",\"restart\":\"continued\","
              "\"error\":null,\"sigma_fine\":2.9877,\"keyframe_sigma\":3.2500,\"keyframe_partner\":6}\n"
              "{\"frame\":7,\"pts\":null,\"plane\":\"u\",\"level\":0,\"sigma\":null,"
              "\"settled\":false,\"samples\":0,\"aligned\":null,\"dx\":null,\"dy\":null,"
              "\"confidence\":null,\"state\":\"failed\",\"restart\":\"continued\","
              "\"error\":\"a, \\\"b\\\"\",\"sigma_fine\":null,\"keyframe_sigma\":null,"
              "\"keyframe_partner\":null}\n");
    // Too small a buffer: cut, NUL-terminated, and the length needed.
    char small[8];
    // The return value is the full length that was needed, not what was written. It is 16 less
    // than before because has_time is now 0, which drops the 8 characters of "0.280000" from each
    // of the two rows. The buffer takes 7 characters and the terminator.
    EXPECT_EQ(vzs_record_csv(&r, small, sizeof small), n - 16);
    EXPECT_EQ(std::string(small), "7,,y,19");
}

// The table is what the writers write: its keys are the CSV header in
// order, each field of a plane's JSON object in turn, and each rule for none
// holds where its condition does.
TEST(Record, FieldTable) {
    std::string header;
    for (int id = 0; id < VZS_FIELD_COUNT; id++) {
        const vzs_field_def_t *f = vzs_field_info(static_cast<vzs_field_id_t>(id));
        ASSERT_NE(f, nullptr);
        header += std::string(id ? "," : "") + f->key;
        EXPECT_NE(f->element, nullptr);
        EXPECT_NE(f->unit, nullptr);
        EXPECT_GT(std::strlen(f->help), 0u) << f->key;
    }
    EXPECT_EQ(header + "\n", vzs_csv_header());
    EXPECT_EQ(vzs_field_info(VZS_FIELD_COUNT), nullptr);
    EXPECT_EQ(vzs_field_info(static_cast<vzs_field_id_t>(-1)), nullptr);

    // A plane with every field valid, and one where every rule makes none.
    vzs_record_t r{};
    r.frame = 3;
    r.has_time = 1;
    r.n_planes = 2;
    // Filled by position, so inserting or reordering a member of the plane record silently shifts
    // these values and they have to be updated with it.
    r.planes[0] = {0, VZS_MEASURED, 65793, 1, 1.0, 1, 8, 2, 1, 1, 2, -3, 0.25, VZS_ERROR_NONE, "x",
                   1, 1.0, 1, 2.5, 1};
    // The last three values still describe a keyframe pair, yet the checks below want none for it:
    // a failed plane hides such fields even when their flag is set.
    r.planes[1] = {1, VZS_FAILED, 0, 0, 0.0, 0, 0, 0, 1, 0, 0, 0, 0.0, VZS_ERROR_OTHER, "no",
                   0, 0.0, 1, 2.5, 1};
    char json[1024];
    vzs_record_json(&r, json, sizeof json);
    const std::string first = std::string(json).substr(0, std::string(json).find('\n'));
    size_t at = 0;
    for (int id = 0; id < VZS_FIELD_COUNT; id++) {
        const vzs_field_def_t &f = *vzs_field_info(static_cast<vzs_field_id_t>(id));
        SCOPED_TRACE(f.key);
        // Each search starts where the previous key was found, so a key that is present but out of
        // order is missed and fails the test.
        at = first.find(std::string("\"") + f.key + "\":", at);
        EXPECT_NE(at, std::string::npos) << "in order in " << first;
        EXPECT_TRUE(vzs_field_value(&r, 0, static_cast<vzs_field_id_t>(id)).valid);
        // The failed plane: its shift, its estimate and its keyframe pair
        // are none; the failure's text is there.
        const vzs_value_t v = vzs_field_value(&r, 1, static_cast<vzs_field_id_t>(id));
        const bool none_here = f.none == VZS_NONE_UNTIL_ESTIMATE ||
                               f.none == VZS_NONE_WITHOUT_SHIFT ||
                               f.none == VZS_NONE_WITHOUT_KEYFRAME;
        EXPECT_EQ(v.valid, none_here ? 0 : 1);
        // The text pointer must be usable even when the value is none, so that callers need not
        // test it before reading.
        EXPECT_NE(v.text, nullptr);
    }
    r.has_time = 0;
    // An empty error text is what marks "no error"; the state and code of the plane are not what
    // decides it.
    r.planes[0].error[0] = '\0';
    EXPECT_FALSE(vzs_field_value(&r, 0, VZS_FIELD_PTS).valid);
    EXPECT_FALSE(vzs_field_value(&r, 0, VZS_FIELD_ERROR).valid);
    EXPECT_STREQ(vzs_field_value(&r, 1, VZS_FIELD_ERROR).text, "no");
    // One flag governs both keyframe fields, so clearing it has to remove the two together.
    r.planes[0].has_keyframe = 0;
    EXPECT_FALSE(vzs_field_value(&r, 0, VZS_FIELD_KEYFRAME_SIGMA).valid);
    EXPECT_FALSE(vzs_field_value(&r, 0, VZS_FIELD_KEYFRAME_PARTNER).valid);
    // Outside the record or the table: none.
    EXPECT_FALSE(vzs_field_value(&r, 2, VZS_FIELD_FRAME).valid);
    EXPECT_FALSE(vzs_field_value(&r, -1, VZS_FIELD_FRAME).valid);
    EXPECT_FALSE(vzs_field_value(nullptr, 0, VZS_FIELD_FRAME).valid);
    EXPECT_FALSE(vzs_field_value(&r, 0, VZS_FIELD_COUNT).valid);
}

// A plane copied as it lies: interleaved, upside down, mirrored.
TEST(Planes, CopyOfAStridedPlane) {
    // 3 x 2 pixels of two interleaved channels, rows 8 bytes apart.
    const uint8_t bytes[16] = {1, 91, 2, 92, 3, 93, 0, 0, 4, 94, 5, 95, 6, 96, 0, 0};
    struct Case {
        const char *name;
        // The origin is the byte offset of the pixel that ends up first in the copy, and the steps
        // are signed byte distances from there to the next row and column.
        ptrdiff_t origin, row_step, col_step;
        std::vector<uint8_t> pixels; // row by row
    };
    // Upside down starts at byte 8 and steps back 8 bytes to the row at 0. Mirrored starts at byte
    // 4 and reads bytes 4, 2, 0, giving 3, 2, 1. The zeros in the source are row padding, so a 0
    // in a result would betray a wrong step.
    const Case cases[] = {
        {"first channel", 0, 8, 2, {1, 2, 3, 4, 5, 6}},
        {"second channel", 1, 8, 2, {91, 92, 93, 94, 95, 96}},
        {"upside down", 8, -8, 2, {4, 5, 6, 1, 2, 3}},
        {"mirrored", 4, 8, -2, {3, 2, 1, 6, 5, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image copy(vzs_plane_copy(bytes + c.origin, c.row_step, c.col_step, 3, 2));
        ASSERT_NE(copy.get(), nullptr);
        int32_t stride = 0;
        const uint8_t *px = ic_image_read_pixels_c(copy.get(), 0, &stride);
        ASSERT_NE(px, nullptr);
        std::vector<uint8_t> got;
        // The copy has a stride of its own, which may exceed the 3 pixels of a row, so the rows
        // are collected one by one.
        for (int y = 0; y < 2; y++) got.insert(got.end(), px + y * stride, px + y * stride + 3);
        EXPECT_EQ(got, c.pixels);
    }
    // An empty size or a missing source yields a null image instead of an empty one.
    EXPECT_EQ(vzs_plane_copy(bytes, 8, 1, 0, 2), nullptr);
    EXPECT_EQ(vzs_plane_copy(nullptr, 8, 1, 3, 2), nullptr);
}

TEST(Planes, ChoiceAndSelection) {
    int planes[VZS_MAX_PLANES];
    // The result is the number of planes chosen and the array receives their indices. V of a
    // three-plane picture gives one entry, index 2, while U of a gray picture gives none, which is
    // a count of 0 and not an error.
    EXPECT_EQ(vzs_plane_select(VZS_PLANE_ALL, 3, planes), 3);
    EXPECT_EQ(planes[2], 2);
    EXPECT_EQ(vzs_plane_select(VZS_PLANE_ALL, 1, planes), 1);
    EXPECT_EQ(vzs_plane_select(VZS_PLANE_V, 3, planes), 1);
    EXPECT_EQ(planes[0], 2);
    EXPECT_EQ(vzs_plane_select(VZS_PLANE_U, 1, planes), 0);
    EXPECT_EQ(vzs_plane_choice_find("all"), VZS_PLANE_ALL);
    EXPECT_EQ(vzs_plane_choice_find("w"), -1);
}

} // namespace

namespace {

// Builds a one-plane record in which a sigma of 0 stands for "no estimate yet". The frame number
// stays 0 unless the caller sets it.
vzs_record_t plane_record(int plane, vzs_plane_state_t state, double sigma, bool settled,
                          bool aligned = false) {
    vzs_record_t r{};
    r.n_planes = 1;
    r.planes[0].plane = plane;
    r.planes[0].state = state;
    r.planes[0].has_estimate = sigma > 0;
    r.planes[0].sigma = sigma;
    r.planes[0].settled = settled;
    r.planes[0].aligned = aligned;
    return r;
}

// Counts per state, statistics over settled records only, percentiles
// interpolated between order statistics, planes in order of appearance.
TEST(Summary, CountsAndStatisticsOverSettledRecords) {
    vzs_summary_t *s = vzs_summary_create();
    ASSERT_NE(s, nullptr);
    // A record without planes is accepted and must not create an entry for any plane.
    const vzs_record_t empty{};
    EXPECT_TRUE(vzs_summary_add(s, &empty));
    EXPECT_EQ(vzs_summary_planes(s), 0);
    // Plane 1 comes first and so gets index 0 in the summary. The failed record is marked settled
    // on purpose: if its 3.0 were counted, the settled values would be 1, 2, 3, 3, 5 and the
    // median 3 instead of 2.5.
    const vzs_record_t records[] = {
        plane_record(1, VZS_MEASURED, 0.0, false),
        plane_record(1, VZS_MEASURED, 9.0, false),
        plane_record(0, VZS_MEASURED, 1.0, true, true),
        plane_record(0, VZS_MEASURED, 3.0, true),
        plane_record(0, VZS_FAILED, 3.0, true),
        plane_record(0, VZS_MEASURED, 2.0, true, true),
        plane_record(0, VZS_MEASURED, 5.0, true),
        plane_record(0, VZS_TOO_SMALL, 0.0, false),
    };
    for (const vzs_record_t &r : records) ASSERT_TRUE(vzs_summary_add(s, &r));
    ASSERT_EQ(vzs_summary_planes(s), 2);
    vzs_plane_summary_t u, y;
    ASSERT_TRUE(vzs_summary_plane(s, 0, &u));
    ASSERT_TRUE(vzs_summary_plane(s, 1, &y));
    vzs_plane_summary_t none;
    EXPECT_FALSE(vzs_summary_plane(s, 2, &none));
    EXPECT_EQ(u.plane, 1);
    EXPECT_EQ(u.frames, 2);
    // Plane 1 never settled, so it has no statistics, yet its last estimate is still reported as
    // the end value.
    EXPECT_FALSE(u.has_stats);
    EXPECT_TRUE(u.has_end);
    EXPECT_EQ(u.sigma_end, 9.0);

    EXPECT_EQ(y.plane, 0);
    EXPECT_EQ(y.frames, 6);
    EXPECT_EQ(y.measured_frames, 4);
    EXPECT_EQ(y.failed_frames, 1);
    EXPECT_EQ(y.settled_frames, 4);
    EXPECT_EQ(y.aligned_frames, 2);
    EXPECT_EQ(y.sigma_end, 5.0); // the failed record keeps its estimate, the too-small has none
    ASSERT_TRUE(y.has_stats);
    // Settled sigmas 1, 2, 3, 5: median 2.5, p5 at 0.15 -> 1.15, p95 at 2.85 -> 4.7.
    EXPECT_DOUBLE_EQ(y.median, 2.5);
    EXPECT_DOUBLE_EQ(y.p5, 1.15);
    EXPECT_DOUBLE_EQ(y.p95, 4.7);
    vzs_summary_delete(s);
}

} // namespace

namespace {

// The summary line: every field, null where nothing is known, the settings
// under their keys, the profile as given.
TEST(Summary, JsonLine) {
    vzs_summary_t *s = vzs_summary_create();
    const vzs_record_t settled = plane_record(0, VZS_MEASURED, 2.0, true, true);
    // Added first and without an estimate, so it shows as null and false in the series and is left
    // out of the statistics, whose four values all come from the one settled record.
    const vzs_record_t early = plane_record(0, VZS_MEASURED, 0.0, false);
    vzs_summary_add(s, &early);
    vzs_summary_add(s, &settled);
    vzs_settings_t settings = defaults();
    settings.value[VZS_MIN_LEVEL] = 0.0002;
    vzs_summary_info_t info{};
    info.file = "clips/a \"1\".mkv";
    info.version = "1.2.3";
    info.status = "ok";
    info.frames_decoded = 3;
    info.segments = 2;
    info.segment_frames = 40;
    char buf[2048];
    // The profile is passed with a trailing newline, which must be dropped when it is embedded,
    // since the summary has to remain a single line. Settings print with 17 significant digits,
    // enough to read back the same double, which is why 0.0002 appears as 0.00020000000000000001.
    const int n = vzs_summary_json(s, &info, &settings, "{\"y\":{}}\n", buf, sizeof buf);
    EXPECT_EQ(std::string(buf),
              "{\"file\":\"clips/a \\\"1\\\".mkv\",\"status\":\"ok\",\"error\":null,"
              "\"version\":\"1.2.3\",\"duration\":null,\"frames_decoded\":3,\"frames_measured\":2,"
              "\"frames_damaged\":0,\"sampled\":{\"segments\":2,\"frames\":40},\"settings\":{"
              "\"count\":8,\"hist_bits\":7,\"hist_fill\":4,\"block_size\":4,\"sat_margin\":16,"
              "\"min_level\":0.00020000000000000001,\"max_level\":0.050000000000000003,"
              "\"max_tries\":4,\"smooth_win\":0.10000000000000001,\"peak_height\":0.25,"
              "\"align\":false,\"profile\":false,\"profile_bands\":16},\"coding\":null,"
              "\"planes\":{\"y\":{"
              "\"sigma_end\":2.0000,\"median\":2.0000,\"p5\":2.0000,\"p95\":2.0000,\"frames\":2,"
              "\"measured_frames\":2,\"settled_frames\":1,\"aligned_frames\":1,"
              "\"failed_frames\":0,\"fine\":null,\"keyframes\":{\"pairs\":0,\"median\":null,\"p5\":null,"
              "\"p95\":null},\"series\":{\"frame\":[0,0],\"sigma\":[null,2.0000],"
              "\"settled\":[false,true]}}},\"profile\":{\"y\":{}},\"segment_profiles\":null}\n");
    EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
    info.status = "failed";
    info.error = "cannot open";
    // No segments means the run was not sampled, and the whole "sampled" object becomes null even
    // though segment_frames still holds 40.
    info.segments = 0;
    info.has_duration = 1;
    info.duration = 1.5;
    vzs_summary_json(s, &info, nullptr, nullptr, buf, sizeof buf);
    const std::string failed = buf;
    EXPECT_NE(failed.find("\"status\":\"failed\",\"error\":\"cannot open\""), std::string::npos);
    EXPECT_NE(failed.find("\"duration\":1.500000,"), std::string::npos);
    EXPECT_NE(failed.find("\"sampled\":null,\"settings\":null,"), std::string::npos);
    EXPECT_NE(failed.find("\"profile\":null,\"segment_profiles\":null}\n"), std::string::npos);
    // Each sampled segment's profile, as given.
    info.segment_profiles = "[{\"start\":0.5,\"profile\":{\"y\":{}}}]";
    vzs_summary_json(s, &info, nullptr, nullptr, buf, sizeof buf);
    EXPECT_NE(
        std::string(buf).find(",\"segment_profiles\":[{\"start\":0.5,\"profile\":{\"y\":{}}}]}\n"),
        std::string::npos)
        << buf;
    vzs_summary_delete(s);
}

// A long run's series keeps VZS_SUMMARY_SERIES_MAX records spread evenly,
// the first and the last among them.
TEST(Summary, SeriesOfALongRun) {
    vzs_summary_t *s = vzs_summary_create();
    for (int i = 0; i < 1000; i++) {
        // The frame number has to be set here, because the kept records are identified by it in
        // the output.
        vzs_record_t r = plane_record(0, VZS_MEASURED, 1.0 + i / 1000.0, true);
        r.frame = i;
        vzs_summary_add(s, &r);
    }
    const vzs_summary_info_t info{};
    // A first call with no buffer only measures the length. That length leaves out the terminator,
    // so one byte is added before the second call writes the text.
    std::string json(
        static_cast<size_t>(vzs_summary_json(s, &info, nullptr, nullptr, nullptr, 0)) + 1, '\0');
    vzs_summary_json(s, &info, nullptr, nullptr, json.data(), json.size());
    const size_t at = json.find("\"frame\":[");
    ASSERT_NE(at, std::string::npos);
    // Skips the 9 characters of the key and its bracket and takes everything up to the closing
    // one, so the number of commas plus one is the number of records kept.
    const std::string frames = json.substr(at + 9, json.find(']', at) - at - 9);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), ',') + 1, VZS_SUMMARY_SERIES_MAX);
    EXPECT_EQ(frames.rfind("0,8,16,", 0), 0u) << frames;
    // 999 is not a multiple of 8, so a plain stride of 8 would stop at 992 and lose the last
    // record.
    EXPECT_EQ(frames.substr(frames.size() - 4), ",999") << frames;
    vzs_summary_delete(s);
}

} // namespace
