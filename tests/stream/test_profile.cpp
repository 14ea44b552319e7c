// SPDX-License-Identifier: BSD-2-Clause
// The noise profile of the stream layer: it leaves the estimate alone, and
// it measures the noise per brightness band, the correlation and the sigma
// per pixel of synthetic scenes whose noise is known.
//
// Truths: the frames hold the generated noise plus their rounding to whole
// levels, a white noise of 1/12 level^2. The sigma per pixel is the scene's
// effective sigma (what the frames hold); the correlation at a lag is the
// kernel's, scaled by the share of the filtered noise in that variance; a
// band's variance is a x (its mean brightness) + b + 1/12.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panels.h"
#include "scene_frames.h"
#include "synth/scene.h"
#include "vzimage.hpp"
#include "vzstream.h"

namespace {

using vz::synth::Motion;

constexpr double kRounding = 1.0 / 12.0;
const std::vector<double> kBlur = {1, 2, 1};
const std::vector<double> kBox = {1, 1, 1};

// A scene fed through a stream; the records as JSON lines, the profile of
// its one plane and the noise the frames held.
struct Clip {
    std::vector<std::string> records;
    vzs_profile_t profile{};
    int has_profile = 0;
    double effective = 0.0;
    std::string sums;          // the plane's profile sums
    vzs_plane_record_t last{}; // the last record's plane
};

using SumsPtr = std::unique_ptr<vzs_profile_sums_t, void (*)(vzs_profile_sums_t *)>;

// The profile of sums text, with the estimator's sigma of p.
vzs_profile_t profile_of_sums(const std::string &text, const vzs_profile_t &p) {
    char msg[VZS_MESSAGE_MAX] = "";
    SumsPtr sums(vzs_profile_sums_parse(text.c_str(), msg), vzs_profile_sums_delete);
    EXPECT_TRUE(sums) << msg << ": " << text.substr(0, 80);
    vzs_profile_t out{};
    if (sums) vzs_profile_sums_result(sums.get(), p.has_sigma, p.sigma, &out);
    return out;
}

// The sums as the version before the fine reading wrote them: the header
// of version 2 and no fine reading.
std::string without_fine(std::string text) {
    EXPECT_EQ(text.rfind("vzprofile 3 ", 0), 0u);
    text[10] = '2';
    const size_t fine = text.find(" fine ");
    if (fine == std::string::npos) return text;
    size_t end = fine + 6;
    for (int words = 0; words < 2; words++) {
        while (end < text.size() && text[end] != ' ') end++;
        if (words == 0) end++;
    }
    return text.erase(fine, end - fine);
}

Clip feed(const vz::synth::SceneConfig &config, vzs_settings_t s, int frames) {
    // The estimator shuffles its blocks with random(): the same seed for
    // every run, so that runs with and without the profile are comparable.
    srandom(1);
    vz::synth::Scene scene(config);
    char msg[VZS_MESSAGE_MAX] = "";
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, msg);
    EXPECT_TRUE(stream) << msg;
    Clip clip;
    if (!stream) return clip;
    vz::test::SceneFrames scene_frames(scene);
    for (int i = 0; i < frames; i++) {
        vzs_record_t r;
        EXPECT_EQ(vzs_stream_feed(stream, &scene_frames.frame(i), &r), 0);
        clip.last = r.planes[0];
        char line[1024];
        vzs_record_json(&r, line, sizeof line);
        clip.records.push_back(line);
    }
    clip.has_profile = vzs_stream_profile(stream, 0, &clip.profile);
    clip.effective = scene.effective_sigma();
    const int length = vzs_stream_profile_sums(stream, 0, nullptr, 0);
    if (length > 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        vzs_stream_profile_sums(stream, 0, text.data(), text.size());
        text.pop_back();
        clip.sums = text;
    }
    vzs_stream_delete(stream);
    return clip;
}

// Settings that settle at once (count 1), so that short clips give a
// profile of every pair after the first.
vzs_settings_t profiling(bool align, double count = 1) {
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[VZS_PROFILE] = 1;
    s.value[VZS_ALIGN] = align ? 1 : 0;
    s.value[VZS_COUNT] = count;
    return s;
}

