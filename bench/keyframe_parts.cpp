// SPDX-License-Identifier: BSD-2-Clause
// What the keyframe reading of one scene and one encoder is made of. The
// scene (as bench/keyframe_accuracy renders it) is rendered with noise and
// without, and both are coded alike, so that every keyframe's departure
// from the clean picture is known. Per pair of consecutive keyframes it
// prints:
//   reading   the pair read as the program reads it (its own aligner run)
//   by-clean  the same reading with the reference placed by the clean
//             render instead: clean picture of the keyframe plus the other
//             keyframe's departure from its own clean picture
//   coded-0   the coded noise-free pair's reading: the moved picture alone
//   uncoded-0 the uncoded noise-free pair's reading (rounding alone: 0.29)
//   apart     sqrt of half the mean square of the difference of the two
//             keyframes' departures, over the whole picture
//   order 1, order 5: over the whole uncoded noise-free pair, what an
//             all-pass delay of that order (floating point, 8 x 8 tiles at
//             the aligner's field) leaves; 1 is the aligner's own delay
// then the medians, and per step of the clean picture's texture (16 x 16
// tiles, octaves from the median tile) the departures' difference of the
// noisy and of the noise-free files. Looks only: times and tests nothing.
//
//     keyframe_parts [scene [sigma [ffmpeg output options]]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "align.h"
#include "frames.h"
#include "keyframes.h"
#include "synth/scene.h"
#include "video_reader.h"
#include "vzimage.hpp"
#include "vzstream.h"

