// SPDX-License-Identifier: BSD-2-Clause
/*
 * The noiseestimate element end to end: synthetic noisy frames of known
 * sigma through appsrc ! noiseestimate ! fakesink, and its messages against
 * the stream layer's own records of the same frames.
 */
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "noise_pipeline.h"
#include "vzimage.hpp"
#include "vzstream.h"

namespace {

using vz_gst_test::Handoff;
using vz_gst_test::kFrameDuration;
using vz_gst_test::NoiseMessage;
using vz_gst_test::NoisePipeline;
using vz_gst_test::PlaneSigmas;
using vz_gst_test::Scene;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr size_t kFrames = 30;
constexpr double kSigma = 3.0;
/* Relative accuracy of the estimate after kFrames frames. */
constexpr double kAccuracy = 0.15;
/* What the sigma property reads while there is no estimate. */
constexpr double kNoSigma = -1.0;
const PlaneSigmas kUniformNoise = {kSigma, kSigma, kSigma};

std::string interval_of(GstClockTime t) {
    return "interval=" + std::to_string(t);
}

/* Sigma is the layer's conversion of the level where there is an estimate,
 * and NaN where there is none. */
void expect_sigma_matches_level(const NoiseMessage &m) {
    for (size_t i = 0; i < m.levels.size(); i++) {
        SCOPED_TRACE(m.planes[i]);
        if (m.has_estimate[i])
            EXPECT_EQ(m.sigmas[i], vzs_sigma_of_level(m.levels[i]));
        else
            EXPECT_TRUE(std::isnan(m.sigmas[i])) << m.sigmas[i];
    }
}

void expect_near_sigma(double measured, double sigma) {
    EXPECT_NEAR(measured, sigma, kAccuracy * sigma);
}

/* Every pushed frame reached the sink unchanged, in order, and (but where
 * the source had to copy it) as the very buffer pushed. */
void expect_pass_through(NoisePipeline &p) {
    const std::vector<Handoff> out = p.handoffs();
    ASSERT_EQ(out.size(), p.pushed_hashes().size());
    for (size_t i = 0; i < out.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(out[i].same_buffer || p.after_discont(i));
        EXPECT_EQ(out[i].hash, p.pushed_hashes()[i]);
        EXPECT_EQ(out[i].pts, p.pushed_pts()[i]);
    }
}

/* Indices of the messages whose interval began with fresh estimators. */
std::vector<size_t> fresh_starts(const std::vector<NoiseMessage> &messages) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < messages.size(); i++)
        if (messages[i].restart != "continued") starts.push_back(i);
    return starts;
}

double sigma_property(GstElement *element) {
    gdouble sigma = 0.0;
    g_object_get(element, "sigma", &sigma, nullptr);
    return sigma;
}

vzs_settings_t default_settings() {
    vzs_settings_t s;
    vzs_settings_init(&s);
    return s;
}

/* The layer's records of the frames NoisePipeline pushes (the same format,
 * scene, noise and pan), fed straight to a stream of the layer. The
 * estimators shuffle their grids with random(): seed it as before the
 * element's run. */