// The estimate and every field of the record are the same with the profile
// on and off, on still, moving and aligned scenes.
TEST(Profile, LeavesTheRecordAlone) {
    struct Case {
        Motion motion;
        bool align;
        std::vector<double> kernel;
    } cases[] = {{Motion::none, false, {}},
                 {Motion::pan, true, {}},
                 {Motion::object, false, kBlur},
                 {Motion::ramp, true, kBox}};
    for (const Case &c : cases) {
        vz::synth::SceneConfig config = panels(3.0, c.motion, 3);
        config.kernel_x = c.kernel;
        vzs_settings_t on = profiling(c.align, 8), off = on;
        off.value[VZS_PROFILE] = 0;
        const Clip with = feed(config, on, 14);
        const Clip without = feed(config, off, 14);
        ASSERT_EQ(with.records.size(), without.records.size());
        for (size_t i = 0; i < with.records.size(); i++)
            EXPECT_EQ(with.records[i], without.records[i]) << vz::synth::motion_name(c.motion);
        EXPECT_TRUE(with.has_profile);
        EXPECT_GT(with.profile.blocks, 0);
        EXPECT_FALSE(without.has_profile);
    }
}

// Only settled frames count, and a reset starts the profile again.
TEST(Profile, GathersSettledFramesSinceTheLastStart) {
    const vz::synth::SceneConfig config = panels(2.0, Motion::none, 4);
    for (int count : {1, 4}) {
        const Clip clip = feed(config, profiling(false, count), 10);
        // Frame 0 only stores; frame `count` is the first settled one.
        EXPECT_EQ(clip.profile.frames, 10 - count) << count;
    }

    vz::synth::Scene sc(config);
    vzs_settings_t s = profiling(false);
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, nullptr);
    ASSERT_TRUE(stream);
    vz::test::SceneFrames frames(sc);
    vzs_profile_t p;
    for (int i = 0; i < 6; i++) {
        if (i == 3) {
            vzs_stream_reset(stream);
            EXPECT_EQ(vzs_stream_profile(stream, 0, &p), 0); // nothing measured since
        }
        vzs_record_t r;
        vzs_stream_feed(stream, &frames.frame(i), &r);
    }
    ASSERT_EQ(vzs_stream_profile(stream, 0, &p), 1);
    EXPECT_EQ(p.frames, 2); // frames 4 and 5 after the restart at 3
    vzs_stream_delete(stream);
}

// Each measured plane has a profile of its own, of its own noise, with the
// bands asked for.
TEST(Profile, OnePerPlane) {
    const double sigmas[VZS_MAX_PLANES] = {1.5, 3.0, 6.0};
    const int32_t widths[VZS_MAX_PLANES] = {320, 160, 160},
                  heights[VZS_MAX_PLANES] = {240, 120, 120};
    std::vector<vz::synth::Scene> scenes;
    for (int p = 0; p < VZS_MAX_PLANES; p++) {
        vz::synth::SceneConfig c = panels(sigmas[p], Motion::none, 10 + p);
        c.width = widths[p];
        c.height = heights[p];
        scenes.emplace_back(c);
    }
    vzs_settings_t s = profiling(false);
    s.value[VZS_PROFILE_BANDS] = 5;
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, nullptr);
    ASSERT_TRUE(stream);
    vz::test::SceneFrames frames({&scenes[0], &scenes[1], &scenes[2]});
    for (int i = 0; i < 8; i++) {
        vzs_record_t r;
        ASSERT_EQ(vzs_stream_feed(stream, &frames.frame(i), &r), 0);
    }
    for (int p = 0; p < VZS_MAX_PLANES; p++) {
        vzs_profile_t profile;
        ASSERT_EQ(vzs_stream_profile(stream, p, &profile), 1);
        EXPECT_EQ(profile.plane, p);
        EXPECT_EQ(profile.n_bands, 5);
        EXPECT_EQ(profile.frames, 7);
        EXPECT_NEAR(profile.bands[2].sigma / std::sqrt(sigmas[p] * sigmas[p] + kRounding), 1.0,
                    0.05)
            << p;
    }
    vzs_profile_t none;
    EXPECT_EQ(vzs_stream_profile(stream, VZS_MAX_PLANES, &none), 0);
    vzs_stream_delete(stream);
}

