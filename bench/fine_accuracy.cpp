// SPDX-License-Identifier: BSD-2-Clause
// Accuracy of the fine reading against the estimator and a spatial
// estimator: true sigma x scene -> the record's sigma and sigma_fine after
// the last frame of a stream with alignment on, and Immerkaer's fast noise
// variance estimate with edges left out, averaged over the clip's frames.
// Prints the table; times nothing.
//   fine_accuracy [frames] [width height] [first-scene last-scene] [seed]
// seed (0) is added to every scene's noise seed: the same table over other
// noise shows how far a cell's reading scatters.
//
// The truth is the scene's effective sigma: the noise present in the
// frames, their rounding to whole levels included; for correlated noise it
// is the noise per pixel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "synth/scene.h"
#include "vzimage.hpp"
#include "vzstream.h"

namespace {

using vz::synth::Motion;

struct Case {
    std::string name;
    vz::synth::SceneConfig config; // sigma set per row
    // Brightness-dependent noise: the share of the variance at mid grey that
    // follows the brightness.
    double signal_share = 0.0;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    const auto panels = [&](const char *name, Motion m) {
        Case c;
        c.name = name;
        c.config.motion = m;
        c.config.seed = 11;
        out.push_back(c);
        return &out.back();
    };
    panels("still", Motion::none);
    panels("object", Motion::object);
    panels("ramp", Motion::ramp);
    panels("pan 1px", Motion::pan);
    int count = 0;
    const vz::synth::CameraScene *scenes = vz::synth::camera_scenes(&count);
    for (int i = 0; i < count; i++) {
        Case c;
        c.name = scenes[i].name;
        c.config.content = vz::synth::Content::photo;
        c.config.camera = scenes[i].camera;
        c.config.picture = 1;
        c.config.seed = 21;
        out.push_back(c);
    }
    {
        Case c;
        c.name = "gain still";
        c.config.content = vz::synth::Content::photo;
        c.config.seed = 23;
        c.signal_share = 0.5;
        out.push_back(c);
        c.name = "gain subpan 0.3";
        c.config.camera.pan_x = -0.3;
        out.push_back(c);
    }
    const std::vector<double> blur = {1, 2, 1}, box = {1, 1, 1}, wide = {1, 4, 6, 4, 1};
    Case *c = panels("blur121 still", Motion::none);
    c->config.kernel_x = c->config.kernel_y = blur;
    c = panels("box111x pan", Motion::pan);
    c->config.kernel_x = box;
    c = panels("wide14641 object", Motion::object);
    c->config.kernel_x = c->config.kernel_y = wide;
    return out;
}

// Immerkaer's estimate of one frame, with the pixels of strongest edges
// (the tenth of the frame with the largest Sobel gradient) left out:
// sigma = sqrt(pi / 2) / 6 x the mean |I * M| over the others, M the
// difference of two Laplacians [1 -2 1; -2 4 -2; 1 -2 1].
double immerkaer(const uint8_t *p, int width, int height) {
    const auto at = [&](int x, int y) { return static_cast<int>(p[y * width + x]); };
    std::vector<int> gradient, response;
    gradient.reserve(static_cast<size_t>(width) * height);
    response.reserve(gradient.capacity());
    for (int y = 1; y < height - 1; y++)
        for (int x = 1; x < width - 1; x++) {
            const int gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) -
                           at(x - 1, y - 1) - 2 * at(x - 1, y) - at(x - 1, y + 1);
            const int gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) -
                           at(x - 1, y - 1) - 2 * at(x, y - 1) - at(x + 1, y - 1);
            const int m = at(x - 1, y - 1) - 2 * at(x, y - 1) + at(x + 1, y - 1) -
                          2 * at(x - 1, y) + 4 * at(x, y) - 2 * at(x + 1, y) + at(x - 1, y + 1) -
                          2 * at(x, y + 1) + at(x + 1, y + 1);
            gradient.push_back(std::abs(gx) + std::abs(gy));
            response.push_back(std::abs(m));
        }
    std::vector<int> sorted = gradient;
    const size_t cut = sorted.size() * 9 / 10;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(cut), sorted.end());
    const int threshold = sorted[cut];
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < gradient.size(); i++)
        if (gradient[i] < threshold) {
            sum += response[i];
            n++;
        }
    return n ? std::sqrt(M_PI / 2.0) * sum / (6.0 * static_cast<double>(n)) : 0.0;
}