std::vector<vzs_record_t> layer_records(const vzs_settings_t &settings, vzs_plane_choice_t choice,
                                        GstVideoFormat format, size_t frames, int pan,
                                        Scene scene) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, kWidth, kHeight);
    vz_gst_test::GaussianSource noise(1);
    char msg[VZS_MESSAGE_MAX] = "";
    vzs_stream_t *stream = vzs_stream_create(&settings, nullptr, nullptr, msg);
    EXPECT_NE(stream, nullptr) << msg;
    int planes[VZS_MAX_PLANES];
    const int n =
        vzs_plane_select(choice, static_cast<int>(GST_VIDEO_INFO_N_COMPONENTS(&info)), planes);
    /* The stream keeps the previous frame's planes: every frame stays
     * mapped until the end. */
    std::vector<GstVideoFrame> mapped(frames);
    std::vector<GstBuffer *> buffers;
    std::vector<vzs_record_t> records;
    srandom(1);
    for (size_t i = 0; i < frames && stream; i++) {
        GstBuffer *buf = vz_gst_test::make_noisy_frame(info, kUniformNoise, noise,
                                                       static_cast<int>(i) * pan, scene);
        buffers.push_back(buf);
        if (!gst_video_frame_map(&mapped[i], &info, buf, GST_MAP_READ)) {
            ADD_FAILURE() << "cannot map frame " << i;
            break;
        }
        vzs_frame_t f{};
        f.index = static_cast<int64_t>(i);
        f.format = GST_VIDEO_INFO_NAME(&info);
        f.n_planes = n;
        std::vector<vz::ImagePtr> images;
        for (int k = 0; k < n; k++) {
            const int c = planes[k];
            const vz::PlaneView view{
                static_cast<const uint8_t *>(GST_VIDEO_FRAME_COMP_DATA(&mapped[i], c)),
                GST_VIDEO_FRAME_COMP_STRIDE(&mapped[i], c),
                GST_VIDEO_FRAME_COMP_WIDTH(&mapped[i], c),
                GST_VIDEO_FRAME_COMP_HEIGHT(&mapped[i], c)};
            images.push_back(vz::wrap_plane(view, nullptr, nullptr));
            f.plane[k] = c;
            f.image[k] = images.back().get();
        }
        vzs_record_t r;
        EXPECT_GE(vzs_stream_feed(stream, &f, &r), 0);
        records.push_back(r);
    }
    vzs_stream_delete(stream);
    for (size_t i = 0; i < buffers.size(); i++) {
        if (i < records.size()) gst_video_frame_unmap(&mapped[i]);
        gst_buffer_unref(buffers[i]);
    }
    return records;
}

/* The message's fields are the interval's and, by the element's name, every
 * plane field of the layer's table (the shift's with alignment on, a
 * keyframe pair's never: the element's frames carry no coding facts), with
 * sigma's validity beside it. */
void expect_fields_of_table(const NoiseMessage &m) {
    std::vector<std::string> expected = {"timestamp", "stream-time", "running-time", "duration",
                                         "restart",   "frame",       "pts",          "has-estimate"};
    for (int id = 0; id < VZS_FIELD_COUNT; id++) {
        const vzs_field_def_t *f = vzs_field_info(static_cast<vzs_field_id_t>(id));
        if (f->scope == VZS_SCOPE_PLANE && (m.has_shift || f->none != VZS_NONE_WITHOUT_SHIFT) &&
            f->none != VZS_NONE_WITHOUT_KEYFRAME)
            expected.push_back(f->element);
    }
    std::vector<std::string> fields = m.fields;
    std::sort(expected.begin(), expected.end());
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(fields, expected);
}

/* The message carries the record field for field. */
void expect_message_is_record(const NoiseMessage &m, const vzs_record_t &r) {
    ASSERT_TRUE(m.well_formed);
    expect_fields_of_table(m);
    EXPECT_EQ(m.frame, static_cast<guint64>(r.frame));
    EXPECT_EQ(m.restart, vzs_restart_name(r.restart));
    ASSERT_EQ(m.planes.size(), static_cast<size_t>(r.n_planes));
    EXPECT_EQ(m.has_shift, r.planes[0].has_shift != 0);
    for (int i = 0; i < r.n_planes; i++) {
        const vzs_plane_record_t &p = r.planes[i];
        SCOPED_TRACE(vzs_plane_name(p.plane));
        EXPECT_EQ(m.planes[i], vzs_plane_name(p.plane));
        EXPECT_EQ(m.levels[i], p.level);
        EXPECT_EQ(m.has_estimate[i], p.has_estimate != 0);
        if (p.has_estimate) {
            EXPECT_EQ(m.sigmas[i], p.sigma);
        }
        EXPECT_EQ(m.settled[i], p.settled != 0);
        EXPECT_EQ(m.samples[i], p.samples);
        EXPECT_EQ(m.states[i], vzs_plane_state_name(p.state));
        EXPECT_EQ(m.errors[i], p.error);
        if (!m.has_shift) continue;
        EXPECT_EQ(m.aligned[i], p.aligned != 0);
        EXPECT_EQ(m.dx[i], p.dx);
        EXPECT_EQ(m.dy[i], p.dy);
        EXPECT_EQ(m.confidence[i], p.confidence);
    }
}

