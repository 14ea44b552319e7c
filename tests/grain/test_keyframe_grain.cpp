// SPDX-License-Identifier: BSD-2-Clause
// The film-grain table of an inter-coded file re-creates the grain its
// pictures hold: the noisy clip coded by x264 at CRF 18 in groups of 15,
// measured by the program (--profile, --grain-table), whose table given to
// aomenc with the clean clip makes dav1d synthesise grain whose sigma per
// brightness band is within 10% of the noise the x264 file's keyframes hold
// (each keyframe less the clean picture, measured here on its own). The
// profile of the consecutive frames' residue (the same pictures read
// without coding facts, from a Y4M file) reads more than 10% less in every
// band.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grain_clip.h"
#include "grain_e2e.h"

namespace vz::grain::test {
namespace {

constexpr int kWidth = 320, kHeight = 192;
constexpr int kGroup = 15;                // pictures per group: a keyframe each
constexpr int kFrames = 4 * kGroup + 1;   // keyframes 0, 15, 30, 45, 60: four pairs
constexpr int kRoundTripFrames = 10;      // of the clean clip, through aomenc and dav1d
constexpr int64_t kEnoughSamples = 20000; // pixels of a band in both clips
constexpr double kSigmaTolerance = 0.10;  // relative

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

bool run(const std::string &command) {
    return std::system(command.c_str()) == 0;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The frames of clip at multiples of kGroup.
Clip keyframes_of(const Clip &clip) {
    Clip k = clip;
    k.frames.clear();
    for (size_t i = 0; i < clip.frames.size(); i += kGroup) k.frames.push_back(clip.frames[i]);
    return k;
}

// The luma bands' sigma of a profile JSON, by the band's lower end.
std::map<int, double> luma_bands(const std::string &json) {
    std::map<int, double> out;
    const std::string y = json.substr(0, json.find("\"correlation\""));
    const std::string lo = "{\"lo\":", sigma = "\"sigma\":";
    for (size_t at = y.find(lo); at != std::string::npos; at = y.find(lo, at + 1)) {
        const size_t s = y.find(sigma, at);
        if (s == std::string::npos) break;
        const char *value = y.c_str() + s + sigma.size();
        if (std::strncmp(value, "null", 4) == 0) continue;
        out[std::atoi(y.c_str() + at + lo.size())] = std::strtod(value, nullptr);
    }
    return out;
}

TEST(KeyframeGrain, TableOfAnInterCodedFileRecreatesItsKeyframesNoise) {
    const std::string dir = std::string(VZ_WORK_DIR) + "/keyframe_grain";
    std::filesystem::create_directories(dir);
    const Clip clean = clean_clip(kWidth, kHeight, kFrames);
    const GrainKind grain{"keyframes", {{4.0, 0.0, {}}, {}, {}}};
    const std::string noisy = dir + "/noisy.y4m", coded = dir + "/x264.mkv",
                      decoded = dir + "/decoded.y4m", json = dir + "/profile.json",
                      table = dir + "/grain.tbl", said = dir + "/stderr.txt";
    write_y4m(noisy, add_grain(clean, grain));
    const std::string ffmpeg = std::string(VZ_FFMPEG) + " -nostdin -loglevel error -y -i ";
    ASSERT_TRUE(run(ffmpeg + quoted(noisy) + " -c:v libx264 -crf 18 -g " + std::to_string(kGroup) +
                    " -keyint_min " + std::to_string(kGroup) +
                    " -sc_threshold 0 -pix_fmt yuv420p " + quoted(coded)));
    ASSERT_TRUE(
        run(ffmpeg + quoted(coded) + " -pix_fmt yuv420p -f yuv4mpegpipe " + quoted(decoded)));
    Clip x264;
    ASSERT_TRUE(read_y4m(decoded, &x264));
    ASSERT_EQ(x264.frames.size(), clean.frames.size());

    ASSERT_TRUE(run(std::string(VZ_CLI) + " estimate --align --profile " + quoted(json) +
                    " --grain-table " + quoted(table) + " " + quoted(coded) + " -o /dev/null 2>" +
                    quoted(said)))
        << slurp(said);
    const std::string profile = slurp(json);
    EXPECT_NE(profile.find("\"source\":\"keyframes\""), std::string::npos) << profile;
    EXPECT_NE(slurp(said).find("keyframe pairs"), std::string::npos) << slurp(said);

    // The same pictures without coding facts: the estimator's pairs.
    const std::string residue = dir + "/residue.json";
    ASSERT_TRUE(run(std::string(VZ_CLI) + " estimate --align --profile " + quoted(residue) + " " +
                    quoted(decoded) + " -o /dev/null 2>/dev/null"));
    const std::map<int, double> frames = luma_bands(slurp(residue));
    EXPECT_EQ(slurp(residue).find("\"source\""), std::string::npos);

    Clip short_clean = clean;
    short_clean.frames.resize(kRoundTripFrames);
    const Decoded d = round_trip(short_clean, dir, "--film-grain-table=" + table);
    ASSERT_TRUE(d.error.empty()) << d.error;

    // The noise the keyframes hold: each keyframe less its clean picture,
    // binned by the clean picture's value, as the decoder's scaling
    // function bins the grain it adds by the grain-free picture's.
    const Clip key_clean = keyframes_of(clean);
    const GrainStats held = grain_stats(keyframes_of(x264), key_clean, key_clean, 0);
    const GrainStats made = grain_stats(d.with_grain, d.without_grain, d.without_grain, 0);
    int compared = 0;
    for (int b = 0; b < kBands; b++) {
        const BandStats &k = held.bands[b], &m = made.bands[b];
        if (k.samples < kEnoughSamples || m.samples < kEnoughSamples) continue;
        compared++;
        std::printf("band %3d..%3d: keyframes %.3f synthesised %.3f (%+.1f%%)\n", k.lo, k.hi - 1,
                    k.sigma, m.sigma, 100.0 * (m.sigma / k.sigma - 1.0));
        EXPECT_NEAR(m.sigma / k.sigma, 1.0, kSigmaTolerance) << "band " << k.lo << ".." << k.hi - 1;
        const auto t = frames.find(k.lo);
        if (t == frames.end()) continue;
        std::printf("              frame pairs' profile %.3f (%+.1f%%)\n", t->second,
                    100.0 * (t->second / k.sigma - 1.0));
        EXPECT_LT(t->second, (1.0 - kSigmaTolerance) * k.sigma) << "band " << k.lo;
    }
    EXPECT_GE(compared, 3) << "too few bands to compare";
}

} // namespace
} // namespace vz::grain::test
