// SPDX-License-Identifier: BSD-2-Clause
// The proof: a table made from the measured noise profile, given to aomenc with the
// clean clip, makes dav1d synthesise grain like the source's: sigma per
// brightness band within 5%, rho(1,0) and rho(0,1) within 0.05, and no
// grain in a plane whose source was clean. The kinds: white luma;
// correlated luma; brightness-dependent luma; luma and Cb white with Cr
// clean; correlated luma and Cb with brightness-dependent Cr.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "grain_clip.h"
#include "grain_e2e.h"
#include "vzgrain.h"
#include "vzimage.hpp"
#include "vzstream.hpp"

namespace vz::grain::test {
namespace {

constexpr int kWidth = 640, kHeight = 360, kFrames = 10;
// Bands compared: those with this many pixels in both clips.
constexpr int64_t kEnoughSamples = 20000;
constexpr double kSigmaTolerance = 0.05; // relative
constexpr double kRhoTolerance = 0.05;

const std::vector<double> kBlur = {1.0, 2.0, 1.0};

const GrainKind kCases[] = {
    {"white", {{3.0, 0.0, {}}, {}, {}}},
    {"correlated", {{4.0, 0.0, kBlur}, {}, {}}},
    {"brightness", {{1.0, 0.06, {}}, {}, {}}},
    {"chroma", {{2.0, 0.0, {}}, {2.5, 0.0, {}}, {}}},
    {"shaped_chroma", {{2.0, 0.0, kBlur}, {3.0, 0.0, kBlur}, {2.0, 0.02, {}}}},
};

// The table made from the noise profile that the stream layer measures on
// the noisy clip, as `vuzudovu grain` makes it: every frame pair settled
// (count 1), so that ten frames give nine pairs. With scenes, an entry per
// scene the stream found (frames timed at the clip's rate), and *json gets
// the scenes the table was made of.
std::string measured_table(const Clip &noisy, bool scenes = false, std::string *json = nullptr) {
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[VZS_COUNT] = 1;
    s.value[VZS_PROFILE] = 1;
    char msg[VZS_MESSAGE_MAX];
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, msg);
    EXPECT_NE(stream, nullptr) << msg;
    for (size_t i = 0; stream && i < noisy.frames.size(); i++) {
        vzs_frame_t f{};
        f.index = static_cast<int64_t>(i);
        f.has_time = 1;
        f.time = static_cast<double>(i) / noisy.fps;
        f.format = "yuv420p";
        f.n_planes = VZG_PLANES;
        vz::ImagePtr images[VZG_PLANES];
        for (int p = 0; p < VZG_PLANES; p++) {
            const vz::PlaneView view{noisy.frames[i].plane[p].data(), noisy.plane_width(p),
                                     noisy.plane_width(p), noisy.plane_height(p)};
            images[p] = vz::wrap_plane(view, nullptr, nullptr);
            f.plane[p] = p;
            f.image[p] = images[p].get();
        }
        vzs_record_t r;
        EXPECT_EQ(vzs_stream_feed(stream, &f, &r), 0);
    }
    std::string text;
    if (stream && scenes) {
        text = vz::scenes_json(vz::stream_scenes(stream), 0.0, noisy.fps);
        EXPECT_FALSE(text.empty());
    } else if (stream) {
        text = vz::profile_json(vz::stream_profiles(stream));
    }
    vzs_stream_delete(stream);
    if (json) *json = text;
    char *table = nullptr;
    char message[256] = "";
    EXPECT_EQ(
        vzg_table_from_json(text.data(), text.size(), nullptr, &table, message, sizeof message),
        VZG_OK)
        << message << "\n"
        << text;
    const std::string out = table ? table : "";
    vzg_free(table);
    return out;
}

const Clip &clean() {
    static const Clip c = clean_clip(kWidth, kHeight, kFrames);
    return c;
}

class GrainRoundTrip : public ::testing::TestWithParam<GrainKind> {};

} // namespace

// GoogleTest names a failing case by its grain.
void PrintTo(const GrainKind &grain, std::ostream *os) {
    *os << grain.name;
}