TEST(NoiseEstimate, PostsAMessagePerFrameWithTheKnownSigma) {
    NoisePipeline p(interval_of(kFrameDuration));
    p.set_format(GST_VIDEO_FORMAT_I420, kWidth, kHeight);
    p.push_frames(kFrames, kUniformNoise);
    p.finish();
    ASSERT_TRUE(p.errors().empty()) << p.errors().front();

    const std::vector<NoiseMessage> &msgs = p.messages();
    ASSERT_EQ(msgs.size(), kFrames);
    for (size_t i = 0; i < msgs.size(); i++) {
        SCOPED_TRACE(i);
        const NoiseMessage &m = msgs[i];
        ASSERT_TRUE(m.well_formed);
        EXPECT_EQ(m.planes, std::vector<std::string>{"y"});
        EXPECT_EQ(m.timestamp, i * kFrameDuration);
        EXPECT_EQ(m.stream_time, m.timestamp);
        EXPECT_EQ(m.running_time, m.timestamp);
        EXPECT_EQ(m.duration, kFrameDuration);
        EXPECT_EQ(m.frame, i);
        EXPECT_EQ(m.pts, m.timestamp);
        EXPECT_FALSE(m.has_shift); /* alignment is off */
        expect_sigma_matches_level(m);
        /* The first frame gives no estimate, every later one does. */
        EXPECT_EQ(m.has_estimate[0], i > 0);
        EXPECT_EQ(m.states[0], "measured");
    }
    EXPECT_EQ(fresh_starts(msgs), std::vector<size_t>{0});
    EXPECT_EQ(msgs[0].restart, "started");
    expect_near_sigma(msgs.back().sigmas[0], kSigma);
    EXPECT_TRUE(msgs.back().settled[0]);
    EXPECT_EQ(sigma_property(p.estimator()), msgs.back().sigmas[0]);
    expect_pass_through(p);
}

TEST(NoiseEstimate, SigmaPropertyIsMinusOneUntilThereIsAnEstimate) {
    NoisePipeline p(interval_of(kFrameDuration));
    p.set_format(GST_VIDEO_FORMAT_GRAY8, kWidth, kHeight);
    EXPECT_EQ(sigma_property(p.estimator()), kNoSigma);
    p.push(kUniformNoise);
    p.drain();
    EXPECT_EQ(sigma_property(p.estimator()), kNoSigma);
    p.push(kUniformNoise);
    p.drain();
    EXPECT_GT(sigma_property(p.estimator()), 0.0);
    /* A cut: no estimate again until the second frame after it. */
    ASSERT_TRUE(p.seek(GST_SECOND));
    p.push(kUniformNoise);
    p.drain();
    EXPECT_EQ(sigma_property(p.estimator()), kNoSigma);
    p.finish();
    EXPECT_TRUE(p.errors().empty());
}

struct FormatCase {
    GstVideoFormat format;
    int width;
    int height;
};

