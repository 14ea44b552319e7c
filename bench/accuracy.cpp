// SPDX-License-Identifier: BSD-2-Clause
// Accuracy of the estimate: true sigma x scene -> estimated sigma after a
// warm-up, and the relative error, for the panel scenes and, with motion
// alignment, for pans and camera motion over photo-like pictures. Prints
// tables; times nothing.
//   accuracy [frames] [width height]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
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

// The estimate after the last of `frames` frames of scene, frame i showing
// scene frame i * step, with or without the aligned references.
Result run_aligned(const vz::synth::SceneConfig &config, int step, bool align_on, int frames,
                   std::shared_ptr<vz::synth::CleanFrames> cache = nullptr) {
    vz::synth::Scene scene(config, std::move(cache));
    const int width = config.width, height = config.height;
    // The estimator shuffles its blocks with random(): a fixed seed keeps
    // every clip independent of what ran before it.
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

double relative_error(const Result &r) {
    return (r.estimate - r.truth) / r.truth;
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
                vz::synth::SceneConfig config;
                config.width = width;
                config.height = height;
                config.sigma = sigma;
                config.motion = vz::synth::Motion::pan;
                config.seed = 11;
                const Result r = run_aligned(config, step, align_on, frames);
                if (first) std::printf(" %8.3f", r.truth);
                first = false;
                std::printf(" | %10.3f %+6.1f%%", r.estimate, 100.0 * relative_error(r));
            }
        std::printf("\n");
    }
}

// ---- Camera motion over photo-like pictures ----
// Every camera scene of the generator, plain and aligned: the median over a
// few pictures (each with its own noise) of the relative error, in percent.
constexpr int kPictures = 3;

// The clean clips of one camera scene, one per picture, shared by all
// noise levels.
using Clips = std::shared_ptr<vz::synth::CleanFrames>[kPictures];

double median_error(const vz::synth::Camera &camera, double sigma, bool align_on, int frames,
                    int width, int height, Clips &clips) {
    double errors[kPictures];
    for (int p = 0; p < kPictures; ++p) {
        vz::synth::SceneConfig config;
        config.width = width;
        config.height = height;
        config.sigma = sigma;
        config.content = vz::synth::Content::photo;
        config.camera = camera;
        config.picture = static_cast<uint32_t>(p + 1);
        config.seed = static_cast<uint32_t>(21 + p);
        errors[p] = relative_error(run_aligned(config, 1, align_on, frames, clips[p]));
    }
    std::sort(errors, errors + kPictures);
    return errors[kPictures / 2];
}

void print_camera_scenes(int frames, int width, int height) {
    const double sigmas[] = {0.5, 1, 2, 3, 5, 8};
    std::printf("\ncamera motion over photo-like pictures: median relative error over %d "
                "pictures, plain / aligned\n\n",
                kPictures);
    std::printf("%-16s", "scene");
    for (double sigma : sigmas) std::printf(" | s%-4g plain  align", sigma);
    std::printf("\n");
    int count = 0;
    const vz::synth::CameraScene *scenes = vz::synth::camera_scenes(&count);
    for (int i = 0; i < count; ++i) {
        std::printf("%-16s", scenes[i].name);
        Clips clips;
        for (auto &c : clips) c = std::make_shared<vz::synth::CleanFrames>();
        for (double sigma : sigmas) {
            const double plain =
                median_error(scenes[i].camera, sigma, false, frames, width, height, clips);
            const double aligned =
                median_error(scenes[i].camera, sigma, true, frames, width, height, clips);
            std::printf(" | %+6.1f%% %+6.1f%%", 100.0 * plain, 100.0 * aligned);
        }
        std::printf("\n");
        std::fflush(stdout);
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
    print_camera_scenes(frames, width, height);
    return 0;
}
