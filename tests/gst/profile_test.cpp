// SPDX-License-Identifier: BSD-2-Clause
/*
 * The element's "noise-profile" message: posted once at the end of the
 * stream with profile=true and never without, carrying the stream layer's
 * profile of every measured plane, whose numbers follow the frames' noise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "noise_pipeline.h"
#include "vzstream.h"

namespace {

using vz_gst_test::NoiseMessage;
using vz_gst_test::NoisePipeline;
using vz_gst_test::PlaneSigmas;
using vz_gst_test::ProfileMessage;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr size_t kFrames = 24;
/* sigma_pixel of white noise: the fine reading, settled after the default
 * count of 8 pairs, is within about 1% per pixel; a margin. */
constexpr double kSigmaPixelAccuracy = 0.03;
/* The grain of white noise is one pixel. */
constexpr double kGrainAccuracy = 0.05;
/* The white noise of rounding to whole levels, levels squared. */
constexpr double kRounding = 1.0 / 12.0;

struct Case {
    const char *name;
    std::string props;
    GstVideoFormat format;
    PlaneSigmas sigma;
    std::vector<std::string> planes; /* in the message; none without profile */
};

const Case kCases[] = {
    {"off", "plane=all", GST_VIDEO_FORMAT_I420, {2.0, 2.0, 2.0}, {}},
    {"grey", "profile=true", GST_VIDEO_FORMAT_GRAY8, {3.0, 0.0, 0.0}, {"y"}},
    {"every plane",
     "profile=true plane=all",
     GST_VIDEO_FORMAT_Y444,
     {2.0, 3.0, 4.0},
     {"y", "u", "v"}},
    {"chroma, aligned",
     "profile=true plane=v align=true profile-bands=8",
     GST_VIDEO_FORMAT_I420,
     {1.0, 1.0, 2.5},
     {"v"}},
};

/* The true sigma of a plane name's noise in a case. */
double truth(const Case &c, const std::string &plane) {
    return c.sigma[plane == "y" ? 0 : plane == "u" ? 1 : 2];
}

/* The number as the layer's JSON writes it. */
std::string json_number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", v);
    return text;
}

TEST(NoiseProfile, PostedAtTheEndOfTheStreamWithTheLayersProfile) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        NoisePipeline p(c.props);
        p.set_format(c.format, kWidth, kHeight);
        p.push_frames(kFrames, c.sigma);
        p.finish();
        ASSERT_TRUE(p.errors().empty()) << p.errors().front();
        const std::vector<ProfileMessage> &profiles = p.profiles();
        if (c.planes.empty()) {
            EXPECT_TRUE(profiles.empty());
            continue;
        }
        ASSERT_EQ(profiles.size(), 1u);
        const ProfileMessage &m = profiles[0];
        ASSERT_TRUE(m.well_formed) << m.json;
        EXPECT_EQ(m.planes, c.planes);
        /* After the last noise-level message, and of the estimators that
         * gave it. */
        ASSERT_FALSE(p.messages().empty());
        EXPECT_EQ(m.after, p.messages().size());
        const NoiseMessage &last = p.messages().back();
        EXPECT_EQ(last.planes, m.planes);
        EXPECT_EQ(m.json.rfind("{\"" + c.planes[0] + "\":{\"bands\":[", 0), 0u) << m.json;
        EXPECT_EQ(m.json.back(), '}') << m.json;
        for (size_t i = 0; i < m.planes.size(); i++) {
            SCOPED_TRACE(m.planes[i]);
            EXPECT_EQ(m.sigma[i], last.sigmas[i]);
            EXPECT_GT(m.frames[i], 0u);
            EXPECT_LT(m.frames[i], kFrames);
            const double sigma = std::sqrt(std::pow(truth(c, m.planes[i]), 2) + kRounding);
            EXPECT_NEAR(m.sigma_pixel[i], sigma, kSigmaPixelAccuracy * sigma);
            /* Of the frame pairs (the element gives no coding facts), and
             * of the fine reading. */
            EXPECT_EQ(m.source[i], "");
            EXPECT_EQ(m.sigma_pixel_source[i], "fine");
            EXPECT_NEAR(m.grain_size[i], 1.0, kGrainAccuracy);
            /* The JSON says the same of the plane. */
            const std::string key = "\"" + m.planes[i] + "\":{";
            const size_t at = m.json.find(key);
            ASSERT_NE(at, std::string::npos) << m.json;
            const std::string plane =
                m.json.substr(at, m.json.find('}', m.json.find("\"sigma_pixel\"", at)) - at);
            EXPECT_NE(plane.find("\"sigma\":" + json_number(m.sigma[i])), std::string::npos)
                << plane;
            EXPECT_NE(plane.find("\"sigma_pixel\":" + json_number(m.sigma_pixel[i])),
                      std::string::npos)
                << plane;
            EXPECT_NE(plane.find("\"grain_size\":" + json_number(m.grain_size[i])),
                      std::string::npos)
                << plane;
            /* The plane's members after more_correlation: source only of
             * keyframe pairs, then sigma_pixel_source. */
            const size_t end = m.json.find("]", m.json.find("\"more_correlation\"", at));
            const std::string tail = m.json.substr(end, m.json.find('}', end) + 1 - end);
            const std::string source =
                m.source[i].empty() ? "" : ",\"source\":\"" + m.source[i] + "\"";
            const std::string pixel =
                m.sigma_pixel_source[i].empty() ? "null" : "\"" + m.sigma_pixel_source[i] + "\"";
            EXPECT_EQ(tail, "]" + source + ",\"sigma_pixel_source\":" + pixel + "}") << tail;
            if (std::isnan(m.fit_a[i]))
                EXPECT_NE(plane.find("\"fit\":null"), std::string::npos) << plane;
            else
                EXPECT_NE(plane.find("\"fit\":{\"a\":" + json_number(m.fit_a[i]) +
                                     ",\"b\":" + json_number(m.fit_b[i]) +
                                     ",\"residual\":" + json_number(m.fit_residual[i]) +
                                     ",\"a_error\":" + json_number(m.fit_a_error[i]) +
                                     ",\"b_error\":" + json_number(m.fit_b_error[i]) + "}"),
                          std::string::npos)
                    << plane;
        }
    }
}

} // namespace