TEST(NoiseEstimate, MeasuresEveryPlaneOfEachFormatAtItsOwnSize) {
    /* A different sigma per plane shows that each estimator gets its own
     * plane: swapped or mixed chroma would give the wrong values. */
    const PlaneSigmas sigmas = {3.0, 2.0, 4.5};
    const FormatCase cases[] = {
        {GST_VIDEO_FORMAT_GRAY8, kWidth, kHeight},
        {GST_VIDEO_FORMAT_I420, kWidth, kHeight},
        {GST_VIDEO_FORMAT_YV12, kWidth, kHeight},
        {GST_VIDEO_FORMAT_NV12, kWidth, kHeight},
        {GST_VIDEO_FORMAT_NV21, kWidth, kHeight},
        {GST_VIDEO_FORMAT_Y42B, kWidth, kHeight},
        {GST_VIDEO_FORMAT_Y444, kWidth, kHeight},
        {GST_VIDEO_FORMAT_I420, kWidth + 1, kHeight + 1}, /* odd chroma */
        {GST_VIDEO_FORMAT_NV12, kWidth + 1, kHeight + 1},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(std::string(gst_video_format_to_string(c.format)) + " " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        NoisePipeline p("plane=all " + interval_of(kFrameDuration));
        p.set_format(c.format, c.width, c.height);
        p.push_frames(kFrames, sigmas);
        p.finish();
        ASSERT_TRUE(p.errors().empty()) << p.errors().front();
        ASSERT_EQ(p.messages().size(), kFrames);

        const bool grey = c.format == GST_VIDEO_FORMAT_GRAY8;
        const std::vector<std::string> planes =
            grey ? std::vector<std::string>{"y"} : std::vector<std::string>{"y", "u", "v"};
        const NoiseMessage &last = p.messages().back();
        ASSERT_TRUE(last.well_formed);
        ASSERT_EQ(last.planes, planes);
        for (size_t i = 0; i < planes.size(); i++) {
            SCOPED_TRACE(planes[i]);
            expect_near_sigma(last.sigmas[i], sigmas[i]);
        }
        expect_sigma_matches_level(last);
        EXPECT_EQ(sigma_property(p.estimator()), last.sigmas[0]);
        expect_pass_through(p);
    }
}

TEST(NoiseEstimate, SinglePlaneSelection) {
    const PlaneSigmas sigmas = {3.0, 2.0, 4.5};
    const struct {
        const char *plane;
        size_t index;
    } cases[] = {{"y", 0}, {"u", 1}, {"v", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plane);
        NoisePipeline p(std::string("plane=") + c.plane + " " + interval_of(kFrameDuration));
        p.set_format(GST_VIDEO_FORMAT_YV12, kWidth, kHeight);
        p.push_frames(kFrames, sigmas);
        p.finish();
        ASSERT_EQ(p.messages().size(), kFrames);
        const NoiseMessage &last = p.messages().back();
        ASSERT_TRUE(last.well_formed);
        EXPECT_EQ(last.planes, std::vector<std::string>{c.plane});
        expect_near_sigma(last.sigmas[0], sigmas[c.index]);
        EXPECT_EQ(sigma_property(p.estimator()), last.sigmas[0]);
    }
}

TEST(NoiseEstimate, IntervalGroupsFramesIntoMessages) {
    const struct {
        GstClockTime interval;
        size_t frames_per_message; /* the first that complete the interval */
    } cases[] = {
        {1, 1},
        {kFrameDuration, 1},
        {5 * kFrameDuration, 5},
        {5 * kFrameDuration - kFrameDuration / 2, 5},
        {5 * kFrameDuration + 1, 6},
        {7 * kFrameDuration, 7}, /* the stream ends with a partial one */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interval);
        NoisePipeline p(interval_of(c.interval));
        p.set_format(GST_VIDEO_FORMAT_GRAY8, kWidth, kHeight);
        p.push_frames(kFrames, kUniformNoise);
        p.finish();
        const std::vector<NoiseMessage> &msgs = p.messages();
        const size_t n = c.frames_per_message;
        ASSERT_EQ(msgs.size(), (kFrames + n - 1) / n);
        for (size_t k = 0; k < msgs.size(); k++) {
            SCOPED_TRACE(k);
            const size_t frames = std::min(n, kFrames - k * n);
            EXPECT_TRUE(msgs[k].well_formed);
            EXPECT_EQ(msgs[k].timestamp, k * n * kFrameDuration);
            EXPECT_EQ(msgs[k].duration, frames * kFrameDuration);
            /* The record is the interval's last frame's. */
            const size_t last = k * n + frames - 1;
            EXPECT_EQ(msgs[k].frame, last);
            EXPECT_EQ(msgs[k].pts, last * kFrameDuration);
        }
    }
}