struct Result {
    double truth = 0.0, sigma = 0.0, fine = 0.0, spatial = 0.0;
    bool has_fine = false;
};

Result run(const Case &c, double sigma, int frames, int width, int height, uint32_t seed,
           std::shared_ptr<vz::synth::CleanFrames> cache) {
    vz::synth::SceneConfig config = c.config;
    config.seed += seed;
    config.width = width;
    config.height = height;
    if (c.signal_share > 0.0) {
        // variance = (1 - share) sigma^2 + share sigma^2 I / 128
        config.sigma = sigma * std::sqrt(1.0 - c.signal_share);
        config.signal_gain = c.signal_share * sigma * sigma / 128.0;
    } else {
        config.sigma = sigma;
    }
    vz::synth::Scene scene(config, std::move(cache));
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[VZS_ALIGN] = 1;
    char msg[VZS_MESSAGE_MAX];
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, msg);
    // The estimator shuffles its blocks with random(): every clip from the
    // same state.
    srandom(1);
    const size_t bytes = static_cast<size_t>(width) * height;
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};
    Result out;
    vzs_record_t r{};
    for (int i = 0; i < frames; i++) {
        uint8_t *pixels = buffers[i % 2].data();
        scene.render(i, pixels, width);
        out.spatial += immerkaer(pixels, width, height) / frames;
        vz::ImagePtr image = vz::wrap_plane({pixels, width, width, height}, nullptr, nullptr);
        vzs_frame_t f = {i, 0, 0.0, "gray", 1, {0, 0, 0}, {image.get(), nullptr, nullptr}, {}};
        vzs_stream_feed(stream, &f, &r);
    }
    vzs_stream_delete(stream);
    out.truth = scene.effective_sigma();
    out.sigma = r.planes[0].sigma;
    out.has_fine = r.planes[0].has_fine != 0;
    out.fine = r.planes[0].sigma_fine;
    return out;
}

double percent(double v, double truth) {
    return 100.0 * (v - truth) / truth;
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 40;
    const int width = argc > 3 ? std::atoi(argv[2]) : 640;
    const int height = argc > 3 ? std::atoi(argv[3]) : 480;
    const std::vector<Case> all = cases();
    const int first = argc > 5 ? std::atoi(argv[4]) : 0;
    const int last = argc > 5 ? std::atoi(argv[5]) : static_cast<int>(all.size()) - 1;
    const uint32_t seed = argc > 6 ? static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)) : 0;
    const double sigmas[] = {0.5, 1, 2, 4, 8, 12, 20};
    if (first == 0) {
        std::printf("%d frames of %dx%d, align on, count 8; the record after the last frame; "
                    "spatial: Immerkaer without edges, mean over the frames\n\n",
                    frames, width, height);
        std::printf("%-18s %5s %7s | %7s %6s | %7s %6s | %7s %6s\n", "scene", "sigma", "true",
                    "est", "err%", "fine", "err%", "spatial", "err%");
    }
    for (int k = first; k <= last && k < static_cast<int>(all.size()); k++) {
        auto cache = std::make_shared<vz::synth::CleanFrames>();
        for (double sigma : sigmas) {
            const Result r =
                run(all[static_cast<size_t>(k)], sigma, frames, width, height, seed, cache);
            char fine[32] = "   null      -";
            if (r.has_fine)
                std::snprintf(fine, sizeof fine, "%7.3f %+6.2f", r.fine, percent(r.fine, r.truth));
            std::printf("%-18s %5.1f %7.3f | %7.3f %+6.2f | %s | %7.3f %+6.2f\n",
                        all[static_cast<size_t>(k)].name.c_str(), sigma, r.truth, r.sigma,
                        percent(r.sigma, r.truth), fine, r.spatial, percent(r.spatial, r.truth));
        }
        std::fflush(stdout);
    }
    return 0;
}
