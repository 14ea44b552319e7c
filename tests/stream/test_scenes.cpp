// SPDX-License-Identifier: BSD-2-Clause
// The profile over time: its sums travel as text and add up, and the stream
// divides its run into scenes at cuts and where the noise changes.
#include <algorithm>
#include <cmath>
#include <cstdint>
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
#include "vzstream.hpp"

namespace {

using vz::synth::Motion;

// One shot of a clip: frames of a scene, from its frame `from` on.
struct Shot {
    vz::synth::SceneConfig config;
    int frames;
};

vz::synth::SceneConfig photo(double sigma, uint32_t picture, uint32_t seed) {
    vz::synth::SceneConfig c;
    c.width = 320;
    c.height = 240;
    c.content = vz::synth::Content::photo;
    c.picture = picture;
    c.sigma = sigma;
    c.seed = seed;
    return c;
}

using StreamPtr = std::unique_ptr<vzs_stream_t, void (*)(vzs_stream_t *)>;

// The shots one after the other (of one size) through a stream with the
// profile on, at 25 frames a second from time 10 s; frames are numbered
// through the clip, each shot's scene from its own frame 0.
StreamPtr feed(const std::vector<Shot> &shots, bool align = false) {
    srandom(1);
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[VZS_PROFILE] = 1;
    s.value[VZS_ALIGN] = align;
    char msg[VZS_MESSAGE_MAX] = "";
    StreamPtr stream(vzs_stream_create(&s, nullptr, nullptr, msg), vzs_stream_delete);
    EXPECT_TRUE(stream) << msg;
    int64_t index = 0;
    vz::test::SceneFrames frames;
    for (const Shot &shot : shots) {
        vz::synth::Scene scene(shot.config);
        frames.use(scene);
        for (int i = 0; i < shot.frames; i++, index++) {
            vzs_record_t r;
            const vzs_frame_t &f = frames.frame(index, i, true, 10.0 + static_cast<double>(index) / 25.0);
            EXPECT_EQ(vzs_stream_feed(stream.get(), &f, &r), 0);
        }
    }
    return stream;
}

std::vector<vzs_scene_t> scenes_of(const vzs_stream_t *stream) {
    std::vector<vzs_scene_t> scenes(static_cast<size_t>(vzs_stream_scenes(stream)));
    for (size_t k = 0; k < scenes.size(); k++)
        EXPECT_TRUE(vzs_stream_scene(stream, static_cast<int>(k), &scenes[k]));
    return scenes;
}

// The blocks-weighted mean sigma of a profile's bands.
double mean_sigma(const vzs_profile_t &p) {
    double v = 0.0, n = 0.0;
    for (int b = 0; b < p.n_bands; b++) {
        if (!p.bands[b].has_sigma) continue;
        v += static_cast<double>(p.bands[b].samples) * p.bands[b].sigma * p.bands[b].sigma;
        n += static_cast<double>(p.bands[b].samples);
    }
    return n > 0.0 ? std::sqrt(v / n) : 0.0;
}

// The truth of a shot's noise: its sigma with the rounding to whole levels.
double truth(double sigma) {
    return std::sqrt(sigma * sigma + 1.0 / 12.0);
}

std::string sums(const vzs_stream_t *stream) {
    const std::string text = vz::profile_sums(stream, 0);
    EXPECT_FALSE(text.empty());
    return text;
}

using SumsPtr = std::unique_ptr<vzs_profile_sums_t, void (*)(vzs_profile_sums_t *)>;

SumsPtr parse(const std::string &text, char *msg = nullptr) {
    return SumsPtr(vzs_profile_sums_parse(text.c_str(), msg), vzs_profile_sums_delete);
}

// The sums give back the stream's profile to the bit, and sums added give
// the profile of both runs: as many samples, the same noise.
TEST(ProfileSums, GiveTheProfileAndAddUp) {
    StreamPtr a = feed({{panels(2.0, Motion::none, 3), 20}});
    StreamPtr b = feed({{panels(4.0, Motion::none, 4), 20}});
    vzs_profile_t pa, pb;
    ASSERT_TRUE(vzs_stream_profile(a.get(), 0, &pa));
    ASSERT_TRUE(vzs_stream_profile(b.get(), 0, &pb));

    char msg[VZS_MESSAGE_MAX] = "";
    SumsPtr sa = parse(sums(a.get()), msg);
    ASSERT_TRUE(sa) << msg;
    vzs_profile_t back;
    vzs_profile_sums_result(sa.get(), pa.has_sigma, pa.sigma, &back);
    EXPECT_EQ(vz::profile_json(&back, 1), vz::profile_json(&pa, 1));

    SumsPtr sb = parse(sums(b.get()));
    ASSERT_TRUE(sb);
    ASSERT_TRUE(vzs_profile_sums_add(sa.get(), sb.get(), msg)) << msg;
    vzs_profile_t both;
    vzs_profile_sums_result(sa.get(), 0, 0.0, &both);
    EXPECT_EQ(both.frames, pa.frames + pb.frames);
    EXPECT_EQ(both.blocks, pa.blocks + pb.blocks);
    // No sigma given: sigma_pixel is of the fine readings the sums carry.
    EXPECT_EQ(both.sigma_pixel_source, VZS_PIXEL_FINE);
    const double expected =
        std::sqrt((std::pow(mean_sigma(pa), 2) * static_cast<double>(pa.blocks) +
                   std::pow(mean_sigma(pb), 2) * static_cast<double>(pb.blocks)) /
                  static_cast<double>(pa.blocks + pb.blocks));
    EXPECT_NEAR(mean_sigma(both), expected, 0.02 * expected);
}

// Sums of the first version, "vzprofile 1" with nine lag sums a cell (those
// of the lags up to (-1, 1)), still read: their profile has those lags
// and not the others, and they do not add to sums of this version.
TEST(ProfileSums, ThoseOfTheFirstVersionStillRead) {
    StreamPtr a = feed({{panels(3.0, Motion::none, 3), 20}});
    const std::string now = sums(a.get());
    std::vector<std::string> words;
    for (size_t at = 0; at < now.size();) {
        const size_t end = std::min(now.find(' ', at), now.size());
        words.push_back(now.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(words[1], "3");
    constexpr size_t kFields = 11, kLagsNow = 15, kLagsThen = 9;
    // The fine reading after the header fields, which the first version
    // did not carry.
    const size_t kHeader = words[kFields] == "fine" ? kFields + 3 : kFields;
    ASSERT_EQ((words.size() - kHeader) % (3 + kLagsNow), 0u) << now;
    std::string then = "vzprofile 1";
    for (size_t i = 2; i < kFields; i++) then += " " + words[i];
    for (size_t cell = kHeader; cell < words.size(); cell += 3 + kLagsNow)
        for (size_t w = 0; w < 3 + kLagsThen; w++) then += " " + words[cell + w];
    char msg[VZS_MESSAGE_MAX] = "";
    SumsPtr old = parse(then, msg);
    ASSERT_TRUE(old) << msg;
    vzs_profile_t p, q;
    vzs_profile_sums_result(old.get(), 0, 0.0, &p);
    SumsPtr current = parse(now);
    ASSERT_TRUE(current);
    vzs_profile_sums_result(current.get(), 0, 0.0, &q);
    ASSERT_TRUE(p.has_correlation);
    for (int l = 0; l < VZS_PROFILE_LAGS; l++) {
        EXPECT_TRUE(p.lags[l].has_rho) << l;
        EXPECT_NEAR(p.lags[l].rho, q.lags[l].rho, 0.02) << l; // white noise: near 0 both
    }
    EXPECT_TRUE(p.more_lags[0].has_rho);
    EXPECT_EQ(p.more_lags[0].dx, -1);
    for (int l = 1; l < VZS_PROFILE_MORE_LAGS; l++) {
        EXPECT_FALSE(p.more_lags[l].has_rho) << l;
        EXPECT_TRUE(q.more_lags[l].has_rho) << l;
    }
    EXPECT_EQ(p.blocks, q.blocks);
    EXPECT_FALSE(vzs_profile_sums_add(current.get(), old.get(), msg));
    EXPECT_NE(std::string(msg), "");
}

// A cell's nine lag sums, each with a low word of 0 and the high word given.
std::string lags(const std::string &high) {
    std::string t;
    for (int k = 0; k < 9; k++) t += " 0:" + high;
    return t;
}

TEST(ProfileSums, RefuseWhatIsNotTheirs) {
    StreamPtr a = feed({{panels(2.0, Motion::none, 3), 12}});
    const std::string good = sums(a.get());
    // The header's 11 words and the fine reading's 3.
    const size_t fine = good.find(" fine ");
    ASSERT_NE(fine, std::string::npos) << good;
    const std::string header = good.substr(0, fine);
    size_t at = 0;
    for (int w = 0; w < 14; w++) at = good.find(' ', at) + 1;
    // The first cell: the 12 words after them.
    size_t end = at;
    for (int w = 0; w < 12 && end != std::string::npos; w++) end = good.find(' ', end + 1);
    const std::string first_cell = good.substr(at - 1, end - (at - 1));
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another header", "vzprofile 4" + good.substr(11)},
        {"a fine reading in version 2", "vzprofile 2" + good.substr(11)},
        {"a fine reading of no runs", header + " fine 0 0" + good.substr(at - 1)},
        {"a fine reading without its variance", header + " fine 1" + good.substr(at - 1)},
        {"a fine reading beyond 8-bit noise",
         header + " fine 2 562949953421313" + good.substr(at - 1)},
        {"a fine reading twice", header + good.substr(fine, at - 1 - fine) + good.substr(fine)},
        {"the keyframes word after the fine reading",
         header + good.substr(fine, at - 1 - fine) + " keyframes" + good.substr(at - 1)},
        {"truncated", good.substr(0, good.size() - 3) + ":"},
        {"trailing text", good + " x"},
        {"a cell twice", good + first_cell},
        {"a plane out of range", "vzprofile 1 7" + good.substr(13)},
        {"a negative block count", "vzprofile 1 0 4 4 0 0 0 16 1 1 3 -1 0"},
        {"a tab before a number", good.substr(0, at) + "\t" + good.substr(at)},
        {"a plus sign", good.substr(0, at) + "+" + good.substr(at)},
        {"a minus before an index", good.substr(0, at) + "-" + good.substr(at)},
        {"a space after a colon",
         good.substr(0, good.find(':') + 1) + " " + good.substr(good.find(':') + 1)},
        // One cell of one block: its lag sums lie in [-2^63, 2^63), high
        // words -1 or 0, and its block is the header's.
        {"more blocks than the cells'", "vzprofile 1 0 4 4 0 0 0 16 1 2 3 1 0" + lags("0")},
        {"fewer blocks than the cells'", "vzprofile 1 0 4 4 0 0 0 16 1 0 3 1 0" + lags("0")},
        {"a high word past the cell's blocks", "vzprofile 1 0 4 4 0 0 0 16 1 1 3 1 0" + lags("1")},
        {"a high word below them", "vzprofile 1 0 4 4 0 0 0 16 1 1 3 1 0" + lags("-2")},
    };
    for (const auto &c : cases) {
        char msg[VZS_MESSAGE_MAX] = "";
        EXPECT_FALSE(parse(c.text, msg)) << c.name;
        EXPECT_NE(std::string(msg).find("not a profile's sums"), std::string::npos) << c.name;
    }
    for (const char *high : {"0", "-1"})
        EXPECT_TRUE(parse("vzprofile 1 0 4 4 0 0 0 16 1 1 3 1 0" + lags(high))) << high;
    // Two runs of sigma 256 at most; the stream's own text.
    EXPECT_TRUE(parse(header + " fine 2 562949953421312" + good.substr(at - 1)));
    EXPECT_TRUE(parse(good));

    // Counts whose sum would overflow do not add, and nothing is added.
    const std::string many = "vzprofile 1 0 4 4 0 0 0 16 9223372036854775807 1 3 1 0" + lags("0");
    SumsPtr big = parse(many), again = parse(many);
    ASSERT_TRUE(big && again);
    char add_msg[VZS_MESSAGE_MAX] = "";
    EXPECT_FALSE(vzs_profile_sums_add(big.get(), again.get(), add_msg));
    EXPECT_NE(std::string(add_msg).find("too large to add"), std::string::npos) << add_msg;
    vzs_profile_t kept;
    vzs_profile_sums_result(big.get(), 0, 0.0, &kept);
    EXPECT_EQ(kept.frames, INT64_MAX);
    EXPECT_EQ(kept.blocks, 1);

    // Sums of other bands do not add.
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[VZS_PROFILE] = 1;
    s.value[VZS_PROFILE_BANDS] = 8;
    StreamPtr other(vzs_stream_create(&s, nullptr, nullptr, nullptr), vzs_stream_delete);
    vz::synth::Scene scene(panels(2.0, Motion::none, 3));
    vz::test::SceneFrames frames(scene);
    for (int i = 0; i < 4; i++) {
        vzs_record_t r;
        vzs_stream_feed(other.get(), &frames.frame(i), &r);
    }
    SumsPtr x = parse(good), y = parse(sums(other.get()));
    ASSERT_TRUE(x && y);
    char msg[VZS_MESSAGE_MAX] = "";
    EXPECT_FALSE(vzs_profile_sums_add(x.get(), y.get(), msg));
    EXPECT_NE(std::string(msg).find("other blocks or bands"), std::string::npos) << msg;
}

// A cut between two shots of other pictures and noise ends a scene there;
// a change of the noise within one shot ends one within a piece of it; a
// steady shot, still, moving or aligned, stays one scene.
TEST(Scenes, EndAtCutsAndWhereTheNoiseChanges) {
    struct Case {
        const char *name;
        std::vector<Shot> shots;
        bool align;
        std::vector<vzs_scene_start_t> starts;
        bool sigma_known = true; // else the object's motion reads as noise
    } cases[] = {
        {"cut",
         {{photo(2.0, 1, 1), 40}, {photo(5.0, 2, 2), 40}},
         false,
         {VZS_SCENE_FIRST, VZS_SCENE_CUT}},
        {"cut, same noise",
         {{photo(3.0, 1, 1), 40}, {photo(3.0, 3, 2), 40}},
         false,
         {VZS_SCENE_FIRST, VZS_SCENE_CUT}},
        {"noise change",
         {{panels(2.0, Motion::none, 1), 50}, {panels(4.0, Motion::none, 2), 50}},
         false,
         {VZS_SCENE_FIRST, VZS_SCENE_CHANGE}},
        {"steady", {{panels(3.0, Motion::none, 1), 100}}, false, {VZS_SCENE_FIRST}},
        {"moving object", {{panels(3.0, Motion::object, 1), 100}}, false, {VZS_SCENE_FIRST}, false},
        {"aligned pan", {{panels(3.0, Motion::pan, 1), 100}}, true, {VZS_SCENE_FIRST}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamPtr stream = feed(c.shots, c.align);
        const std::vector<vzs_scene_t> scenes = scenes_of(stream.get());
        ASSERT_EQ(scenes.size(), c.starts.size());
        int64_t shot_start = 0;
        for (size_t k = 0; k < scenes.size(); k++) {
            const vzs_scene_t &s = scenes[k];
            EXPECT_EQ(s.start, c.starts[k]) << k;
            ASSERT_EQ(s.n_planes, 1);
            EXPECT_TRUE(s.has_time);
            EXPECT_DOUBLE_EQ(s.first_time, 10.0 + static_cast<double>(s.first_frame) / 25.0);
            EXPECT_LE(s.first_frame, s.last_frame);
            // A cut's pair stays with the scene before it; a change of the
            // noise starts halfway through the piece that saw it, which
            // enters neither scene.
            if (k > 0 && s.start == VZS_SCENE_CUT) {
                EXPECT_EQ(s.first_frame, scenes[k - 1].last_frame + 1);
            }
            if (k > 0 && s.start == VZS_SCENE_CHANGE) {
                EXPECT_GE(s.first_frame, scenes[k - 1].last_frame);
                EXPECT_LE(s.first_frame, scenes[k - 1].last_frame + 12);
            }
            const Shot &shot = c.shots[std::min(k, c.shots.size() - 1)];
            if (c.starts[k] == VZS_SCENE_CUT) {
                EXPECT_EQ(s.first_frame, shot_start);
            }
            if (c.starts[k] == VZS_SCENE_CHANGE) {
                // Within the piece of 12 pairs that saw the change.
                EXPECT_GE(s.first_frame, shot_start - 12);
                EXPECT_LE(s.first_frame, shot_start + 12);
            }
            if (c.sigma_known) {
                EXPECT_NEAR(mean_sigma(s.planes[0]), truth(shot.config.sigma),
                            0.05 * truth(shot.config.sigma));
            }
            EXPECT_TRUE(s.planes[0].has_sigma);
            shot_start += shot.frames;
        }
        // The open scene ends with the last frame; one scene is the run.
        EXPECT_EQ(scenes.back().last_frame, shot_start - 1);
        if (scenes.size() == 1) {
            vzs_profile_t run;
            ASSERT_TRUE(vzs_stream_profile(stream.get(), 0, &run));
            EXPECT_EQ(vz::profile_json(scenes[0].planes, 1), vz::profile_json(&run, 1));
        }
    }
}

// A steady shot of a moving camera (pans, shake, zoom, rotation), followed
// by alignment, is one scene however the picture moves.
TEST(Scenes, OneForEveryCameraMotion) {
    int n = 0;
    const vz::synth::CameraScene *cameras = vz::synth::camera_scenes(&n);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(cameras[i].name);
        vz::synth::SceneConfig c = photo(3.0, 2, 5);
        c.width = 192;
        c.height = 144;
        c.camera = cameras[i].camera;
        StreamPtr stream = feed({{c, 48}}, true);
        const std::vector<vzs_scene_t> scenes = scenes_of(stream.get());
        ASSERT_EQ(scenes.size(), 1u);
        EXPECT_EQ(scenes[0].start, VZS_SCENE_FIRST);
    }
}

// The scenes as the segments of a film-grain table: times from the first
// frame, each to the next one's start, the last open.
TEST(Scenes, Json) {
    StreamPtr stream = feed({{photo(2.0, 1, 1), 30}, {photo(5.0, 2, 2), 30}});
    const std::vector<vzs_scene_t> scenes = scenes_of(stream.get());
    ASSERT_EQ(scenes.size(), 2u);
    const int n = vzs_scenes_json(scenes.data(), 2, 10.0, 0.0, nullptr, 0);
    ASSERT_GT(n, 0);
    std::string json(static_cast<size_t>(n) + 1, '\0');
    vzs_scenes_json(scenes.data(), 2, 10.0, 0.0, json.data(), json.size());
    json.pop_back();
    // The first settled pair (count 8) is of frames 7 and 8.
    EXPECT_EQ(json.rfind("{\"segments\":[{\"start\":0.000000,\"end\":1.200000,\"first_frame\":7,"
                         "\"last_frame\":29,\"began\":\"first\",\"y\":{\"bands\":",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("{\"start\":1.200000,\"end\":null,\"first_frame\":30,\"last_frame\":59,"
                        "\"began\":\"cut\",\"y\":{\"bands\":"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.substr(json.size() - 4), "}]}\n");

    // Without times, from the frame rate; without either, none.
    std::vector<vzs_scene_t> untimed = scenes;
    for (vzs_scene_t &s : untimed) s.has_time = 0;
    std::string text(4096 * 8, '\0');
    ASSERT_GT(vzs_scenes_json(untimed.data(), 2, 0.0, 25.0, text.data(), text.size()), 0);
    EXPECT_NE(text.find("{\"start\":1.200000,\"end\":null"), std::string::npos);
    EXPECT_EQ(vzs_scenes_json(untimed.data(), 2, 0.0, 0.0, text.data(), text.size()), -1);
}

// With a rate, the JSON carries it as the fraction it is the double of, so
// that a table reckons the frames' times in integers; a rate beyond what a
// fraction of terms below 2^31 reaches gives none.
TEST(Scenes, JsonCarriesTheFrameRateAsAFraction) {
    StreamPtr stream = feed({{photo(2.0, 1, 1), 30}, {photo(5.0, 2, 2), 30}});
    const std::vector<vzs_scene_t> scenes = scenes_of(stream.get());
    ASSERT_EQ(scenes.size(), 2u);
    const long long rates[][2] = {{24000, 1001}, {30000, 1001}, {60000, 1001},    {25, 1},
                                  {50, 1},       {2997, 100},   {1000000, 33367}, {1, 1}};
    std::string text(4096 * 8, '\0');
    for (const auto &r : rates) {
        const double rate = static_cast<double>(r[0]) / static_cast<double>(r[1]);
        ASSERT_GT(vzs_scenes_json(scenes.data(), 2, 0.0, rate, text.data(), text.size()), 0);
        const std::string json(text.c_str());
        const std::string expected = "}}],\"frame_rate\":{\"num\":" + std::to_string(r[0]) +
                                     ",\"den\":" + std::to_string(r[1]) + "}}\n";
        EXPECT_EQ(json.substr(json.size() - expected.size()), expected) << r[0] << "/" << r[1];
    }
    ASSERT_GT(vzs_scenes_json(scenes.data(), 2, 0.0, 3e9, text.data(), text.size()), 0);
    EXPECT_EQ(std::string(text.c_str()).find("frame_rate"), std::string::npos);
}

} // namespace