TEST(NoiseEstimate, PostMessagesOffStillMeasures) {
    NoisePipeline p("post-messages=false " + interval_of(kFrameDuration));
    p.set_format(GST_VIDEO_FORMAT_I420, kWidth, kHeight);
    p.push_frames(kFrames, kUniformNoise);
    p.finish();
    EXPECT_TRUE(p.errors().empty());
    EXPECT_TRUE(p.messages().empty());
    expect_near_sigma(sigma_property(p.estimator()), kSigma);
}

TEST(NoiseEstimate, AlignFollowsAPan) {
    /* Each plane pans by whole pixels per frame; chroma of I420 by half as
     * many. Without align the moving scene reads as noise: that estimate is
     * printed for the record. */
    const struct {
        GstVideoFormat format;
        int pan;
        double sigma;
    } cases[] = {
        {GST_VIDEO_FORMAT_GRAY8, 1, 1.0},
        {GST_VIDEO_FORMAT_GRAY8, 1, 4.0},
        {GST_VIDEO_FORMAT_I420, 2, 2.0},
    };
    for (const auto &c : cases) {
        const std::string name = std::string(gst_video_format_to_string(c.format)) + ", " +
                                 std::to_string(c.pan) + " px per frame, sigma " +
                                 std::to_string(c.sigma);
        SCOPED_TRACE(name);
        std::vector<double> sigmas[2];
        for (const bool align : {false, true}) {
            NoisePipeline p(std::string("plane=all align=") + (align ? "true " : "false ") +
                            interval_of(kFrameDuration));
            p.set_format(c.format, kWidth, kHeight);
            p.set_scene(Scene::texture);
            p.set_pan(c.pan);
            p.push_frames(kFrames, {c.sigma, c.sigma, c.sigma});
            p.finish();
            ASSERT_TRUE(p.errors().empty()) << p.errors().front();
            ASSERT_EQ(p.messages().size(), kFrames);
            EXPECT_EQ(fresh_starts(p.messages()), std::vector<size_t>{0});
            const NoiseMessage &last = p.messages().back();
            EXPECT_EQ(last.has_shift, align);
            if (align) {
                /* Luma moves by c.pan to the left. */
                EXPECT_TRUE(last.aligned[0]);
                EXPECT_EQ(last.dx[0], -c.pan);
                EXPECT_EQ(last.dy[0], 0);
            }
            sigmas[align] = last.sigmas;
            expect_pass_through(p);
        }
        for (size_t i = 0; i < sigmas[1].size(); i++) {
            SCOPED_TRACE(i);
            expect_near_sigma(sigmas[1][i], c.sigma);
            std::printf("%s, plane %zu: %.4f plain, %.4f aligned\n", name.c_str(), i, sigmas[0][i],
                        sigmas[1][i]);
        }
    }
}