namespace {

constexpr int kWidth = 320, kHeight = 240, kFrames = 180;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
using Luma = std::vector<uint8_t>;

vz::synth::Camera camera_of(const std::string &name) {
    const vz::synth::Camera *camera = vz::synth::find_camera(name.c_str());
    if (camera) return *camera;
    std::fprintf(stderr, "no camera scene '%s'\n", name.c_str());
    std::exit(2);
}

// Writes the scene as YUV4MPEG with flat chroma; with clean, its frames
// before noise and rounding.
void render(const std::string &scene, double sigma, const std::string &path,
            std::vector<std::vector<double>> *clean) {
    vz::synth::SceneConfig c;
    c.width = kWidth;
    c.height = kHeight;
    c.sigma = sigma;
    c.content = vz::synth::Content::photo;
    c.camera = camera_of(scene);
    c.seed = 7;
    auto cache = std::make_shared<vz::synth::CleanFrames>();
    vz::synth::Scene s(c, cache);
    {
        vz::bench::FlatChromaY4m file(path, kWidth, kHeight);
        Luma y(kPixels);
        for (int i = 0; i < kFrames; i++) {
            s.render(i, y.data(), kWidth);
            file.write(y);
        }
    }
    if (clean) *clean = cache->frames;
}

struct Keyframe {
    int64_t index = 0;
    Luma luma;
};

std::vector<Keyframe> keyframes_of(const std::string &path) {
    vz::media::VideoReader reader(path, std::nullopt);
    reader.set_note([](const std::string &) {});
    vz::media::Picture p;
    std::vector<Keyframe> out;
    while (reader.read(&p)) {
        if (!p.coding.intra) continue;
        const vz::media::Plane &y = p.planes[0];
        Keyframe k;
        k.index = p.index;
        for (int r = 0; r < y.height; r++)
            k.luma.insert(k.luma.end(), y.data + static_cast<ptrdiff_t>(r) * y.stride,
                          y.data + static_cast<ptrdiff_t>(r) * y.stride + y.width);
        out.push_back(std::move(k));
    }
    return out;
}

// cur read against ref as the stream reads a keyframe pair.
double pair_reading(const Luma &ref, const Luma &cur) {
    vzs_settings_t s;
    vzs_settings_init(&s);
    noise_param_t param;
    vzs_settings_to_noise(&s, &param);
    vz::stream::KeyframePairs pairs;
    if (!pairs.configure(param)) return NAN;
    vzs_coding_t coding{};
    coding.codec = VZS_CODEC_INTER;
    coding.has_type = 1;
    coding.intra = 1;
    coding.key = 1;
    coding.picture_type = 'I';
    coding.has_decode_order = 1;
    vzs_plane_record_t out{};
    const Luma *pictures[] = {&ref, &cur};
    for (int i = 0; i < 2; i++) {
        vz::ImagePtr image =
            vz::wrap_plane({pictures[i]->data(), kWidth, kWidth, kHeight}, nullptr, nullptr);
        coding.decode_order = i;
        pairs.frame(image.get(), coding, i, &out);
    }
    return out.has_keyframe ? out.keyframe_sigma : NAN;
}

// The first taps of the Thiran all-pass of the given order and delay.
std::vector<double> thiran(int order, double delay, int taps) {
    std::vector<double> a(static_cast<size_t>(order) + 1);
    for (int k = 0; k <= order; k++) {
        double binomial = 1.0, product = 1.0;
        for (int m = 0; m < k; m++) binomial = binomial * (order - m) / (m + 1);
        for (int n = 0; n <= order; n++)
            product *= (delay - order + n) / (delay - order + k + n);
        a[static_cast<size_t>(k)] = (k % 2 ? -1.0 : 1.0) * binomial * product;
    }
    std::vector<double> y(static_cast<size_t>(taps), 0.0);
    for (int n = 0; n < taps; n++) {
        double v = n <= order ? a[static_cast<size_t>(order - n)] : 0.0; // the impulse's
        for (int k = 1; k <= order && k <= n; k++)
            v -= a[static_cast<size_t>(k)] * y[static_cast<size_t>(n - k)];
        y[static_cast<size_t>(n)] = v;
    }
    return y;
}

// sqrt(mean square / 2) of cur less prev moved by field, 8 x 8 tiles each
// at its centre's displacement, by the all-pass of that order; a margin of
// 24 pixels left out.
double delay_residual(const Luma &prev, const Luma &cur, const vz_field_t &f, int order) {
    constexpr int kTile = 8, kMargin = 24;
    const int taps = 8 + 4 * order;
    const double slope = std::ldexp(1.0, -VZ_ALIGN_SLOPE_BITS);
    const double unit = std::ldexp(1.0, -VZ_ALIGN_FIELD_BITS);
    double sum = 0.0;
    int64_t count = 0;
    for (int y0 = kMargin; y0 + kTile <= kHeight - kMargin; y0 += kTile)
        for (int x0 = kMargin; x0 + kTile <= kWidth - kMargin; x0 += kTile) {
            const double u = x0 + (kTile - 1) / 2.0 - (kWidth - 1) / 2.0;
            const double v = y0 + (kTile - 1) / 2.0 - (kHeight - 1) / 2.0;
            const double dx = f.fx * unit + (f.xx * u + f.xy * v) * slope;
            const double dy = f.fy * unit + (f.yx * u + f.yy * v) * slope;
            const int bx = static_cast<int>(std::floor(dx - order + 0.5));
            const int by = static_cast<int>(std::floor(dy - order + 0.5));
            const std::vector<double> hx = thiran(order, dx - bx, taps);
            const std::vector<double> hy = thiran(order, dy - by, taps);
            for (int y = y0; y < y0 + kTile; y++)
                for (int x = x0; x < x0 + kTile; x++) {
                    double moved = 0.0;
                    for (int ky = 0; ky < taps; ky++) {
                        const int row = std::clamp(y - by - ky, 0, kHeight - 1);
                        double across = 0.0;
                        for (int kx = 0; kx < taps; kx++)
                            across += hx[static_cast<size_t>(kx)] *
                                      prev[static_cast<size_t>(row) * kWidth +
                                           static_cast<size_t>(std::clamp(x - bx - kx, 0, kWidth - 1))];
                        moved += hy[static_cast<size_t>(ky)] * across;
                    }
                    const double d = cur[static_cast<size_t>(y) * kWidth + x] - moved;
                    sum += d * d;
                    count++;
                }
        }
    return count ? std::sqrt(sum / static_cast<double>(count) / 2.0) : NAN;
}

double median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

Luma rounded(const std::vector<double> &clean) {
    Luma out(clean.size());
    for (size_t p = 0; p < clean.size(); p++)
        out[p] = static_cast<uint8_t>(std::clamp(std::lround(clean[p]), 0L, 255L));
    return out;
}

// Per step of texture: the sums of the halved squared differences.
constexpr int kClasses = 10, kLowest = -4;
struct Classes {
    double tiles[kClasses] = {}, noisy[kClasses] = {}, clean[kClasses] = {};
};

// Adds the 16 x 16 tiles of one pair, by the texture of the second
// keyframe's clean picture: the mean-removed variance of the departures'
// difference, halved, of the noisy file's keyframes (a, b) and of the
// noise-free one's (a0, b0); ca and cb the clean pictures.
void add_classes(const std::vector<double> &ca, const std::vector<double> &cb, const Luma &a,
                 const Luma &b, const Luma &a0, const Luma &b0, Classes *out) {
    const std::vector<double> &c = cb;
    constexpr int kTile = 16;
    struct Tile {
        double texture, noisy, clean;
    };
    std::vector<Tile> tiles;
    for (int ty = 0; ty + kTile <= kHeight; ty += kTile)
        for (int tx = 0; tx + kTile <= kWidth; tx += kTile) {
            double texture = 0.0, s1 = 0.0, s2 = 0.0, q1 = 0.0, q2 = 0.0;
            for (int y = ty; y < ty + kTile; y++)
                for (int x = tx; x < tx + kTile; x++) {
                    const size_t p = static_cast<size_t>(y) * kWidth + x;
                    if (x > 0) texture += (c[p] - c[p - 1]) * (c[p] - c[p - 1]);
                    if (y > 0) texture += (c[p] - c[p - kWidth]) * (c[p] - c[p - kWidth]);
                    const double noisy = (b[p] - cb[p]) - (a[p] - ca[p]);
                    const double clean = (b0[p] - cb[p]) - (a0[p] - ca[p]);
                    s1 += noisy;
                    q1 += noisy * noisy;
                    s2 += clean;
                    q2 += clean * clean;
                }
            const double n = kTile * kTile;
            tiles.push_back({texture, (q1 - s1 * s1 / n) / n / 2.0, (q2 - s2 * s2 / n) / n / 2.0});
        }
    std::vector<double> textures;
    for (const Tile &t : tiles) textures.push_back(t.texture);
    const double middle = median(textures);
    for (const Tile &t : tiles) {
        const int step = t.texture > 0.0 && middle > 0.0
                             ? static_cast<int>(std::floor(std::log2(t.texture / middle)))
                             : kLowest;
        const int k = std::clamp(step - kLowest, 0, kClasses - 1);
        out->tiles[k] += 1.0;
        out->noisy[k] += t.noisy;
        out->clean[k] += t.clean;
    }
}

} // namespace

