/*
 * The noiseestimate element end to end: synthetic noisy frames of known
 * sigma through appsrc ! noiseestimate ! fakesink.
 */
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imgcore.h"
#include "noise.h"
#include "noise_pipeline.h"
#include "noiseparams.h"

namespace {

using vz_gst_test::GaussianSource;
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
/* The element's default count. */
constexpr int kDefaultCount = 8;
const PlaneSigmas kUniformNoise = {kSigma, kSigma, kSigma};

std::string interval_of(GstClockTime t) {
    return "interval=" + std::to_string(t);
}

/* The level and the sigma of every plane of m agree: sigma is the level in
 * pixel units, a whole number of Q16 steps. */
void expect_sigma_matches_level(const NoiseMessage &m) {
    for (size_t i = 0; i < m.levels.size(); i++) {
        const double exact = m.levels[i] * 255.0 / 16777216.0;
        EXPECT_NEAR(m.sigmas[i], exact, 0.5 / 65536.0);
        EXPECT_EQ(m.sigmas[i] * 65536.0, std::floor(m.sigmas[i] * 65536.0));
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

/* Indices of the messages whose first plane has no estimate yet. */
std::vector<size_t> fresh_starts(const std::vector<NoiseMessage> &messages) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < messages.size(); i++)
        if (!messages[i].levels.empty() && messages[i].levels[0] == 0) starts.push_back(i);
    return starts;
}

double sigma_property(GstElement *element) {
    gdouble sigma = -1.0;
    g_object_get(element, "sigma", &sigma, nullptr);
    return sigma;
}

/* The first plane's level of every message. */
std::vector<int> first_levels(const std::vector<NoiseMessage> &messages) {
    std::vector<int> levels;
    for (const NoiseMessage &m : messages) levels.push_back(m.levels.empty() ? -1 : m.levels[0]);
    return levels;
}

/* The levels of the library's own estimator, each frame compared with the
 * previous one in place, over the GRAY8 frames NoisePipeline pushes: the
 * same scene, noise and pan. The grid is shuffled with random() seeded 1,
 * as the element's is after srandom(1). */
std::vector<int> plain_levels(int width, int height, size_t frames, double sigma, int pan,
                              Scene scene) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_GRAY8, static_cast<guint>(width),
                              static_cast<guint>(height));
    GaussianSource noise(1);
    srandom(1);
    noise_t *estimator = noise_create(0, nullptr);
    EXPECT_NE(estimator, nullptr);
    std::vector<int> levels;
    for (size_t i = 0; i < frames && estimator; i++) {
        GstBuffer *buf = vz_gst_test::make_noisy_frame(info, {sigma, sigma, sigma}, noise,
                                                       static_cast<int>(i) * pan, scene);
        GstVideoFrame frame;
        ic_image_t *image = ic_image_create(0, 0, 1, IC_TYPE_U8, width, height, 0);
        int32_t stride = 0;
        uint8_t *dst = ic_image_write_pixels_c(image, 0, &stride);
        if (buf && dst && gst_video_frame_map(&frame, &info, buf, GST_MAP_READ)) {
            const auto *src = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            for (int y = 0; y < height; y++)
                std::memcpy(dst + static_cast<ptrdiff_t>(y) * stride,
                            src +
                                static_cast<ptrdiff_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                            static_cast<size_t>(width));
            gst_video_frame_unmap(&frame);
            levels.push_back(noise_estimate(estimator, image, nullptr, kDefaultCount));
        } else {
            ADD_FAILURE() << "cannot make frame " << i;
        }
        ic_image_delete(image);
        if (buf) gst_buffer_unref(buf);
    }
    noise_delete(estimator);
    return levels;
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
        expect_sigma_matches_level(m);
    }
    /* No estimate from the first frame alone, one from every later frame. */
    EXPECT_EQ(fresh_starts(msgs), std::vector<size_t>{0});
    expect_near_sigma(msgs.back().sigmas[0], kSigma);
    EXPECT_EQ(sigma_property(p.estimator()), msgs.back().sigmas[0]);
    expect_pass_through(p);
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
            sigmas[align] = p.messages().back().sigmas;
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

