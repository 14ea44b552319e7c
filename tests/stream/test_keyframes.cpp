// SPDX-License-Identifier: BSD-2-Clause
// The keyframe reading of the stream layer on streams made to behave as an
// inter codec does at its simplest: each group of pictures shows its
// keyframe's noise again and again, so that only the pairs across keyframes
// see two samples of it. The temporal reading stays the same bit for bit
// with the coding facts given or not.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "synth/scene.h"
#include "vzimage.hpp"
#include "vzstream.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr double kSigma = 4.0;

// How a stream's frames are made and described.
struct Plan {
    const char *name;
    vzs_codec_class_t codec;
    int frames;
    int group;            // a keyframe every `group` frames (from frame 0)
    int leading;          // the frames before each keyframe shown with its noise, decoded after it
    bool cut;             // every group shows another picture
    bool first_is_inter;  // the stream starts inside a group (as after a seek)
    bool damaged = false; // every keyframe but the first decoded from damaged data
    double zoom = 0.0; // the camera zooms by this much a frame, its picture shown at each keyframe
};

// The frames of a plan: frame i shows the picture of its group (the same
// picture for all unless plan.cut) with the noise of the keyframe its
// noise comes from: its own group's, or the next group's for a leading
// frame.
std::vector<std::vector<uint8_t>> render(const Plan &plan) {
    std::vector<std::vector<uint8_t>> frames;
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight;
    for (int i = 0; i < plan.frames; i++) {
        const int offset = plan.first_is_inter ? 1 : 0;
        const int position = (i + offset) % plan.group;
        int group = (i + offset) / plan.group;
        if (plan.leading > 0 && position >= plan.group - plan.leading) group++;
        vz::synth::SceneConfig c;
        c.width = kWidth;
        c.height = kHeight;
        c.sigma = kSigma;
        c.content = vz::synth::Content::photo;
        c.picture = plan.cut ? static_cast<uint32_t>(1 + 7 * (group % 5)) : 1;
        c.seed = static_cast<uint32_t>(100 + group);
        c.camera.zoom = plan.zoom;
        // The frames of a group are the same: rendered once.
        static std::map<std::tuple<uint32_t, uint32_t, double>, std::vector<uint8_t>> rendered;
        std::vector<uint8_t> &f = rendered[{c.picture, c.seed, plan.zoom}];
        if (f.empty()) {
            f.resize(bytes);
            vz::synth::Scene scene(c);
            scene.render(plan.zoom != 0.0 ? group * plan.group : 0, f.data(), kWidth);
        }
        frames.push_back(f);
    }
    return frames;
}

vzs_coding_t coding_of(const Plan &plan, int i) {
    vzs_coding_t c{};
    if (plan.codec == VZS_CODEC_UNKNOWN) return c;
    const int offset = plan.first_is_inter ? 1 : 0;
    const int position = (i + offset) % plan.group;
    const bool leading = plan.leading > 0 && position >= plan.group - plan.leading &&
                         i + plan.group - position < plan.frames;
    c.codec = plan.codec;
    c.has_type = 1;
    c.intra = position == 0;
    c.key = c.intra;
    c.picture_type = c.intra ? 'I' : 'P';
    c.has_decode_order = 1;
    // A leading frame is decoded after the next keyframe.
    c.decode_order = leading ? 2 * (i + plan.group - position) + 1 : 2 * i;
    c.leading = leading;
    c.damaged = plan.damaged && c.intra && i > 0;
    return c;
}

struct Outcome {
    std::vector<vzs_record_t> records;
    vzs_plane_summary_t summary{};
    std::string json;
    // With profiling: the plane's profile, its JSON and its sums.
    vzs_profile_t profile{};
    std::string profile_json, sums;
};

std::string text_of(int (*write)(const vzs_stream_t *, int, char *, size_t),
                    const vzs_stream_t *stream) {
    const int n = write(stream, 0, nullptr, 0);
    if (n < 0) return std::string();
    std::string t(static_cast<size_t>(n) + 1, '\0');
    write(stream, 0, t.data(), t.size());
    t.resize(static_cast<size_t>(n));
    return t;
}

