// SPDX-License-Identifier: BSD-2-Clause
// The coding facts the reader gives and the keyframe reading of files coded
// by real encoders (Debian's ffmpeg): a still photo-like scene with noise of
// known sigma, 320x240, 90 frames, a keyframe every 15.
//
// The truth of a cell is what the file's keyframes hold: sqrt of the mean
// variance of the difference of consecutive keyframes of the file over that
// of the same frames of the source, times the source's sigma.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "measure.h"
#include "synth/scene.h"
#include "keyframe_share.h"
#include "video_reader.h"

namespace {

constexpr int kWidth = 320, kHeight = 240, kFrames = 90;
constexpr double kSigma = 4.0;

class Clip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::string(VZ_FFMPEG_PROGRAM).empty()) return;
        char dir_template[] = "/tmp/vz-media-keyframes-XXXXXX";
        const char *dir = mkdtemp(dir_template);
        ASSERT_NE(dir, nullptr);
        dir_ = dir;
        vz::synth::SceneConfig c;
        c.width = kWidth;
        c.height = kHeight;
        c.sigma = kSigma;
        c.content = vz::synth::Content::photo;
        c.seed = 3;
        vz::synth::Scene scene(c);
        FILE *f = std::fopen((dir_ + "/source.y4m").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", kWidth, kHeight);
        const std::vector<uint8_t> chroma(kWidth * kHeight / 2, 128);
        for (int i = 0; i < kFrames; i++) {
            std::vector<uint8_t> y(kWidth * kHeight);
            scene.render(i, y.data(), kWidth);
            source_->push_back(y);
            std::fprintf(f, "FRAME\n");
            std::fwrite(y.data(), 1, y.size(), f);
            std::fwrite(chroma.data(), 1, chroma.size(), f);
        }
        std::fclose(f);
        sigma_ = scene.effective_sigma();
    }
    static void TearDownTestSuite() {
        if (dir_.empty()) return;
        const std::string rm = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }
    void SetUp() override {
        if (dir_.empty()) GTEST_SKIP() << "no ffmpeg program";
    }

    // The source coded with ffmpeg's output options into dir/name.
    static std::string encode(const std::string &name, const std::string &options) {
        const std::string out = dir_ + "/" + name;
        const std::string cmd = std::string(VZ_FFMPEG_PROGRAM) +
                                " -nostdin -loglevel error -y -i '" + dir_ + "/source.y4m' " +
                                options + " -pix_fmt yuv420p '" + out + "' 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }

    static std::string dir_;
    static std::vector<std::vector<uint8_t>> *source_;
    static double sigma_;
};

std::string Clip::dir_;
std::vector<std::vector<uint8_t>> *Clip::source_ = new std::vector<std::vector<uint8_t>>;
double Clip::sigma_ = 0.0;

// Every frame's coding facts.
std::vector<vzs_coding_t> facts(const std::string &path) {
    vz::media::VideoReader reader(path, std::nullopt);
    reader.set_note([](const std::string &) {});
    vz::media::Picture p;
    std::vector<vzs_coding_t> out;
    while (reader.read(&p)) out.push_back(p.coding);
    return out;
}

// What the keyframes of a file hold, as above: sigma times their share.
double keyframes_hold(const std::string &path, const std::vector<std::vector<uint8_t>> &source,
                      double sigma) {
    const double share = vz::test::keyframe_share(path, source);
    return std::isnan(share) ? 0.0 : sigma * share;
}

struct Reading {
    double temporal = 0.0;
    std::vector<double> keyframes;
    std::string summary;
};

struct Sink : vz::media::MeasureSink {
    Reading *out;
    explicit Sink(Reading *r) : out(r) {}
    void record(const vzs_record_t &r, const vz::media::Picture &, bool) override {
        if (r.planes[0].has_keyframe) out->keyframes.push_back(r.planes[0].keyframe_sigma);
    }
};