int main(int argc, char **argv) {
    const std::string scene = argc > 1 ? argv[1] : "shake 1.2";
    const double sigma = argc > 2 ? std::atof(argv[2]) : 2.0;
    const std::string args = argc > 3 ? argv[3] : "-c:v libsvtav1 -crf 35 -preset 8 -g 15";
    char dir_template[] = "/tmp/vz-keyframe-parts-XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (!dir) return 1;
    const std::string base = dir;
    std::vector<std::vector<double>> clean;
    render(scene, sigma, base + "/noisy.y4m", &clean);
    render(scene, 0.0, base + "/clean.y4m", nullptr);
    std::vector<Keyframe> files[2];
    const char *names[] = {"noisy", "clean"};
    for (int i = 0; i < 2; i++) {
        const std::string in = base + "/" + names[i] + ".y4m", out = base + "/" + names[i] + ".mkv";
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i " + in + " " + args +
                                " -pix_fmt yuv420p " + out + " >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        if (status == 0) files[i] = keyframes_of(out);
        std::remove(in.c_str());
        std::remove(out.c_str());
        if (status != 0) {
            std::fprintf(stderr, "failed: %s\n", cmd.c_str());
            rmdir(dir);
            return 1;
        }
    }
    rmdir(dir);
    const std::vector<Keyframe> &noisy = files[0], &coded_clean = files[1];
    std::printf("%s, sigma %.1f, %s: %zu keyframes\n", scene.c_str(), sigma, args.c_str(),
                noisy.size());
    std::printf("%-9s %8s %8s %8s %9s %8s %8s %8s\n", "pair", "reading", "by-clean", "coded-0",
                "uncoded-0", "apart", "order 1", "order 5");
    std::vector<double> columns[7];
    Classes classes;
    for (size_t k = 1; k < noisy.size() && k < coded_clean.size(); k++) {
        const Keyframe &a = noisy[k - 1], &b = noisy[k];
        if (coded_clean[k].index != b.index || coded_clean[k - 1].index != a.index) break;
        const std::vector<double> &ca = clean[static_cast<size_t>(a.index)];
        const std::vector<double> &cb = clean[static_cast<size_t>(b.index)];
        Luma by_clean(kPixels);
        double apart = 0.0;
        for (size_t p = 0; p < kPixels; p++) {
            by_clean[p] = static_cast<uint8_t>(std::clamp(std::lround(cb[p] + a.luma[p] - ca[p]), 0L, 255L));
            const double d = (b.luma[p] - cb[p]) - (a.luma[p] - ca[p]);
            apart += d * d;
        }
        const Luma ua = rounded(ca), ub = rounded(cb);
        double order1 = NAN, order5 = NAN;
        vz_align_t *align = vz_align_create();
        vz::ImagePtr pa = vz::wrap_plane({ua.data(), kWidth, kWidth, kHeight}, nullptr, nullptr);
        vz::ImagePtr pb = vz::wrap_plane({ub.data(), kWidth, kWidth, kHeight}, nullptr, nullptr);
        vz_shift_t shift{};
        vz_field_t field{};
        if (align && vz_align_pair(align, pa.get(), pb.get(), 0, &shift) &&
            vz_align_field(align, &field)) {
            order1 = delay_residual(ua, ub, field, 1);
            order5 = delay_residual(ua, ub, field, 5);
        }
        vz_align_delete(align);
        const double row[7] = {pair_reading(a.luma, b.luma),
                               pair_reading(by_clean, b.luma),
                               pair_reading(coded_clean[k - 1].luma, coded_clean[k].luma),
                               pair_reading(ua, ub),
                               std::sqrt(apart / static_cast<double>(kPixels) / 2.0),
                               order1,
                               order5};
        std::printf("%3lld-%-5lld %8.3f %8.3f %8.3f %9.3f %8.3f %8.3f %8.3f\n",
                    static_cast<long long>(a.index), static_cast<long long>(b.index), row[0],
                    row[1], row[2], row[3], row[4], row[5], row[6]);
        for (int c = 0; c < 7; c++) columns[c].push_back(row[c]);
        add_classes(ca, cb, a.luma, b.luma, coded_clean[k - 1].luma, coded_clean[k].luma,
                    &classes);
    }
    std::printf("%-9s %8.3f %8.3f %8.3f %9.3f %8.3f %8.3f %8.3f\n", "median",
                median(columns[0]), median(columns[1]), median(columns[2]), median(columns[3]),
                median(columns[4]), median(columns[5]), median(columns[6]));
    std::printf("\ntexture (x median)  tiles  apart, noisy  apart, noise-free\n");
    for (int k = 0; k < kClasses; k++)
        if (classes.tiles[k] > 0.0)
            std::printf("2^%+-3d %18.0f %13.3f %18.3f\n", k + kLowest, classes.tiles[k],
                        std::sqrt(classes.noisy[k] / classes.tiles[k]),
                        std::sqrt(classes.clean[k] / classes.tiles[k]));
    return 0;
}