// Poisson-Gaussian noise: every band with 1000 samples within 5% of its
// truth, and the fit within 10%, on still and aligned moving scenes; where
// b is a sliver of the darkest band's variance (the last case, 2% of it),
// it is not measurable to 10%, and its standard error says so: the truth
// lies within three of them, and they are wider than b's 10%.
TEST(Profile, SigmaPerBrightnessBand) {
    struct Case {
        double a, b;
        Motion motion;
        bool align;
        std::vector<double> kernel;
        bool b_measurable;
    } cases[] = {{0.02, 2.0, Motion::none, false, {}, true},
                 {0.04, 3.0, Motion::pan, true, {}, true},
                 {0.1, 6.0, Motion::none, false, kBlur, true},
                 {0.3, 0.25, Motion::none, false, {}, false}};
    for (const Case &c : cases) {
        vz::synth::SceneConfig config = panels(std::sqrt(c.b), c.motion, 5);
        config.signal_gain = c.a;
        config.kernel_x = c.kernel;
        config.kernel_y = c.kernel;
        const Clip clip = feed(config, profiling(c.align), 14);
        const vzs_profile_t &p = clip.profile;
        const double b = c.b + kRounding;
        int checked = 0;
        for (int i = 0; i < p.n_bands; i++) {
            const vzs_profile_band_t &band = p.bands[i];
            if (band.samples < 1000) continue;
            ASSERT_TRUE(band.has_sigma);
            const double truth = std::sqrt(c.a * band.mean + b);
            EXPECT_NEAR(band.sigma / truth, 1.0, 0.05) << "a " << c.a << " band " << band.lo;
            EXPECT_GE(band.mean, band.lo);
            EXPECT_LT(band.mean, band.hi);
            checked++;
        }
        EXPECT_GE(checked, 4) << "a " << c.a;
        ASSERT_TRUE(p.has_fit);
        EXPECT_NEAR(p.a / c.a, 1.0, 0.10) << "a " << c.a;
        EXPECT_LT(std::fabs(p.a - c.a), 3.0 * p.a_error) << "a " << c.a;
        EXPECT_LT(std::fabs(p.b - b), 3.0 * p.b_error) << "a " << c.a;
        if (c.b_measurable)
            EXPECT_NEAR(p.b / b, 1.0, 0.10) << "a " << c.a;
        else
            EXPECT_GT(p.b_error, 0.1 * b) << "a " << c.a;
        EXPECT_LT(p.residual, 0.05);
    }
}