namespace {

TEST_P(GrainRoundTrip, SynthesisedGrainMatchesTheSource) {
    const GrainKind &grain = GetParam();
    const Clip noisy = add_grain(clean(), grain);
    const std::string text = measured_table(noisy);
    ASSERT_FALSE(text.empty());
    vzg_check_t check;
    ASSERT_EQ(vzg_table_check(text.data(), text.size(), &check), VZG_OK) << check.message;

    const std::string dir = std::string(VZ_WORK_DIR) + "/grain_e2e_" + grain.name;
    const std::string path = dir + "/" + grain.name + ".tbl";
    std::filesystem::create_directories(dir);
    std::ofstream(path) << text;
    const Decoded d = round_trip(clean(), dir, "--film-grain-table=" + path);
    ASSERT_TRUE(d.error.empty()) << d.error;
    ASSERT_EQ(d.with_grain.frames.size(), clean().frames.size());

    for (int p = 0; p < VZG_PLANES; p++) {
        const GrainStats src = grain_stats(noisy, clean(), clean(), p);
        const GrainStats syn = grain_stats(d.with_grain, d.without_grain, d.without_grain, p);
        const bool has_grain = grain.plane[p].sigma > 0 || grain.plane[p].signal_gain > 0;
        if (!has_grain) {
            EXPECT_EQ(syn.sigma, 0.0) << "plane " << p << " was clean in the source";
            continue;
        }
        int compared = 0;
        for (int b = 0; b < kBands; b++) {
            const BandStats &s = src.bands[b], &y = syn.bands[b];
            if (s.samples < kEnoughSamples || y.samples < kEnoughSamples) continue;
            compared++;
            std::printf("%-10s plane %d band %3d..%3d: source %.3f synthesised %.3f (%+.1f%%)\n",
                        grain.name, p, s.lo, s.hi - 1, s.sigma, y.sigma,
                        100.0 * (y.sigma / s.sigma - 1.0));
            EXPECT_NEAR(y.sigma / s.sigma, 1.0, kSigmaTolerance)
                << "plane " << p << " band " << s.lo << ".." << s.hi - 1;
        }
        EXPECT_GE(compared, 3) << "plane " << p << ": too few bands to compare";
        std::printf("%-10s plane %d rho(1,0) %.3f / %.3f, rho(0,1) %.3f / %.3f\n", grain.name, p,
                    src.rho10, syn.rho10, src.rho01, syn.rho01);
        EXPECT_NEAR(syn.rho10, src.rho10, kRhoTolerance) << "plane " << p;
        EXPECT_NEAR(syn.rho01, src.rho01, kRhoTolerance) << "plane " << p;
    }
}

// One entry per segment, each applied over its own time: the first half of
// the clip gets one grain, the second another, the boundary between two
// frames so that no rounding of times decides it.
// A clip whose grain changes halfway (the same picture, another grain):
// the stream finds the change, the table has an entry for each scene, and
// each applies over its own time. The piece of pairs that saw the change
// enters neither scene, so frames near the boundary are not compared.
TEST(GrainSegments, EachEntryAppliesOverItsOwnTime) {
    const GrainKind first = {"first", {{2.0, 0.0, {}}, {}, {}}};
    const GrainKind second = {"second", {{4.0, 0.0, kBlur}, {}, {}}};
    constexpr int kSceneFrames = 60, split = kSceneFrames / 2, kNear = 6;
    const Clip base = clean_clip(kWidth, kHeight, kSceneFrames);
    Clip noisy = add_grain(base, first);
    const Clip later = add_grain(base, second);
    for (int f = split; f < kSceneFrames; f++) noisy.frames[f] = later.frames[f];
    std::string json;
    const std::string table = measured_table(noisy, true, &json);
    vzg_check_t check;
    ASSERT_EQ(vzg_table_check(table.data(), table.size(), &check), VZG_OK) << check.message;
    ASSERT_EQ(check.entries, 2) << json;
    // The second scene starts within a few frames of the change.
    const size_t at = json.find("\"began\":\"change\"");
    ASSERT_NE(at, std::string::npos) << json;
    const size_t start = json.rfind("{\"start\":", at);
    const double boundary = std::atof(json.c_str() + start + 9);
    EXPECT_NEAR(boundary * base.fps, split, kNear) << json;
    // A folder of its own, made afresh: the round trip keeps a clean clip it
    // finds there.
    const std::string dir = std::string(VZ_WORK_DIR) + "/grain_e2e_scenes";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/segments.tbl") << table;
    const Decoded d = round_trip(base, dir, "--film-grain-table=" + dir + "/segments.tbl");
    ASSERT_TRUE(d.error.empty()) << d.error;
    ASSERT_EQ(d.with_grain.frames.size(), base.frames.size());

    // Each frame has the grain of its own entry (the other's sigma is twice
    // or half of it), and each segment's frames together have its sigma and
    // correlation. A single frame's grain is made of one 64 x 64 template
    // and varies by a few percent; a segment's frames average that out.
    auto expected = [](const GrainKind &g) {
        const double s = g.plane[0].sigma;
        return std::sqrt(s * s + 1.0 / 12.0);
    };
    auto frames = [](const Clip &c, int from, int to) {
        Clip part = c;
        part.frames.assign(c.frames.begin() + from, c.frames.begin() + to);
        return part;
    };
    for (int f = 0; f < kSceneFrames; f++) {
        if (std::abs(f - split) <= kNear) continue;
        const Clip with = frames(d.with_grain, f, f + 1),
                   without = frames(d.without_grain, f, f + 1);
        const double sigma = grain_stats(with, without, without, 0).sigma;
        const double own = expected(f < split ? first : second);
        const double other = expected(f < split ? second : first);
        EXPECT_LT(std::fabs(sigma - own), std::fabs(sigma - other)) << "frame " << f;
    }
    for (int half = 0; half < 2; half++) {
        const int from = half ? split + kNear : 0, to = half ? kSceneFrames : split - kNear;
        const GrainKind &g = half ? second : first;
        const Clip with = frames(d.with_grain, from, to),
                   without = frames(d.without_grain, from, to);
        const GrainStats s = grain_stats(with, without, without, 0);
        std::printf("segment %s (frames %d..%d): sigma %.3f for %.3f, rho(1,0) %.3f\n", g.name,
                    from, to - 1, s.sigma, expected(g), s.rho10);
        EXPECT_NEAR(s.sigma / expected(g), 1.0, kSigmaTolerance) << g.name;
        const double grain = g.plane[0].sigma * g.plane[0].sigma;
        EXPECT_NEAR(s.rho10, kernel_rho(g.plane[0].kernel, 1) * grain / (grain + 1.0 / 12.0),
                    kRhoTolerance)
            << g.name;
    }
}

// Grain whose correlation leans one way: white noise through kernels that
// are not separable, whose (1, 1) and (-1, 1) correlations differ (0.6 and
// 0.2; 0.52 and 0.13). The synthesised grain keeps every lag the profile
// measures within 0.05 of the source's.
TEST(GrainDiagonal, LopsidedGrainKeepsEveryLag) {
    const std::pair<const char *, std::vector<std::vector<double>>> kernels[] = {
        {"diagonal", {{1, 1, 0}, {1, 2, 1}, {0, 1, 1}}},
        {"leaning", {{0.8, 0.6, 0.2}, {0, 1, 0}, {0.2, 0.6, 0.8}}},
    };
    const int lags[][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
    for (const auto &kernel : kernels) {
        SCOPED_TRACE(kernel.first);
        GrainKind lopsided = {kernel.first, {{4.0, 0.0, {}}, {}, {}}};
        lopsided.plane[0].taps = kernel.second;
        const Clip noisy = add_grain(clean(), lopsided);
        const std::string text = measured_table(noisy);
        ASSERT_FALSE(text.empty());
        const std::string dir = std::string(VZ_WORK_DIR) + "/grain_e2e_" + kernel.first;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/lopsided.tbl") << text;
        const Decoded d = round_trip(clean(), dir, "--film-grain-table=" + dir + "/lopsided.tbl");
        ASSERT_TRUE(d.error.empty()) << d.error;
        for (const auto &l : lags) {
            const double src = grain_lag(noisy, clean(), 0, l[0], l[1]);
            const double syn = grain_lag(d.with_grain, d.without_grain, 0, l[0], l[1]);
            std::printf("%-8s rho(%2d,%d): kernel %.3f, source %.3f, synthesised %.3f\n",
                        kernel.first, l[0], l[1], grain_rho(lopsided.plane[0], l[0], l[1]), src,
                        syn);
            EXPECT_NEAR(syn, src, kRhoTolerance) << "rho(" << l[0] << "," << l[1] << ")\n" << text;
        }
    }
}

// Each frame in its own entry at the common rates: a flat clip, a scene per
// frame with grain on every other one, the table made of the scenes' JSON
// as the stream writes it (times in seconds to 6 decimals, the rate as a
// fraction). aomenc gives frame k the time floor(k den 10^7 / num) and
// takes the entry whose [start, end) holds it; an entry starting a few
// ticks late gives its first frame the grain of the entry before.
TEST(GrainTimes, EveryFrameGetsItsOwnEntrysGrainAtTheCommonRates) {
    constexpr int kSide = 64, kTimedFrames = 16;
    constexpr double kGrain = 6.0;
    const int rates[][2] = {{24000, 1001}, {30000, 1001}, {60000, 1001}, {25, 1}, {50, 1}};
    Clip flat;
    flat.width = flat.height = kSide;
    Frame grey;
    for (int p = 0; p < VZG_PLANES; p++)
        grey.plane[p].assign(static_cast<size_t>(flat.plane_width(p)) * flat.plane_height(p), 128);
    flat.frames.assign(kTimedFrames, grey);
    for (const auto &rate : rates) {
        const std::string name = std::to_string(rate[0]) + "_" + std::to_string(rate[1]);
        SCOPED_TRACE(name);
        Clip clip = flat;
        clip.fps = rate[0];
        clip.fps_den = rate[1];
        const double fps = static_cast<double>(rate[0]) / rate[1];
        std::vector<vzs_scene_t> scenes(kTimedFrames);
        for (int k = 0; k < kTimedFrames; k++) {
            vzs_scene_t &s = scenes[static_cast<size_t>(k)];
            s.start = k ? VZS_SCENE_CHANGE : VZS_SCENE_FIRST;
            s.first_frame = s.last_frame = k;
            s.has_time = 1;
            s.first_time = s.last_time = k / fps;
            s.n_planes = 1;
            vzs_profile_t &p = s.planes[0];
            p.n_bands = 1;
            p.bands[0] = {0.0, 256.0, 1000, 1, k % 2 ? kGrain : 0.0, 128.0};
            p.has_sigma_pixel = 1;
            p.sigma_pixel = k % 2 ? kGrain : 0.0;
        }
        const std::string json = vz::scenes_json(scenes, 0.0, fps);
        ASSERT_FALSE(json.empty());
        char *table = nullptr;
        char message[256] = "";
        ASSERT_EQ(
            vzg_table_from_json(json.data(), json.size(), nullptr, &table, message, sizeof message),
            VZG_OK)
            << message;
        const std::string dir = std::string(VZ_WORK_DIR) + "/grain_e2e_times_" + name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/times.tbl") << table;
        std::string starts; // the entries' times, for a failure's message
        for (const char *e = std::strstr(table, "\nE "); e; e = std::strstr(e + 1, "\nE "))
            starts += std::string(e + 1, std::strcspn(e + 1, "\n")) + "\n";
        vzg_free(table);
        const Decoded d = round_trip(clip, dir, "--film-grain-table=" + dir + "/times.tbl");
        ASSERT_TRUE(d.error.empty()) << d.error;
        ASSERT_EQ(d.with_grain.frames.size(), clip.frames.size());
        std::string seen, wanted;
        for (int k = 0; k < kTimedFrames; k++) {
            Clip with = d.with_grain, without = d.without_grain;
            with.frames.assign(1, d.with_grain.frames[static_cast<size_t>(k)]);
            without.frames.assign(1, d.without_grain.frames[static_cast<size_t>(k)]);
            const double sigma = grain_stats(with, without, without, 0).sigma;
            seen += sigma > kGrain / 2 ? 'g' : sigma == 0.0 ? '.' : '?';
            wanted += k % 2 ? 'g' : '.';
        }
        EXPECT_EQ(seen, wanted) << "frames with grain (g), without (.), of the entries\n" << starts;
    }
}

INSTANTIATE_TEST_SUITE_P(Grain, GrainRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace vz::grain::test