Outcome run(const Plan &plan, bool with_coding, bool profile = false) {
    srandom(1);
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[VZS_ALIGN] = 1;
    s.value[VZS_PROFILE] = profile ? 1 : 0;
    char msg[VZS_MESSAGE_MAX] = "";
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, msg);
    EXPECT_TRUE(stream) << msg;
    vzs_summary_t *summary = vzs_summary_create();
    Outcome out;
    const std::vector<std::vector<uint8_t>> frames = render(plan);
    for (int i = 0; stream && i < plan.frames; i++) {
        vz::ImagePtr image = vz::wrap_plane(
            {frames[static_cast<size_t>(i)].data(), kWidth, kWidth, kHeight}, nullptr, nullptr);
        vzs_frame_t f{};
        f.index = i;
        f.format = "gray";
        f.n_planes = 1;
        f.image[0] = image.get();
        if (with_coding) f.coding = coding_of(plan, i);
        vzs_record_t r;
        EXPECT_EQ(vzs_stream_feed(stream, &f, &r), 0);
        out.records.push_back(r);
        vzs_summary_add(summary, &r);
    }
    vzs_summary_plane(summary, 0, &out.summary);
    vzs_summary_info_t info{};
    info.file = plan.name;
    const int n = vzs_summary_json(summary, &info, &s, nullptr, nullptr, 0);
    out.json.resize(static_cast<size_t>(n) + 1);
    vzs_summary_json(summary, &info, &s, nullptr, out.json.data(), out.json.size());
    out.json.resize(static_cast<size_t>(n));
    vzs_summary_delete(summary);
    if (profile && stream) {
        EXPECT_TRUE(vzs_stream_profile(stream, 0, &out.profile));
        out.profile_json.resize(1 << 16);
        const int m =
            vzs_profile_json(&out.profile, 1, out.profile_json.data(), out.profile_json.size());
        out.profile_json.resize(static_cast<size_t>(m));
        out.sums = text_of(vzs_stream_profile_sums, stream);
    }
    vzs_stream_delete(stream);
    return out;
}

// Each keyframe's pair: which frame it was paired with (-1: none).
std::vector<int64_t> partners(const Outcome &r) {
    std::vector<int64_t> p;
    for (const vzs_record_t &rec : r.records)
        p.push_back(rec.planes[0].has_keyframe ? rec.planes[0].keyframe_partner : -1);
    return p;
}

TEST(Keyframes, PairsAcrossKeyframes) {
    struct Case {
        Plan plan;
        int pairs;             // keyframe pairs expected
        bool reading;          // the summary has a median
        int64_t first_partner; // the partner of the first pair (-1: none)
    };
    const Case cases[] = {
        // Closed groups: each keyframe with the one before.
        {{"closed", VZS_CODEC_INTER, 60, 12, 0, false, false}, 4, true, 0},
        // Open groups: the leading frames carry the next keyframe's noise,
        // the keyframe before is still the partner.
        {{"open", VZS_CODEC_INTER, 60, 12, 3, false, false}, 4, true, 0},
        // Started inside a group with no keyframe before: the first pair is
        // the last frame that leads no group, not a leading one.
        {{"open, from a seek", VZS_CODEC_INTER, 60, 12, 3, false, true}, 5, true, 7},
        // A zoom of 0.4% a frame, 4.9% between keyframes: the pairs are
        // laid on each other across it.
        {{"zoom", VZS_CODEC_INTER, 60, 12, 0, false, false, false, 0.004}, 4, true, 0},
        // Two keyframes: one pair, too few for a reading.
        {{"two keyframes", VZS_CODEC_INTER, 20, 12, 0, false, false}, 1, false, 0},
        // Every keyframe a cut: no pair is a reading.
        {{"cuts", VZS_CODEC_INTER, 60, 12, 0, true, false}, 0, false, -1},
        // Concealed keyframes: no pairs with them.
        {{"damaged", VZS_CODEC_INTER, 60, 12, 0, false, false, true}, 0, false, -1},
        // Lossless, or nothing said of the coding: no pairs.
        {{"lossless", VZS_CODEC_LOSSLESS, 60, 12, 0, false, false}, 0, false, -1},
        {{"unknown", VZS_CODEC_UNKNOWN, 60, 12, 0, false, false}, 0, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan.name);
        const Outcome r = run(c.plan, true);
        EXPECT_EQ(r.summary.keyframe_pairs, c.pairs);
        EXPECT_EQ(r.summary.has_keyframes, c.reading ? 1 : 0);
        const std::vector<int64_t> p = partners(r);
        int64_t first = -1;
        for (int64_t v : p)
            if (v >= 0) {
                first = v;
                break;
            }
        EXPECT_EQ(first, c.first_partner);
        for (const vzs_record_t &rec : r.records) {
            if (!rec.planes[0].has_keyframe) continue;
            // Two independent samples of the noise: the keyframe's sigma.
            EXPECT_NEAR(rec.planes[0].keyframe_sigma, kSigma, 0.06 * kSigma) << rec.frame;
            // Only keyframes carry a pair, never with a leading frame.
            EXPECT_TRUE(rec.coding.intra);
            const vzs_coding_t partner =
                coding_of(c.plan, static_cast<int>(rec.planes[0].keyframe_partner));
            EXPECT_FALSE(partner.leading);
        }
        if (c.reading) {
            EXPECT_NEAR(r.summary.keyframe_median, kSigma, 0.05 * kSigma);
            EXPECT_LE(r.summary.keyframe_p5, r.summary.keyframe_median);
            EXPECT_GE(r.summary.keyframe_p95, r.summary.keyframe_median);
            // The frames inside a group copy the noise: the temporal reading
            // sees little of it.
            EXPECT_LT(r.summary.median, 0.5 * kSigma);
        } else {
            EXPECT_NE(r.json.find("\"keyframes\":{\"pairs\":" + std::to_string(c.pairs) +
                                  ",\"median\":null,\"p5\":null,\"p95\":null}"),
                      std::string::npos)
                << r.json;
        }
    }
}