// Correlated noise: the estimator's sigma corrected for the correlation
// within 5% of the truth per pixel, the axis correlations within 0.05;
// white noise: the correction leaves the estimator's sigma within 2% and
// finds no correlation. At sigma 1 the truth of the correction is the sigma
// given: the frames' rounding adds 8% to the variance there, and the
// estimator, whose level it corrects, reads white noise of sigma 1 as about
// 1 (bench/profile_accuracy: -1.5 to +2%), not as the 1.04 the frames hold;
// from sigma 2 on the two truths lie within 1%. The correction is read from
// the sums without the fine reading; the profile itself takes the settled
// fine reading, within 3% of what the frames hold, blurred or not.
TEST(Profile, CorrelationAndSigmaPerPixel) {
    const std::vector<double> wide = {1, 4, 6, 4, 1};
    struct Case {
        std::vector<double> kx, ky;
        Motion motion;
        bool align;
        double sigma;
    } cases[] = {
        {{}, {}, Motion::none, false, 1.0},       {kBlur, kBlur, Motion::none, false, 1.0},
        {wide, wide, Motion::pan, true, 1.0},     {kBox, {}, Motion::object, false, 1.0},
        {{}, {}, Motion::none, false, 2.0},       {{}, {}, Motion::pan, true, 8.0},
        {{}, {}, Motion::object, false, 3.0},     {kBlur, kBlur, Motion::none, false, 2.0},
        {kBlur, kBlur, Motion::none, false, 8.0}, {kBlur, kBlur, Motion::object, false, 4.0},
        {kBox, {}, Motion::pan, true, 3.0},       {wide, wide, Motion::none, false, 5.0},
    };
    for (const Case &c : cases) {
        const double sigma = c.sigma;
        vz::synth::SceneConfig config = panels(sigma, c.motion, 9);
        config.width = 256;
        config.height = 192;
        config.kernel_x = c.kx;
        config.kernel_y = c.ky;
        // The estimator's level, filtered over the default count of 8
        // frames, is what sigma_pixel corrects: long enough a clip that the
        // level has settled.
        const Clip clip = feed(config, profiling(c.align, 8), 24);
        const vzs_profile_t &p = clip.profile;
        SCOPED_TRACE(std::string(vz::synth::motion_name(c.motion)) + " kernel " +
                     std::to_string(c.kx.size()) + "x" + std::to_string(c.ky.size()) + " sigma " +
                     std::to_string(sigma));
        ASSERT_TRUE(p.has_correlation && p.has_sigma_pixel);
        ASSERT_TRUE(clip.last.has_fine);
        EXPECT_EQ(p.sigma_pixel_source, VZS_PIXEL_FINE);
        EXPECT_NEAR(p.sigma_pixel, clip.last.sigma_fine, 1e-6 * clip.last.sigma_fine);
        EXPECT_NEAR(p.sigma_pixel / clip.effective, 1.0, 0.03);
        const vzs_profile_t corrected = profile_of_sums(without_fine(clip.sums), p);
        ASSERT_TRUE(corrected.has_sigma_pixel);
        EXPECT_EQ(corrected.sigma_pixel_source, VZS_PIXEL_ESTIMATOR);
        const double filtered = sigma * sigma / (clip.effective * clip.effective);
        const double rho[2] = {vz::synth::kernel_autocorrelation(c.kx, 1) * filtered,
                               vz::synth::kernel_autocorrelation(c.ky, 1) * filtered};
        for (int axis = 0; axis < 2; axis++) {
            ASSERT_TRUE(p.lags[axis].has_rho);
            EXPECT_EQ(p.lags[axis].dx, 1 - axis);
            EXPECT_EQ(p.lags[axis].dy, axis);
            EXPECT_NEAR(p.lags[axis].rho, rho[axis], 0.05);
        }
        const double truth = sigma < 2.0 ? sigma : clip.effective;
        EXPECT_NEAR(corrected.sigma_pixel / truth, 1.0, 0.05);
        if (c.kx.empty() && c.ky.empty()) {
            EXPECT_NEAR(corrected.sigma_pixel / p.sigma, 1.0, 0.02);
            EXPECT_NEAR(p.grain_size, 1.0, 0.05);
        } else {
            EXPECT_GT(p.grain_size, 1.5);
        }
    }
}

