// SPDX-License-Identifier: BSD-2-Clause
// The keyframe reading against the noise compressed pictures hold: photo-like
// scenes (still, hand-held shake, zoom) with Gaussian noise of known sigma,
// coded by the encoders of Debian's ffmpeg, measured as the program measures
// a file (luma, with alignment). Prints one row per file: the temporal
// reading (the summary's median), the keyframe reading (the median over the
// keyframe pairs, with their count), the true sigma, and the share of it the
// keyframes hold: sqrt of the mean variance of the difference of
// consecutive keyframes of the still scene's file over that of the same
// frames of the lossless source; and the reading that stands for the noise
// the pictures hold (vzs_keyframes_stand: the larger of the two); on the
// moving scenes, the floor: the keyframe reading of the same scene rendered
// without noise (its rounding to whole levels alone) and coded alike, what
// the moved picture reads by itself (the keyframes' coding error that
// changes from one to the next, and what an aligned pair keeps of the
// texture; the still scene's keyframes are one picture, which gives no
// pair to read). The last
// column says whether the goal is met: the keyframe reading within 10% of
// what the keyframes hold at sigma 4 and up, 20% at sigma 2, and the
// standing reading never below the temporal one. The keyframe reading is
// not held to the temporal one: where the keyframes hold less noise than
// the pictures coded from them (MPEG-2 at sigma 4 and up), it reads what
// they hold, below what changes between the pictures, and the temporal
// reading stands. Times nothing.
//
//     keyframe_accuracy [frames [width height [keyint]]]
//
// VZ_KF_SCENE=<name> runs the still scene (for the shares) and that one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "frames.h"
#include "measure.h"
#include "synth/scene.h"
#include "keyframe_share.h"
#include "video_reader.h"