// The summary's coding: the codec's class, intra for an inter codec whose
// pictures were all intra-coded, null when no frame said.
TEST(Keyframes, CodingOfTheSummary) {
    struct Case {
        Plan plan;
        const char *coding;
    };
    const Case cases[] = {
        {{"inter", VZS_CODEC_INTER, 24, 12, 0, false, false}, "\"coding\":\"inter\""},
        {{"all intra", VZS_CODEC_INTER, 6, 1, 0, false, false}, "\"coding\":\"intra\""},
        {{"lossless", VZS_CODEC_LOSSLESS, 6, 12, 0, false, false}, "\"coding\":\"lossless\""},
        {{"unknown", VZS_CODEC_UNKNOWN, 6, 12, 0, false, false}, "\"coding\":null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan.name);
        const Outcome r = run(c.plan, true);
        EXPECT_NE(r.json.find(c.coding), std::string::npos) << r.json;
    }
}

// The temporal reading is the same, record for record, with the coding
// facts given or not.
TEST(Keyframes, TemporalReadingUnchanged) {
    const Plan plan{"open", VZS_CODEC_INTER, 48, 12, 3, false, false};
    const Outcome with = run(plan, true), without = run(plan, false);
    ASSERT_EQ(with.records.size(), without.records.size());
    int pairs = 0;
    for (size_t i = 0; i < with.records.size(); i++) {
        const vzs_plane_record_t &a = with.records[i].planes[0], &b = without.records[i].planes[0];
        EXPECT_EQ(a.level, b.level) << i;
        EXPECT_EQ(a.samples, b.samples) << i;
        EXPECT_EQ(a.dx, b.dx) << i;
        EXPECT_EQ(a.dy, b.dy) << i;
        EXPECT_FALSE(b.has_keyframe);
        pairs += a.has_keyframe;
    }
    EXPECT_EQ(pairs, 3);
}

// The profile of an inter-coded stream is that of its keyframe pairs from
// VZS_KEYFRAME_MIN_PAIRS of them on: the estimator's pairs inside a group
// see the same noise twice and read almost none, the keyframe pairs read
// the pictures' sigma. Fewer pairs, pictures all intra-coded, a lossless
// codec or no facts: the estimator's profile, byte for byte that of the
// same frames without coding facts.
TEST(Keyframes, ProfileOfTheKeyframePairs) {
    struct Case {
        Plan plan;
        int64_t keyframe_pairs; // 0: the estimator's profile
    };
    const Case cases[] = {
        {{"inter", VZS_CODEC_INTER, 48, 12, 0, false, false}, 3},
        {{"open groups", VZS_CODEC_INTER, 60, 12, 3, false, false}, 4},
        // Each pair gathered with the reference its reading used, laid on
        // the keyframe across the zoom.
        {{"zoom", VZS_CODEC_INTER, 48, 12, 0, false, false, false, 0.004}, 3},
        {{"two pairs", VZS_CODEC_INTER, 36, 12, 0, false, false}, 0},
        {{"all intra", VZS_CODEC_INTER, 12, 1, 0, false, false}, 0},
        {{"lossless", VZS_CODEC_LOSSLESS, 48, 12, 0, false, false}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan.name);
        const Outcome with = run(c.plan, true, true), without = run(c.plan, false, true);
        const bool by_keyframes = c.keyframe_pairs > 0;
        EXPECT_EQ(with.profile.keyframes, by_keyframes ? 1 : 0);
        EXPECT_EQ(with.profile_json.find("\"source\":\"keyframes\"") != std::string::npos,
                  by_keyframes)
            << with.profile_json;
        EXPECT_EQ(with.sums.find(" keyframes ") != std::string::npos, by_keyframes);
        EXPECT_EQ(without.profile_json.find("\"source\""), std::string::npos);
        if (!by_keyframes) {
            EXPECT_EQ(with.profile_json, without.profile_json);
            EXPECT_EQ(with.sums, without.sums);
            continue;
        }
        EXPECT_EQ(with.profile.frames, c.keyframe_pairs);
        // The estimator and the fine reading read the frame pairs, which
        // see one noise twice: sigma_pixel is of the keyframe pairs' own
        // bands, pooled.
        ASSERT_EQ(with.profile.has_sigma_pixel, 1);
        EXPECT_EQ(with.profile.sigma_pixel_source, VZS_PIXEL_BANDS);
        EXPECT_NEAR(with.profile.sigma_pixel, kSigma, 0.1 * kSigma);
        EXPECT_NE(with.profile_json.find("\"sigma_pixel_source\":\"bands\""), std::string::npos);
        // The sums carry the source to another process.
        char msg[VZS_MESSAGE_MAX] = "";
        vzs_profile_sums_t *sums = vzs_profile_sums_parse(with.sums.c_str(), msg);
        ASSERT_TRUE(sums) << msg;
        vzs_profile_t again;
        vzs_profile_sums_result(sums, with.profile.has_sigma, with.profile.sigma, &again);
        vzs_profile_sums_delete(sums);
        EXPECT_EQ(again.keyframes, 1);
        EXPECT_EQ(again.frames, c.keyframe_pairs);
        EXPECT_EQ(again.sigma_pixel_source, VZS_PIXEL_BANDS);
        EXPECT_EQ(again.sigma_pixel, with.profile.sigma_pixel);
        int bands = 0;
        for (int b = 0; b < with.profile.n_bands; b++) {
            const vzs_profile_band_t &k = with.profile.bands[b], &t = without.profile.bands[b];
            if (!k.has_sigma) continue;
            bands++;
            EXPECT_NEAR(k.sigma, kSigma, 0.1 * kSigma) << "band " << b;
            EXPECT_DOUBLE_EQ(again.bands[b].sigma, k.sigma) << "band " << b;
            // Within a group the estimator's pairs see one noise twice.
            if (t.has_sigma) {
                EXPECT_LT(t.sigma, 0.5 * kSigma) << "band " << b;
            }
        }
        EXPECT_GE(bands, 3);
    }
}

// Sums of keyframe pairs outrank those of frame pairs when sums are added
// (the segments of a file measured apart): either way round, the keyframe
// pairs' alone.
TEST(Keyframes, KeyframeSumsOutrankFrameSums) {
    const Outcome key = run({"inter", VZS_CODEC_INTER, 48, 12, 0, false, false}, true, true);
    const Outcome frames = run({"inter", VZS_CODEC_INTER, 48, 12, 0, false, false}, false, true);
    ASSERT_EQ(key.profile.keyframes, 1);
    ASSERT_EQ(frames.profile.keyframes, 0);
    struct Case {
        const char *name;
        const std::string *into, *from;
        int64_t pairs;
    };
    const Case cases[] = {
        {"frames then keyframes", &frames.sums, &key.sums, key.profile.frames},
        {"keyframes then frames", &key.sums, &frames.sums, key.profile.frames},
        {"keyframes twice", &key.sums, &key.sums, 2 * key.profile.frames},
        {"frames twice", &frames.sums, &frames.sums, 2 * frames.profile.frames},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char msg[VZS_MESSAGE_MAX] = "";
        vzs_profile_sums_t *into = vzs_profile_sums_parse(c.into->c_str(), msg);
        vzs_profile_sums_t *from = vzs_profile_sums_parse(c.from->c_str(), msg);
        ASSERT_TRUE(into && from) << msg;
        EXPECT_EQ(vzs_profile_sums_add(into, from, msg), 1) << msg;
        vzs_profile_t p;
        vzs_profile_sums_result(into, 0, 0.0, &p);
        EXPECT_EQ(p.frames, c.pairs);
        EXPECT_EQ(p.keyframes, c.into == &key.sums || c.from == &key.sums ? 1 : 0);
        vzs_profile_sums_delete(into);
        vzs_profile_sums_delete(from);
    }
}

// The word that marks sums of keyframe pairs is read strictly: in its
// place after the header, once, as a word of its own.
TEST(Keyframes, KeyframeSumsReadStrictly) {
    const Outcome key = run({"inter", VZS_CODEC_INTER, 48, 12, 0, false, false}, true, true);
    const size_t at = key.sums.find(" keyframes ");
    ASSERT_NE(at, std::string::npos);
    const std::string head = key.sums.substr(0, at), tail = key.sums.substr(at + 10);
    const std::string bad[] = {
        head + " keyframesx" + tail,
        head + " keyframes keyframes" + tail,
        head + " keyframe" + tail,
        head + tail + " keyframes",
    };
    for (const std::string &text : bad) {
        char msg[VZS_MESSAGE_MAX] = "";
        vzs_profile_sums_t *sums = vzs_profile_sums_parse(text.c_str(), msg);
        EXPECT_EQ(sums, nullptr) << text.substr(0, 120);
        EXPECT_NE(std::string(msg).find("not a profile's sums"), std::string::npos) << msg;
        vzs_profile_sums_delete(sums);
    }
}

} // namespace