// Which reading sigma_pixel is of: the fine reading once it settled, in
// the profile, in its sums and in the sums of the version before, which
// carried none and give the estimator's sigma corrected; before the fine
// reading settles (a plane smaller than its tiles holds blocks but no
// tile), that corrected sigma. The JSON names the source, null with no
// sigma_pixel.
TEST(Profile, SigmaPixelSource) {
    struct Case {
        const char *name;
        int32_t width, height;
        bool fine;
    } cases[] = {{"tiles", 160, 128, true}, {"no tile", 12, 12, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vz::synth::SceneConfig config = panels(3.0, Motion::none, 5);
        config.width = c.width;
        config.height = c.height;
        config.kernel_x = kBlur;
        const Clip clip = feed(config, profiling(false, 4), 40);
        const vzs_profile_t &p = clip.profile;
        ASSERT_TRUE(p.has_sigma_pixel && p.has_sigma);
        EXPECT_EQ(clip.last.has_fine, c.fine ? 1 : 0);
        EXPECT_EQ(p.sigma_pixel_source, c.fine ? VZS_PIXEL_FINE : VZS_PIXEL_ESTIMATOR);
        EXPECT_EQ(clip.sums.find(" fine ") != std::string::npos, c.fine) << clip.sums;
        char json[8192];
        ASSERT_LT(vzs_profile_json(&p, 1, json, sizeof json), static_cast<int>(sizeof json));
        const std::string name = c.fine ? "fine" : "estimator";
        EXPECT_NE(std::string(json).find(",\"sigma_pixel_source\":\"" + name + "\"}"),
                  std::string::npos)
            << json;

        // The sums give the same sigma_pixel from the same reading, to the bit.
        const vzs_profile_t back = profile_of_sums(clip.sums, p);
        EXPECT_EQ(back.sigma_pixel_source, p.sigma_pixel_source);
        EXPECT_EQ(back.sigma_pixel, p.sigma_pixel);
        // The version before carries no fine reading: the correction.
        const vzs_profile_t old = profile_of_sums(without_fine(clip.sums), p);
        EXPECT_EQ(old.sigma_pixel_source, VZS_PIXEL_ESTIMATOR);
        for (int b = 0; b < p.n_bands; b++) EXPECT_EQ(old.bands[b].sigma, p.bands[b].sigma);
        if (!c.fine) {
            EXPECT_EQ(old.sigma_pixel, p.sigma_pixel);
        }
        // Without the estimator's sigma either: none, and a null source.
        vzs_profile_t none_given = p;
        none_given.has_sigma = 0;
        const vzs_profile_t bare = profile_of_sums(without_fine(clip.sums), none_given);
        EXPECT_FALSE(bare.has_sigma_pixel);
        EXPECT_EQ(bare.sigma_pixel_source, VZS_PIXEL_NONE);
        ASSERT_LT(vzs_profile_json(&bare, 1, json, sizeof json), static_cast<int>(sizeof json));
        EXPECT_NE(std::string(json).find("\"sigma_pixel\":null,"), std::string::npos);
        EXPECT_NE(std::string(json).find(",\"sigma_pixel_source\":null}"), std::string::npos);
    }
}

// Sums added carry the mean of their runs' fine variances; sums of a run
// whose fine reading had not settled add none. Each run's own sums read
// the run's reading.
TEST(Profile, AddedSumsPoolTheFineReadings) {
    auto run = [](double sigma, int32_t side) {
        vz::synth::SceneConfig config = panels(sigma, Motion::none, 6);
        config.width = side;
        config.height = side;
        return feed(config, profiling(false, 4), 30);
    };
    const Clip a = run(2.0, 160), b = run(5.0, 160), small = run(5.0, 12);
    ASSERT_TRUE(a.last.has_fine && b.last.has_fine);
    ASSERT_FALSE(small.last.has_fine);
    char msg[VZS_MESSAGE_MAX] = "";
    SumsPtr sa(vzs_profile_sums_parse(a.sums.c_str(), msg), vzs_profile_sums_delete);
    SumsPtr sb(vzs_profile_sums_parse(b.sums.c_str(), msg), vzs_profile_sums_delete);
    ASSERT_TRUE(sa && sb) << msg;
    ASSERT_TRUE(vzs_profile_sums_add(sa.get(), sb.get(), msg)) << msg;
    vzs_profile_t both;
    vzs_profile_sums_result(sa.get(), 0, 0.0, &both);
    const double fa = a.last.sigma_fine, fb = b.last.sigma_fine;
    EXPECT_EQ(both.sigma_pixel_source, VZS_PIXEL_FINE);
    EXPECT_NEAR(both.sigma_pixel, std::sqrt((fa * fa + fb * fb) / 2.0), 1e-6);
    // Sums of a plane too small for a tile: the same blocks and bands, so
    // they add, with no reading to pool.
    SumsPtr ss(vzs_profile_sums_parse(small.sums.c_str(), msg), vzs_profile_sums_delete);
    ASSERT_TRUE(ss) << msg;
    SumsPtr sa2(vzs_profile_sums_parse(a.sums.c_str(), msg), vzs_profile_sums_delete);
    ASSERT_TRUE(vzs_profile_sums_add(sa2.get(), ss.get(), msg)) << msg;
    vzs_profile_t with_small;
    vzs_profile_sums_result(sa2.get(), 0, 0.0, &with_small);
    EXPECT_EQ(with_small.sigma_pixel_source, VZS_PIXEL_FINE);
    EXPECT_NEAR(with_small.sigma_pixel, fa, 1e-6);
}

// The JSON form: every field, null for what is not valid.
TEST(Profile, Json) {
    vzs_profile_t p[2] = {};
    p[0].plane = 0;
    p[0].n_bands = 2;
    p[0].bands[0] = {0, 128, 5, 0, 0.0, 0.0};
    p[0].bands[1] = {128, 256, 300, 1, 2.5, 190};
    p[0].has_fit = 1;
    p[0].a = 0.5;
    p[0].b = 0.25;
    p[0].residual = 0.125;
    p[0].a_error = 0.0625;
    p[0].b_error = 0.5;
    p[0].has_correlation = 1;
    for (int l = 0; l < VZS_PROFILE_LAGS; l++) p[0].lags[l] = {l + 1, 0, 1, 0.5};
    p[0].lags[6].has_rho = 0;
    p[0].more_lags[0] = {-1, 1, 1, 0.25};
    p[0].more_lags[1] = {2, 1, 0, 0.0};
    p[0].has_grain = 1;
    p[0].grain_size = 2;
    p[0].has_sigma = 1;
    p[0].sigma = 1.5;
    p[1].plane = 2;
    p[1].has_sigma_pixel = 1;
    p[1].sigma_pixel = 2.25;
    p[1].sigma_pixel_source = VZS_PIXEL_BANDS;
    char text[4096];
    const int n = vzs_profile_json(p, 2, text, sizeof text);
    ASSERT_LT(n, static_cast<int>(sizeof text));
    const std::string json = text;
    EXPECT_EQ(json.rfind("{\"y\":{\"bands\":[{\"lo\":0,\"hi\":128,\"sigma\":null,\"samples\":5},"
                         "{\"lo\":128,\"hi\":256,\"sigma\":2.5,\"samples\":300}],",
                         0),
              0u);
    EXPECT_NE(json.find("\"fit\":{\"a\":0.5,\"b\":0.25,\"residual\":0.125,\"a_error\":0.0625,"
                        "\"b_error\":0.5}"),
              std::string::npos);
    EXPECT_NE(json.find("{\"dx\":1,\"dy\":0,\"rho\":0.5}"), std::string::npos);
    EXPECT_NE(json.find("{\"dx\":7,\"dy\":0,\"rho\":null}"), std::string::npos);
    // The lags beyond the seven follow sigma_pixel, the members before them
    // as they always were.
    EXPECT_NE(json.find("\"grain_size\":2,\"sigma\":1.5,\"sigma_pixel\":null,"
                        "\"more_correlation\":[{\"dx\":-1,\"dy\":1,\"rho\":0.25},"
                        "{\"dx\":2,\"dy\":1,\"rho\":null},"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(",\"v\":{\"bands\":[],\"fit\":null,"), std::string::npos);
    // Which reading sigma_pixel is of comes last, null without one.
    EXPECT_NE(json.find("\"rho\":null}],\"sigma_pixel_source\":null},\"v\":"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"sigma_pixel\":2.25,"), std::string::npos);
    EXPECT_NE(json.find(",\"sigma_pixel_source\":\"bands\"}}"), std::string::npos);
    EXPECT_EQ(json.back(), '\n');
    // Like snprintf: the length needed when it does not fit.
    char small[8];
    EXPECT_EQ(vzs_profile_json(p, 2, small, sizeof small), n);
    EXPECT_EQ(std::string(small), json.substr(0, 7));
    // The same text as a string of its own, without the line's end.
    char *own = vzs_profile_json_text(p, 2);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own) + "\n", json);
    std::free(own);
}

} // namespace
