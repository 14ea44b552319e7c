// SPDX-License-Identifier: BSD-2-Clause
// The stream with references given by the caller, and settings changed
// while it runs.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "noise/support.h"
#include "vzstream.h"

namespace {

using vz::test::Image;

struct Golden {
    vz::test::Clip clip;
    std::vector<int32_t> levels;
};

Golden golden(const char *clip, int count) {
    const std::string base = std::string("golden/") + clip;
    return {vz::test::read_y4m(vz::test::data_path(base + ".y4m")),
            vz::test::read_levels(
                vz::test::data_path(base + ".default.count" + std::to_string(count) + ".csv"))};
}

vzs_settings_t defaults() {
    vzs_settings_t s;
    vzs_settings_init(&s);
    return s;
}

class Stream {
public:
    explicit Stream(const vzs_settings_t &s)
        : stream_(vzs_stream_create(&s, nullptr, nullptr, nullptr)) {
        EXPECT_NE(stream_, nullptr);
    }
    ~Stream() { vzs_stream_delete(stream_); }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Feeds image, compared with ref when not null; the return of the feed.
    int feed(const Image &image, const Image *ref = nullptr) {
        vzs_frame_t f{};
        f.index = next_++;
        f.format = "gray";
        f.n_planes = 1;
        f.image[0] = image.get();
        const ic_image_t *refs[VZS_MAX_PLANES] = {ref ? ref->get() : nullptr};
        return vzs_stream_feed_ref(stream_, &f, refs, &record_);
    }

    const vzs_plane_record_t &plane() const { return record_.planes[0]; }
    const vzs_record_t &record() const { return record_; }
    vzs_stream_t *get() { return stream_; }

private:
    vzs_stream_t *stream_;
    vzs_record_t record_{};
    int64_t next_ = 0;
};

Image frame_of(const vz::test::Clip &clip, size_t i) {
    return vz::test::make_image(clip.width, clip.height, clip.frames[i]);
}

// The previous frame handed over as ref (a copy of its own) compares the
// same pixels: the golden levels to the bit. A ref of another size is
// refused whole and the stream goes on as if the frame had not come.
TEST(FeedRef, PreviousFrameAsRefGivesTheGoldenLevels) {
    const Golden g = golden("textured-64x48-s2", 8);
    srandom(1);
    Stream stream(defaults());
    const Image wrong = vz::test::make_flat(g.clip.width - 4, g.clip.height, 128);
    for (size_t i = 0; i < g.clip.frames.size(); i++) {
        const Image frame = frame_of(g.clip, i);
        if (i == 3) {
            const vzs_record_t before = stream.record();
            EXPECT_EQ(stream.feed(frame, &wrong), -1);
            EXPECT_EQ(stream.record().frame, before.frame);
        }
        if (i == 0) {
            ASSERT_EQ(stream.feed(frame), 0);
        } else {
            const Image previous = frame_of(g.clip, i - 1);
            ASSERT_EQ(stream.feed(frame, &previous), 0);
        }
        EXPECT_EQ(stream.plane().level, g.levels[i]) << "frame " << i;
        EXPECT_FALSE(stream.plane().aligned);
    }
}

TEST(FeedRef, RefusedWithAlignment) {
    vzs_settings_t s = defaults();
    s.value[VZS_ALIGN] = 1;
    Stream stream(s);
    const Image a = vz::test::make_flat(64, 48, 100);
    ASSERT_EQ(stream.feed(a), 0);
    EXPECT_EQ(stream.feed(a, &a), -1);
    EXPECT_EQ(stream.feed(a), 0);
    EXPECT_EQ(stream.record().restart, VZS_CONTINUED);
}

// A count set after the first frame applies from the next one with the same
// estimator: a count-8 stream switched to 1 gives the count-1 sequence.
TEST(Set, CountAppliesFromTheNextFrame) {
    const Golden g1 = golden("textured-97x61-s6", 1);
    const Golden g8 = golden("textured-97x61-s6", 8);
    ASSERT_NE(g1.levels, g8.levels);
    srandom(1);
    Stream stream(defaults());
    char msg[VZS_MESSAGE_MAX] = "";
    for (size_t i = 0; i < g1.clip.frames.size(); i++) {
        if (i == 1) {
            ASSERT_TRUE(vzs_stream_set(stream.get(), VZS_COUNT, 1, msg)) << msg;
        }
        stream.feed(frame_of(g1.clip, i));
        EXPECT_EQ(stream.plane().level, g1.levels[i]) << "frame " << i;
        EXPECT_EQ(stream.record().restart, i == 0 ? VZS_STARTED : VZS_CONTINUED);
    }
    EXPECT_EQ(vzs_stream_settings(stream.get())->value[VZS_COUNT], 1.0);
}

TEST(Set, OtherSettingsStartFreshEstimators) {
    Stream stream(defaults());
    const Image a = vz::test::make_flat(64, 48, 100);
    stream.feed(a);
    stream.feed(a);
    char msg[VZS_MESSAGE_MAX] = "";
    ASSERT_TRUE(vzs_stream_set(stream.get(), VZS_BLOCK_SIZE, 8, msg)) << msg;
    stream.feed(a);
    EXPECT_EQ(stream.record().restart, VZS_STARTED);
    EXPECT_EQ(vzs_stream_settings(stream.get())->value[VZS_BLOCK_SIZE], 8.0);
}

// Refused with the table's messages, the settings as a whole included, and
// the stream keeps its settings and estimators.
TEST(Set, RefusalsLeaveTheStreamAlone) {
    struct Case {
        vzs_param_id_t id;
        double value;
        const char *message;
    };
    const Case cases[] = {
        {VZS_MAX_TRIES, 0, "max-tries: 0 is out of range; it must lie in [1, 127]"},
        {VZS_HIST_FILL, 512,
         "hist-fill: 512 is out of range; it must lie in [1, 511] with hist-bits 7 (a sample "
         "ring of at most 65535 entries)"},
        {VZS_COUNT, 0, "count: 0 is out of range; it must lie in [1, 1024]"},
    };
    Stream stream(defaults());
    const Image a = vz::test::make_flat(64, 48, 100);
    stream.feed(a);
    for (const Case &c : cases) {
        char msg[VZS_MESSAGE_MAX] = "";
        EXPECT_FALSE(vzs_stream_set(stream.get(), c.id, c.value, msg));
        EXPECT_STREQ(msg, c.message);
        EXPECT_EQ(vzs_stream_settings(stream.get())->value[c.id], defaults().value[c.id]);
    }
    stream.feed(a);
    EXPECT_EQ(stream.record().restart, VZS_CONTINUED);
}

} // namespace