namespace {

struct Encoder {
    const char *name;
    const char *args; // ffmpeg's output options, {g} the keyframe interval
    const char *ext;
};

const Encoder kEncoders[] = {
    {"x264 crf18", "-c:v libx264 -preset fast -crf 18 -bf 3 -g {g} -keyint_min {g}", "mkv"},
    {"x264 crf23", "-c:v libx264 -preset fast -crf 23 -bf 3 -g {g} -keyint_min {g}", "mkv"},
    {"x265 crf23",
     "-c:v libx265 -preset fast -crf 23 -x265-params keyint={g}:min-keyint={g}:log-level=0", "mkv"},
    {"vp9 crf32", "-c:v libvpx-vp9 -crf 32 -b:v 0 -g {g} -deadline good -cpu-used 4", "mkv"},
    {"svt-av1 crf35", "-c:v libsvtav1 -crf 35 -preset 8 -g {g}", "mkv"},
    {"mpeg2 q3", "-c:v mpeg2video -q:v 3 -bf 2 -g {g}", "mkv"},
    {"prores", "-c:v prores_ks -profile:v 2", "mov"},
    {"ffv1", "-c:v ffv1", "mkv"},
};

const char *const kScenes[] = {"photo still", "shake 1.2", "zoom in 0.3%"};
const char *only_scene() {
    return std::getenv("VZ_KF_SCENE");
}
// VZ_KF_ENCODER=<text> runs the encoders whose name holds it, VZ_KF_SIGMA=<sigma>
// that sigma alone.
const char *only_encoder() {
    return std::getenv("VZ_KF_ENCODER");
}
double only_sigma() {
    const char *s = std::getenv("VZ_KF_SIGMA");
    return s ? std::atof(s) : 0.0;
}
const double kSigmas[] = {2.0, 4.0, 8.0};

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

vz::synth::Camera camera_of(const char *name) {
    const vz::synth::Camera *camera = vz::synth::find_camera(name);
    if (camera) return *camera;
    std::fprintf(stderr, "no camera scene '%s'\n", name);
    std::exit(1);
}

// The noisy luma of every frame, written as 4:2:0 YUV4MPEG with flat chroma.
struct Source {
    std::vector<std::vector<uint8_t>> luma;
    double sigma = 0.0; // the noise present, rounding included
};

Source render(const char *scene, double sigma, int frames, int w, int h, const std::string &path) {
    vz::synth::SceneConfig c;
    c.width = w;
    c.height = h;
    c.sigma = sigma;
    c.content = vz::synth::Content::photo;
    c.camera = camera_of(scene);
    c.seed = 7;
    vz::synth::Scene s(c);
    Source out;
    vz::bench::FlatChromaY4m file(path, w, h);
    for (int i = 0; i < frames; i++) {
        std::vector<uint8_t> y(static_cast<size_t>(w) * h);
        s.render(i, y.data(), w);
        file.write(y);
        out.luma.push_back(std::move(y));
    }
    out.sigma = s.effective_sigma();
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// What the measurement of a file gave.
struct Sink : vz::media::MeasureSink {
    std::vector<double> settled, keyframes;
    void record(const vzs_record_t &r, const vz::media::Picture &, bool) override {
        const vzs_plane_record_t &p = r.planes[0];
        if (p.state != VZS_MEASURED) return;
        if (p.settled) settled.push_back(p.sigma);
        if (p.has_keyframe) keyframes.push_back(p.keyframe_sigma);
    }
};

// The keyframe reading of a file as the program measures it (luma,
// aligned): the median over its pairs.
double keyframe_median(const std::string &path) {
    vz::media::MeasureRequest r;
    r.input = path;
    vzs_settings_init(&r.settings);
    r.settings.value[VZS_ALIGN] = 1;
    Sink sink;
    vz::media::measure_file(r, sink);
    return median(sink.keyframes);
}

// The keyframe reading of the scene rendered without noise and coded with
// args (the floor).
double noise_free_reading(const char *scene, const std::string &args, const char *ext,
                          int frames, int w, int h, const std::string &dir) {
    const std::string source = dir + "/clean.y4m", out = dir + "/clean." + ext;
    render(scene, 0.0, frames, w, h, source);
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i " + source + " " + args +
                            " -pix_fmt yuv420p " + out + " 2>/dev/null";
    const double reading = std::system(cmd.c_str()) == 0 ? keyframe_median(out) : NAN;
    std::remove(out.c_str());
    std::remove(source.c_str());
    return reading;
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 180;
    const int width = argc > 3 ? std::atoi(argv[2]) : 320;
    const int height = argc > 3 ? std::atoi(argv[3]) : 240;
    const int keyint = argc > 4 ? std::atoi(argv[4]) : 15;
    char dir_template[] = "/tmp/vz-keyframes-XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (!dir) return 1;
    std::printf("keyframe reading: %d frames of %dx%d, a keyframe every %d, luma, aligned\n",
                frames, width, height, keyint);
    std::printf("%-13s %-13s %5s %8s %8s %5s %7s %7s %7s %7s %7s %7s  %s\n", "scene", "encoder",
                "sigma", "temporal", "keyframe", "pairs", "true", "share", "holds", "kf/hold",
                "stands", "floor", "goal");
    int met = 0, cells = 0;
    std::map<std::string, double> shares; // encoder and sigma: the still scene's share
    std::map<std::string, double> floors; // scene and encoder: the noise-free reading
    for (const char *scene : kScenes) {
        if (only_scene() && std::string(scene) != only_scene() && std::string(scene) != kScenes[0])
            continue;
        for (double sigma : kSigmas) {
            if (only_sigma() > 0.0 && sigma != only_sigma()) continue;
            const std::string source_path = std::string(dir) + "/source.y4m";
            const Source source = render(scene, sigma, frames, width, height, source_path);
            for (const Encoder &e : kEncoders) {
                if (only_encoder() && std::string(e.name).find(only_encoder()) == std::string::npos)
                    continue;
                const std::string out = std::string(dir) + "/coded." + e.ext;
                const std::string args = replace_all(e.args, "{g}", std::to_string(keyint));
                const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i " + source_path +
                                        " " + args + " -pix_fmt yuv420p " + out + " 2>/dev/null";
                if (std::system(cmd.c_str()) != 0) {
                    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
                    continue;
                }
                const std::string key = std::string(e.name) + std::to_string(sigma);
                if (std::string(scene) == kScenes[0])
                    shares[key] = vz::test::keyframe_share(out, source.luma);
                vz::media::MeasureRequest r;
                r.input = out;
                vzs_settings_init(&r.settings);
                r.settings.value[VZS_ALIGN] = 1;
                Sink sink;
                const vz::media::FileResult file = vz::media::measure_file(r, sink);
                const double share = shares.count(key) ? shares[key] : NAN;
                const double holds = share * source.sigma;
                const double kf = median(sink.keyframes);
                const double temporal = median(sink.settled);
                // Within 10% of what the keyframes hold at sigma 4 and up, 20%
                // at 2; the standing reading not below the temporal one.
                const double within = sigma >= 4.0 ? 0.1 : 0.2;
                const bool inter = !sink.keyframes.empty();
                const std::string floor_key = std::string(scene) + e.name;
                if (inter && std::string(scene) != kScenes[0] && !floors.count(floor_key))
                    floors[floor_key] = noise_free_reading(scene, args, e.ext, frames, width,
                                                           height, dir);
                const double floor = floors.count(floor_key) ? floors[floor_key] : NAN;
                const bool has_temporal = !std::isnan(temporal);
                const double stands =
                    !inter || vzs_keyframes_stand(has_temporal, temporal, kf) == 0 ? temporal : kf;
                const bool ok =
                    std::fabs(kf / holds - 1.0) <= within && (!has_temporal || stands >= temporal);
                met += inter && ok;
                cells += inter;
                std::printf(
                    "%-13s %-13s %5.1f %8.3f %8.3f %5zu %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f  %s%s\n",
                    scene, e.name, sigma, temporal, kf, sink.keyframes.size(), source.sigma, share,
                    holds, kf / holds, stands, floor,
                    !inter ? "-"
                    : ok   ? "met"
                           : "not met",
                    file.status == "ok" ? "" : ("  " + file.status).c_str());
                std::fflush(stdout);
                std::remove(out.c_str());
            }
            std::remove(source_path.c_str());
        }
    }
    rmdir(dir);
    std::printf("goal met in %d of %d inter-coded cells\n", met, cells);
    return 0;
}