TEST(NoiseEstimate, WithoutAlignTheLevelsAreThePlainEstimators) {
    /* Off, by default or by choice, the element hands the estimator no
     * reference, even where aligning would change the levels; on, a still
     * scene has no shift to follow and gets none either. */
    const struct {
        const char *props;
        int pan;
    } cases[] = {{"", 1}, {"align=false", 1}, {"align=true", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.props) + ", pan " + std::to_string(c.pan));
        const size_t frames = kFrames / 2;
        const std::vector<int> expect =
            plain_levels(kWidth, kHeight, frames, kSigma, c.pan, Scene::texture);
        srandom(1);
        NoisePipeline p(std::string(c.props) + " " + interval_of(kFrameDuration));
        p.set_format(GST_VIDEO_FORMAT_GRAY8, kWidth, kHeight);
        p.set_scene(Scene::texture);
        p.set_pan(c.pan);
        p.push_frames(frames, kUniformNoise);
        p.finish();
        ASSERT_TRUE(p.errors().empty()) << p.errors().front();
        EXPECT_EQ(first_levels(p.messages()), expect);
    }
}

TEST(NoiseEstimate, CapsChangeStartsNewEstimators) {
    const double new_sigma = 5.0;
    const FormatCase changes[] = {
        {GST_VIDEO_FORMAT_I420, kWidth / 2, kHeight / 2}, /* size */
        {GST_VIDEO_FORMAT_GRAY8, kWidth, kHeight},        /* format */
    };
    for (const FormatCase &c : changes) {
        SCOPED_TRACE(gst_video_format_to_string(c.format));
        NoisePipeline p(interval_of(kFrameDuration));
        p.set_format(GST_VIDEO_FORMAT_I420, kWidth, kHeight);
        p.push_frames(kFrames / 2, kUniformNoise);
        p.drain();
        p.set_format(c.format, c.width, c.height);
        p.push_frames(kFrames / 2, {new_sigma, new_sigma, new_sigma});
        p.finish();
        ASSERT_TRUE(p.errors().empty()) << p.errors().front();

        const std::vector<NoiseMessage> &msgs = p.messages();
        ASSERT_EQ(msgs.size(), kFrames);
        const size_t change = kFrames / 2;
        EXPECT_EQ(fresh_starts(msgs), (std::vector<size_t>{0, change}));
        expect_near_sigma(msgs[change - 1].sigmas[0], kSigma);
        expect_near_sigma(msgs.back().sigmas[0], new_sigma);
        expect_pass_through(p);
    }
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

TEST(NoiseEstimate, ParameterChangeRestartsButCountDoesNot) {
    /* "align" acts when the estimators are created, like their parameters;
     * setting it to the value it has changes nothing. */
    NoisePipeline p(interval_of(kFrameDuration));
    p.set_format(GST_VIDEO_FORMAT_I420, kWidth, kHeight);
    const size_t phase = kFrames / 5;
    p.push_frames(phase, kUniformNoise);
    p.drain();
    g_object_set(p.estimator(), "count", 4, nullptr);
    p.push_frames(phase, kUniformNoise);
    p.drain();
    g_object_set(p.estimator(), "block-size", 8, nullptr);
    p.push_frames(phase, kUniformNoise);
    p.drain();
    g_object_set(p.estimator(), "align", TRUE, nullptr);
    p.push_frames(phase, kUniformNoise);
    p.drain();
    g_object_set(p.estimator(), "align", TRUE, nullptr);
    p.push_frames(phase, kUniformNoise);
    p.finish();
    ASSERT_TRUE(p.errors().empty()) << p.errors().front();
    ASSERT_EQ(p.messages().size(), 5 * phase);
    EXPECT_EQ(fresh_starts(p.messages()), (std::vector<size_t>{0, 2 * phase, 3 * phase}));
}

TEST(NoiseEstimate, UnusableSettingsAreErrors) {
    const struct {
        const char *props;
        GstVideoFormat format;
    } cases[] = {
        {"plane=u", GST_VIDEO_FORMAT_GRAY8},
        {"plane=v", GST_VIDEO_FORMAT_GRAY8},
        {"hist-bits=8 hist-fill=256", GST_VIDEO_FORMAT_I420},
        {"smooth-win=1.0", GST_VIDEO_FORMAT_I420},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.props);
        NoisePipeline p(c.props);
        p.set_format(c.format, kWidth, kHeight);
        p.push_frames(3, kUniformNoise);
        p.finish();
        EXPECT_EQ(p.errors().size(), 1u);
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
    EXPECT_EQ(p.warnings().size(), 2u); /* one per chroma plane */
    ASSERT_EQ(p.messages().size(), kFrames / 3);
    const NoiseMessage &last = p.messages().back();
    ASSERT_TRUE(last.well_formed);
    EXPECT_GT(last.levels[0], 0);
    EXPECT_EQ(last.levels[1], 0);
    EXPECT_EQ(last.levels[2], 0);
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

TEST(NoiseEstimate, PropertiesFollowGStreamerConventions) {
    GstElement *e = gst_element_factory_make("noiseestimate", nullptr);
    ASSERT_NE(e, nullptr) << "plugin not found: is GST_PLUGIN_PATH set?";
    GObjectClass *klass = G_OBJECT_GET_CLASS(e);

    /* Every property reads back its declared default. */
    const char *names[] = {"plane",       "count",         "hist-bits", "hist-fill", "block-size",
                           "sat-margin",  "min-level",     "max-level", "max-tries", "smooth-win",
                           "peak-height", "post-messages", "interval",  "align",     "sigma"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        GParamSpec *pspec = g_object_class_find_property(klass, name);
        ASSERT_NE(pspec, nullptr);
        EXPECT_NE(g_param_spec_get_blurb(pspec), nullptr);
        GValue value = G_VALUE_INIT;
        g_value_init(&value, pspec->value_type);
        g_object_get_property(G_OBJECT(e), name, &value);
        EXPECT_TRUE(g_param_value_defaults(pspec, &value));
        g_value_unset(&value);
    }
    GParamSpec *sigma = g_object_class_find_property(klass, "sigma");
    EXPECT_FALSE(sigma->flags & G_PARAM_WRITABLE);
    gboolean align = TRUE;
    g_object_get(e, "align", &align, nullptr);
    EXPECT_FALSE(align); /* off unless asked for */
    GParamSpec *align_spec = g_object_class_find_property(klass, "align");
    EXPECT_EQ(align_spec->value_type, G_TYPE_BOOLEAN);
    EXPECT_TRUE(align_spec->flags & GST_PARAM_MUTABLE_PLAYING);

    /* The defaults are the library's. */
    gint hist_bits = 0;
    gdouble min_level = 0.0;
    g_object_get(e, "hist-bits", &hist_bits, "min-level", &min_level, nullptr);
    EXPECT_EQ(hist_bits, NE_DEFAULT_HIST_BITS);
    EXPECT_EQ(min_level, NE_DEFAULT_MIN_LEVEL);

    /* Values in natural units read back as set. */
    g_object_set(e, "min-level", 0.001, "block-size", 8, nullptr);
    g_object_get(e, "min-level", &min_level, nullptr);
    EXPECT_EQ(min_level, 0.001);

    GEnumClass *planes = G_ENUM_CLASS(
        g_type_class_ref(G_PARAM_SPEC_VALUE_TYPE(g_object_class_find_property(klass, "plane"))));
    for (const char *nick : {"y", "u", "v", "all"})
        EXPECT_NE(g_enum_get_value_by_nick(planes, nick), nullptr) << nick;
    g_type_class_unref(planes);
    gst_object_unref(e);
}

} // namespace