TEST(NoiseEstimate, MessagesCarryTheLayersRecordOfEachFrame) {
    /* The element adds nothing of its own between the frames and the record:
     * its messages are, field for field, what the layer gives for the same
     * frames, with and without alignment, on a still and a panning scene. */
    const struct {
        const char *props;
        bool align;
        vzs_plane_choice_t plane;
        GstVideoFormat format;
        int pan;
        Scene scene;
    } cases[] = {
        {"", false, VZS_PLANE_Y, GST_VIDEO_FORMAT_GRAY8, 1, Scene::texture},
        {"align=true", true, VZS_PLANE_Y, GST_VIDEO_FORMAT_GRAY8, 1, Scene::texture},
        {"align=true", true, VZS_PLANE_Y, GST_VIDEO_FORMAT_GRAY8, 0, Scene::texture},
        {"plane=all align=true", true, VZS_PLANE_ALL, GST_VIDEO_FORMAT_I420, 2, Scene::texture},
        {"plane=all", false, VZS_PLANE_ALL, GST_VIDEO_FORMAT_I420, 0, Scene::waves},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.props) + ", " + gst_video_format_to_string(c.format) + ", pan " +
                     std::to_string(c.pan));
        const size_t frames = kFrames / 2;
        vzs_settings_t s = default_settings();
        s.value[VZS_ALIGN] = c.align;
        const std::vector<vzs_record_t> expect =
            layer_records(s, c.plane, c.format, frames, c.pan, c.scene);
        ASSERT_EQ(expect.size(), frames);

        srandom(1);
        NoisePipeline p(std::string(c.props) + " " + interval_of(kFrameDuration));
        p.set_format(c.format, kWidth, kHeight);
        p.set_scene(c.scene);
        p.set_pan(c.pan);
        p.push_frames(frames, kUniformNoise);
        p.finish();
        ASSERT_TRUE(p.errors().empty()) << p.errors().front();
        ASSERT_EQ(p.messages().size(), frames);
        for (size_t i = 0; i < frames; i++) {
            SCOPED_TRACE(i);
            expect_message_is_record(p.messages()[i], expect[i]);
        }
    }
}

TEST(NoiseEstimate, CapsChangeStartsNewEstimators) {
    const double new_sigma = 5.0;
    const struct {
        FormatCase to;
        const char *restart;
    } changes[] = {
        {{GST_VIDEO_FORMAT_I420, kWidth / 2, kHeight / 2}, "resized"},
        {{GST_VIDEO_FORMAT_GRAY8, kWidth, kHeight}, "reformatted"},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.restart);
        NoisePipeline p(interval_of(kFrameDuration));
        p.set_format(GST_VIDEO_FORMAT_I420, kWidth, kHeight);
        p.push_frames(kFrames / 2, kUniformNoise);
        p.drain();
        p.set_format(c.to.format, c.to.width, c.to.height);
        p.push_frames(kFrames / 2, {new_sigma, new_sigma, new_sigma});
        p.finish();
        ASSERT_TRUE(p.errors().empty()) << p.errors().front();

        const std::vector<NoiseMessage> &msgs = p.messages();
        ASSERT_EQ(msgs.size(), kFrames);
        const size_t change = kFrames / 2;
        EXPECT_EQ(fresh_starts(msgs), (std::vector<size_t>{0, change}));
        EXPECT_EQ(msgs[change].restart, c.restart);
        EXPECT_FALSE(msgs[change].has_estimate[0]);
        expect_near_sigma(msgs[change - 1].sigmas[0], kSigma);
        expect_near_sigma(msgs.back().sigmas[0], new_sigma);
        expect_pass_through(p);
    }
}

TEST(NoiseEstimate, FreshEstimatorsDropAPartialInterval) {
    /* Five frames per message; the size changes after seven: the two frames
     * of the broken interval are not reported. */
    NoisePipeline p(interval_of(5 * kFrameDuration));
    p.set_format(GST_VIDEO_FORMAT_GRAY8, kWidth, kHeight);
    p.push_frames(7, kUniformNoise);
    p.drain();
    p.set_format(GST_VIDEO_FORMAT_GRAY8, kWidth / 2, kHeight / 2);
    p.push_frames(5, kUniformNoise);
    p.finish();
    ASSERT_TRUE(p.errors().empty()) << p.errors().front();
    const std::vector<NoiseMessage> &msgs = p.messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].frame, 4u);
    EXPECT_EQ(msgs[1].restart, "resized");
    EXPECT_EQ(msgs[1].timestamp, 7 * kFrameDuration);
    EXPECT_EQ(msgs[1].frame, 11u);
}

