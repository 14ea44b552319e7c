// Accuracy of the estimate: true sigma x scene -> estimated sigma after a
// warm-up, and the relative error. Prints a table; times nothing.
//   accuracy [frames] [width height]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imgcore.h"
#include "noise.h"
#include "synth/scene.h"

namespace {

struct Result {
    double estimate;
    double truth;
};

Result run(double sigma, vz::synth::Motion motion, int frames, int width, int height) {
    vz::synth::SceneConfig config;
    config.width = width;
    config.height = height;
    config.sigma = sigma;
    config.motion = motion;
    config.seed = 11;
    vz::synth::Scene scene(config);
    noise_t *noise = noise_create(0, nullptr);
    // Frames are wrapped without a copy. The estimator keeps the previous
    // frame until the next call, so two buffers take turns.
    std::vector<uint8_t> buffers[2];
    for (auto &b : buffers) b.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    int32_t level = 0;
    for (int i = 0; i < frames; ++i) {
        uint8_t *pixels = buffers[i % 2].data();
        scene.render(i, pixels, width);
        ic_image_t *frame = ic_image_wrap_u8(pixels, width, width, height, nullptr, nullptr);
        level = noise_estimate(noise, frame, nullptr, 8);
        ic_image_delete(frame);
    }
    noise_delete(noise);
    // Pixel levels: the estimator's level_ulp / 65536.
    const double ulp = static_cast<double>((255 * static_cast<int64_t>(level) + 128) >> 8);
    return {ulp / 65536.0, scene.effective_sigma()};
}

} // namespace

// ---- Pan with and without motion alignment ----
// The pan scene again, each frame's reference aligned by vz_align_next
// (null when there is no confident shift) against the plain estimate, for
// pans of one and several whole pixels per frame.
#include "align.h"

namespace {

Result run_pan(double sigma, int step, bool align_on, int frames, int width, int height) {
    vz::synth::SceneConfig config;
    config.width = width;
    config.height = height;
    config.sigma = sigma;
    config.motion = vz::synth::Motion::pan;
    config.seed = 11;
    vz::synth::Scene scene(config);
    // The estimator shuffles its blocks with random(): a fixed seed keeps
    // these rows independent of what ran before them.
    srandom(1);
    noise_t *noise = noise_create(0, nullptr);
    vz_align_t *align = vz_align_create();
    // As in run(): two wrapped buffers take turns. The aligner, like the
    // estimator, only holds on to the previous frame.
    std::vector<uint8_t> buffers[2];
    for (auto &b : buffers) b.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    int32_t level = 0;
    for (int i = 0; i < frames; ++i) {
        uint8_t *pixels = buffers[i % 2].data();
        scene.render(i * step, pixels, width);
        ic_image_t *frame = ic_image_wrap_u8(pixels, width, width, height, nullptr, nullptr);
        const ic_image_t *ref = align_on ? vz_align_next(align, frame, 0, nullptr) : nullptr;
        level = noise_estimate(noise, frame, ref, 8);
        ic_image_delete(frame);
    }
    vz_align_delete(align);
    noise_delete(noise);
    const double ulp = static_cast<double>((255 * static_cast<int64_t>(level) + 128) >> 8);
    return {ulp / 65536.0, scene.effective_sigma()};
}

void print_pan_alignment(int frames, int width, int height) {
    const double sigmas[] = {0.5, 1, 2, 3, 5, 8, 12, 20};
    const int steps[] = {1, 4};
    std::printf("\npan with motion alignment (vz_align_next), px per frame to the left\n\n");
    std::printf("%6s %8s", "sigma", "true");
    for (int step : steps)
        std::printf(" | %dpx plain  %7s | %dpx align  %7s", step, "error", step, "error");
    std::printf("\n");
    for (double sigma : sigmas) {
        std::printf("%6.1f", sigma);
        bool first = true;
        for (int step : steps)
            for (bool align_on : {false, true}) {
                const Result r = run_pan(sigma, step, align_on, frames, width, height);
                if (first) std::printf(" %8.3f", r.truth);
                first = false;
                std::printf(" | %10.3f %+6.1f%%", r.estimate,
                            100.0 * (r.estimate - r.truth) / r.truth);
            }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 40;
    const int width = argc > 3 ? std::atoi(argv[2]) : 320;
    const int height = argc > 3 ? std::atoi(argv[3]) : 240;
    const double sigmas[] = {0.5, 1, 2, 3, 5, 8, 12, 20};
    const vz::synth::Motion motions[] = {vz::synth::Motion::none, vz::synth::Motion::object,
                                         vz::synth::Motion::pan, vz::synth::Motion::ramp};
    std::printf("%d frames of %dx%d, count 8; estimate after the last frame\n\n", frames, width,
                height);
    std::printf("%6s %8s", "sigma", "true");
    for (auto m : motions) std::printf(" | %-8s %7s", vz::synth::motion_name(m), "error");
    std::printf("\n");
    for (double sigma : sigmas) {
        std::printf("%6.1f", sigma);
        bool first = true;
        for (auto m : motions) {
            const Result r = run(sigma, m, frames, width, height);
            if (first) std::printf(" %8.3f", r.truth);
            first = false;
            std::printf(" | %8.3f %+6.1f%%", r.estimate, 100.0 * (r.estimate - r.truth) / r.truth);
        }
        std::printf("\n");
    }
    print_pan_alignment(frames, width, height);
    return 0;
}