Reading measure(const std::string &path) {
    vz::media::MeasureRequest r;
    r.input = path;
    vzs_settings_init(&r.settings);
    r.settings.value[VZS_ALIGN] = 1;
    Reading out;
    Sink sink(&out);
    const vz::media::FileResult file = vz::media::measure_file(r, sink);
    EXPECT_EQ(file.status, "ok") << file.error;
    out.summary = file.summary_json;
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The codec's class, and the pictures of an open group: x265's leading
// pictures come out before their keyframe, decoded after it; x264's closed
// groups have none, nor has an intra-only or a lossless codec.
TEST_F(Clip, CodingFacts) {
    struct Case {
        const char *name, *options;
        vzs_codec_class_t codec;
        int keyframes; // intra pictures
        bool leading;  // some picture leads an open group
    };
    const Case cases[] = {
        {"x264.mkv", "-c:v libx264 -crf 23 -bf 3 -g 15 -keyint_min 15", VZS_CODEC_INTER, 6, false},
        {"x265.mkv", "-c:v libx265 -crf 23 -x265-params keyint=15:min-keyint=15:log-level=0",
         VZS_CODEC_INTER, 6, true},
        {"prores.mov", "-c:v prores_ks", VZS_CODEC_INTRA, kFrames, false},
        {"ffv1.mkv", "-c:v ffv1", VZS_CODEC_LOSSLESS, kFrames, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<vzs_coding_t> f = facts(encode(c.name, c.options));
        ASSERT_EQ(f.size(), static_cast<size_t>(kFrames));
        int intra = 0, leading = 0;
        for (size_t i = 0; i < f.size(); i++) {
            EXPECT_EQ(f[i].codec, c.codec);
            EXPECT_TRUE(f[i].has_type);
            EXPECT_TRUE(f[i].has_decode_order);
            intra += f[i].intra;
            leading += f[i].leading;
            // A leading picture is decoded after the keyframe that follows it.
            if (f[i].leading) {
                size_t k = i;
                while (k < f.size() && !f[k].intra) k++;
                ASSERT_LT(k, f.size());
                EXPECT_GT(f[i].decode_order, f[k].decode_order);
            }
        }
        EXPECT_TRUE(f[0].intra);
        EXPECT_GE(intra, c.keyframes);
        EXPECT_EQ(leading > 0, c.leading);
    }
}

// Strong cells of the accuracy table: the keyframe reading lies within 10%
// of what the keyframes hold. Above the temporal reading, which sees a
// fraction of the noise, where the keyframes hold more than the pictures
// coded from them; MPEG-2's keyframes hold less than its P and B pictures,
// and its keyframe reading reads what they hold, below the temporal
// reading, which then stands for the pictures' noise.
TEST_F(Clip, KeyframeReadingOfInterCodedFiles) {
    struct Case {
        const char *name, *options;
        size_t pairs; // keyframe pairs read
        double holds; // the keyframes hold at least this share of sigma
        bool above_temporal;
    };
    const Case cases[] = {
        {"x264-crf18.mkv", "-c:v libx264 -preset fast -crf 18 -bf 3 -g 15 -keyint_min 15", 5, 0.9,
         true},
        {"x265-open.mkv",
         "-c:v libx265 -preset fast -crf 23 -x265-params keyint=15:min-keyint=15:log-level=0", 5,
         0.9, true},
        {"vp9.mkv", "-c:v libvpx-vp9 -crf 32 -b:v 0 -g 15 -deadline good -cpu-used 4", 5, 0.9,
         true},
        {"mpeg2.mkv", "-c:v mpeg2video -q:v 3 -bf 2 -g 15", 6, 0.8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = encode(c.name, c.options);
        const double holds = keyframes_hold(path, *source_, sigma_);
        const Reading r = measure(path);
        ASSERT_EQ(r.keyframes.size(), c.pairs);
        const double kf = median(r.keyframes);
        EXPECT_NEAR(kf, holds, 0.1 * holds);
        EXPECT_GT(holds, c.holds * sigma_);
        EXPECT_NE(r.summary.find("\"coding\":\"inter\""), std::string::npos);
        const std::string pairs = "\"keyframes\":{\"pairs\":" + std::to_string(c.pairs) + ",";
        EXPECT_NE(r.summary.find(pairs + "\"median\":"), std::string::npos) << r.summary;
        const size_t at = r.summary.find("\"median\":");
        ASSERT_NE(at, std::string::npos);
        const double temporal = std::atof(r.summary.c_str() + at + 9);
        EXPECT_EQ(kf > temporal, c.above_temporal) << kf << " " << temporal;
        EXPECT_EQ(vzs_keyframes_stand(1, temporal, kf), c.above_temporal ? 1 : 0);
    }
}

// A file with one keyframe has no pair, and its summary says so: pairs 0,
// median null, and the temporal reading as it is.
TEST_F(Clip, TooFewKeyframesSaySo) {
    const std::string path = encode("one-keyframe.mkv", "-c:v libx264 -crf 23 -g 300");
    const Reading r = measure(path);
    EXPECT_TRUE(r.keyframes.empty());
    EXPECT_NE(r.summary.find("\"keyframes\":{\"pairs\":0,\"median\":null,\"p5\":null,"
                             "\"p95\":null}"),
              std::string::npos)
        << r.summary;
    EXPECT_NE(r.summary.find("\"coding\":\"inter\""), std::string::npos);
}

// An inter codec used intra only (every picture a keyframe): its coding is
// intra, and its pairs of keyframes are frame pairs, not a keyframe reading.
TEST_F(Clip, IntraOnlyUseOfAnInterCodecHasNoKeyframeReading) {
    const std::string path = encode("all-intra.mkv", "-c:v libx264 -crf 23 -g 1");
    const Reading r = measure(path);
    EXPECT_NE(r.summary.find("\"coding\":\"intra\""), std::string::npos) << r.summary;
    const size_t at = r.summary.find("\"keyframes\":{\"pairs\":");
    ASSERT_NE(at, std::string::npos) << r.summary;
    const std::string none = "\"median\":null";
    EXPECT_EQ(r.summary.compare(r.summary.find(",", at) + 1, none.size(), none), 0)
        << r.summary.substr(at, 80);
}

} // namespace