TEST(NoiseEstimate, FlushingSeekStartsNewEstimators) {
    /* With align the aligners start afresh with the estimators, and the
     * estimate of the panning scene is right on both sides of the cut. */
    for (const bool align : {false, true}) {
        SCOPED_TRACE(align ? "align" : "plain");
        const GstClockTime target = 10 * GST_SECOND;
        NoisePipeline p(std::string(align ? "align=true " : "") + interval_of(kFrameDuration));
        p.set_format(GST_VIDEO_FORMAT_I420, kWidth, kHeight);
        if (align) {
            p.set_scene(Scene::texture);
            p.set_pan(2);
        }
        p.push_frames(kFrames / 2, kUniformNoise);
        ASSERT_TRUE(p.seek(target));
        p.push_frames(kFrames / 2, kUniformNoise);
        p.finish();
        ASSERT_TRUE(p.errors().empty()) << p.errors().front();

        const std::vector<NoiseMessage> &msgs = p.messages();
        ASSERT_EQ(msgs.size(), kFrames);
        const size_t cut = kFrames / 2;
        EXPECT_EQ(fresh_starts(msgs), (std::vector<size_t>{0, cut}));
        EXPECT_EQ(msgs[cut].restart, "started");
        /* Stream time goes on from the seek target, running time restarts. */
        for (size_t i = cut; i < msgs.size(); i++) {
            SCOPED_TRACE(i);
            const GstClockTime offset = (i - cut) * kFrameDuration;
            EXPECT_EQ(msgs[i].timestamp, target + offset);
            EXPECT_EQ(msgs[i].stream_time, target + offset);
            EXPECT_EQ(msgs[i].running_time, offset);
        }
        expect_near_sigma(msgs[cut - 1].sigmas[0], kSigma);
        expect_near_sigma(msgs.back().sigmas[0], kSigma);
    }
}

TEST(NoiseEstimate, ChangedSettingsStartANewStream) {
    /* Every setting of the layer, and the plane choice, act when the stream
     * is made: a change starts a new one. Setting the value a property has,
     * or changing the element's own message properties, does not. */
    const struct {
        const char *property;
        const char *value; /* as gst-launch takes it */
        bool restarts;
    } steps[] = {
        {"count", "4", true},         {"block-size", "8", true},        {"block-size", "8", false},
        {"min-level", "0.001", true}, {"align", "true", true},          {"align", "true", false},
        {"plane", "all", true},       {"post-messages", "true", false}, {"interval", "1", false},
    };
    NoisePipeline p(interval_of(kFrameDuration));
    p.set_format(GST_VIDEO_FORMAT_I420, kWidth, kHeight);
    const size_t phase = 3;
    p.push_frames(phase, kUniformNoise);
    p.drain();
    std::vector<size_t> expect = {0};
    for (size_t k = 0; k < std::size(steps); k++) {
        gst_util_set_object_arg(G_OBJECT(p.estimator()), steps[k].property, steps[k].value);
        if (steps[k].restarts) expect.push_back((k + 1) * phase);
        p.push_frames(phase, kUniformNoise);
        p.drain();
    }
    p.finish();
    ASSERT_TRUE(p.errors().empty()) << p.errors().front();
    ASSERT_EQ(p.messages().size(), (std::size(steps) + 1) * phase);
    EXPECT_EQ(fresh_starts(p.messages()), expect);
    for (size_t i : expect) EXPECT_EQ(p.messages()[i].restart, "started") << i;
    EXPECT_EQ(p.messages().back().planes, (std::vector<std::string>{"y", "u", "v"}));
}

TEST(NoiseEstimate, MissingPlaneIsAFormatError) {
    for (const char *plane : {"u", "v"}) {
        SCOPED_TRACE(plane);
        NoisePipeline p(std::string("plane=") + plane);
        p.set_format(GST_VIDEO_FORMAT_GRAY8, kWidth, kHeight);
        p.push_frames(3, kUniformNoise);
        p.finish();
        ASSERT_EQ(p.error_reports().size(), 1u);
        EXPECT_EQ(p.error_reports()[0].domain, GST_STREAM_ERROR);
        EXPECT_EQ(p.error_reports()[0].code, GST_STREAM_ERROR_FORMAT);
        EXPECT_EQ(p.errors()[0], std::string("Format GRAY8 has no plane ") + plane);
        EXPECT_TRUE(p.messages().empty());
    }
}

TEST(NoiseEstimate, PlanesSmallerThanABlockAreNotMeasured) {
    /* I420 8x6: luma holds blocks of 4x4, the 4x3 chroma planes do not. */
    NoisePipeline p("plane=all " + interval_of(kFrameDuration));
    p.set_format(GST_VIDEO_FORMAT_I420, 8, 6);
    p.push_frames(kFrames / 3, kUniformNoise);
    p.finish();
    EXPECT_TRUE(p.errors().empty());
    EXPECT_EQ(p.warnings(),
              (std::vector<std::string>{"Plane u is smaller than one block: not measured",
                                        "Plane v is smaller than one block: not measured"}));
    ASSERT_EQ(p.messages().size(), kFrames / 3);
    const NoiseMessage &last = p.messages().back();
    ASSERT_TRUE(last.well_formed);
    EXPECT_EQ(last.states, (std::vector<std::string>{"measured", "too-small", "too-small"}));
    EXPECT_EQ(last.has_estimate, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(std::isnan(last.sigmas[1]));
    EXPECT_TRUE(std::isnan(last.sigmas[2]));
}

TEST(NoiseEstimate, WrappedFramesAreHeldUntilTheNextFrame) {
    /* The estimator keeps the previous frame. Where a plane is wrapped that
     * is the buffer itself, held one reference more than where the plane is
     * copied (NV12 chroma), and let go when the next frame arrives; the last
     * one is kept after the end of the stream, until the element stops. */
    struct Run {
        std::vector<Handoff> out;
        std::vector<int> held_at_eos;
    };
    auto run = [](const std::string &props, GstVideoFormat format) {
        Run r;
        NoisePipeline p(props);
        p.set_format(format, kWidth, kHeight);
        p.push_frames(kFrames / 3, kUniformNoise);
        p.finish();
        EXPECT_TRUE(p.errors().empty());
        r.out = p.handoffs();
        r.held_at_eos = p.pushed_refs();
        p.stop();
        /* Stopped: only the test's own reference is left. */
        for (int refs : p.pushed_refs()) EXPECT_EQ(refs, 1);
        return r;
    };
    /* An aligner holds the same previous frame, through the same mapping,
     * and lets go of it at the same time. */
    for (const char *align : {"", " align=true"}) {
        SCOPED_TRACE(align);
        const Run wrapped = run(std::string("plane=y") + align, GST_VIDEO_FORMAT_NV12);
        const Run copied = run(std::string("plane=u") + align, GST_VIDEO_FORMAT_NV12);
        ASSERT_EQ(wrapped.out.size(), copied.out.size());
        /* The first frame reaches the element as the source's copy. */
        for (size_t i = 1; i < wrapped.out.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(wrapped.out[i].refs, copied.out[i].refs + 1);
            EXPECT_EQ(wrapped.out[i].prev_refs, 1);
            EXPECT_EQ(copied.out[i].prev_refs, 1);
        }
        ASSERT_EQ(wrapped.held_at_eos.size(), copied.held_at_eos.size());
        ASSERT_FALSE(wrapped.held_at_eos.empty());
        /* At the end of the stream no frame has a hold but the test's own,
         * except the last one while it is wrapped. */
        const size_t last = wrapped.held_at_eos.size() - 1;
        for (size_t i = 0; i < last; i++) {
            EXPECT_EQ(wrapped.held_at_eos[i], 1) << i;
            EXPECT_EQ(copied.held_at_eos[i], 1) << i;
        }
        EXPECT_EQ(copied.held_at_eos[last], 1);
        EXPECT_EQ(wrapped.held_at_eos[last], 2);
    }
}

} // namespace
