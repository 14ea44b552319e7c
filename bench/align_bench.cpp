// SPDX-License-Identifier: BSD-2-Clause
// Cost of the motion alignment per frame against the frame size: the
// stream call (estimate and aligned reference), the estimate alone with and
// without the previous frame's pyramid kept, building a reference, and a
// frame memcpy for scale; on a whole-pixel pan and on a hand-held camera
// that zooms (a sub-pixel field and its reference).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "align.h"
#include "frames.h"
#include "imgcore.h"
#include "synth/scene.h"

namespace {

using vz::bench::dims;
using vz::bench::kSizes;
using vz::bench::Size;

// Apart from the noise, consecutive frames show the same picture moved by
// this much, within the search range.
constexpr int32_t kPanX = -3, kPanY = 2;

// A textured picture at every scale from a small hash of our own, plus
// noise of a few levels from an LCG; frame `index` is the world seen from
// (index * kPanX, index * kPanY) back.
uint32_t hash(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    return h ^ (h >> 16);
}

int32_t world(int32_t u, int32_t v) {
    const auto cell = [](int32_t a, int32_t b, int bits) {
        return static_cast<int32_t>(hash(static_cast<uint32_t>(a >> bits) * 0x9E3779B1u ^
                                         static_cast<uint32_t>(b >> bits)) &
                                    31u);
    };
    return 60 + cell(u, v, 6) * 2 + cell(u, v, 3) + cell(u, v, 1);
}

ic_image_t *make_frame(Size s, int32_t index) {
    ic_image_t *image = ic_image_create(0, 0, 1, IC_TYPE_U8, s.width, s.height, 0);
    int32_t stride = 0;
    uint8_t *p = ic_image_write_pixels_c(image, 0, &stride);
    uint32_t seed = 12345u + static_cast<uint32_t>(index);
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int32_t value =
                world(x - index * kPanX, y - index * kPanY) + static_cast<int32_t>(seed >> 29);
            p[static_cast<ptrdiff_t>(y) * stride + x] = static_cast<uint8_t>(value);
        }
    return image;
}

// Frame index of the generator's hand-held zoom over a photo-like picture,
// without noise.
ic_image_t *make_camera_frame(Size s, int32_t index) {
    int count = 0;
    const vz::synth::CameraScene *scenes = vz::synth::camera_scenes(&count);
    vz::synth::SceneConfig config;
    config.width = s.width;
    config.height = s.height;
    config.sigma = 2.0;
    config.content = vz::synth::Content::photo;
    config.camera = scenes[count - 1].camera;
    vz::synth::Scene scene(config);
    ic_image_t *image = ic_image_create(0, 0, 1, IC_TYPE_U8, s.width, s.height, 0);
    int32_t stride = 0;
    uint8_t *pixels = ic_image_write_pixels_c(image, 0, &stride);
    scene.render(index, pixels, stride);
    return image;
}

using MakeFrame = ic_image_t *(*)(Size, int32_t);

// The per-frame stream call. Frames 0 and 1 take turns, so every call sees a
// shift (one way, then back) and builds a reference.
void align_next(benchmark::State &state, Size size, MakeFrame make, bool field) {
    ic_image_t *frames[2] = {make(size, 0), make(size, 1)};
    vz_align_t *align = vz_align_create();
    vz_shift_t shift = {};
    vz_align_next(align, frames[0], 0, &shift);
    int i = 1;
    for (auto _ : state) benchmark::DoNotOptimize(vz_align_next(align, frames[i++ & 1], 0, &shift));
    // The field of the last call, for the record: in pixels at the centre,
    // the zoom and the rotation in 1/1000.
    vz_field_t last;
    if (vz_align_field(align, &last)) {
        state.counters["fx"] = last.fx / 256.0;
        state.counters["fy"] = last.fy / 256.0;
        state.counters["zoom_permille"] = last.xx * 1000.0 / (1 << 20);
        state.counters["turn_permille"] = last.yx * 1000.0 / (1 << 20);
    }
    if (shift.confidence < VZ_ALIGN_CONFIDENT || (field && !vz_align_field(align, nullptr)) ||
        (!field && shift.dx != kPanX && shift.dx != -kPanX))
        state.SkipWithError("the test frames were not aligned as expected");
    vz_align_delete(align);
    for (ic_image_t *f : frames) ic_image_delete(f);
}

// The estimate alone; with keep_pyramid the previous call's cur is this
// call's prev, as in a stream, otherwise both pyramids are built.
void align_estimate(benchmark::State &state, Size size, MakeFrame make, bool keep_pyramid) {
    ic_image_t *frames[2] = {make(size, 0), make(size, 1)};
    vz_align_t *align = vz_align_create();
    vz_shift_t shift = {};
    int i = 0;
    for (auto _ : state) {
        const int a = keep_pyramid ? (i & 1) : 0;
        benchmark::DoNotOptimize(vz_align_estimate(align, frames[a], frames[1 - a], 0, &shift));
        ++i;
    }
    vz_align_delete(align);
    for (ic_image_t *f : frames) ic_image_delete(f);
}

void align_reference(benchmark::State &state, Size size) {
    ic_image_t *frames[2] = {make_frame(size, 0), make_frame(size, 1)};
    for (auto _ : state) {
        ic_image_t *ref = vz_align_reference(frames[0], frames[1], 0, kPanX, kPanY);
        benchmark::DoNotOptimize(ref);
        ic_image_delete(ref);
    }
    for (ic_image_t *f : frames) ic_image_delete(f);
}

const int kRegistered = [] {
    for (const Size &s : kSizes) {
        vz::bench::register_frame_memcpy(s);
        benchmark::RegisterBenchmark(("vz_align_next/" + dims(s)).c_str(), align_next, s,
                                     make_frame, false);
        benchmark::RegisterBenchmark(("vz_align_next/" + dims(s) + "/camera").c_str(), align_next,
                                     s, make_camera_frame, true);
        benchmark::RegisterBenchmark(("vz_align_estimate/" + dims(s) + "/stream").c_str(),
                                     align_estimate, s, make_frame, true);
        benchmark::RegisterBenchmark(("vz_align_estimate/" + dims(s) + "/camera").c_str(),
                                     align_estimate, s, make_camera_frame, true);
        benchmark::RegisterBenchmark(("vz_align_estimate/" + dims(s) + "/pair").c_str(),
                                     align_estimate, s, make_frame, false);
        benchmark::RegisterBenchmark(("vz_align_reference/" + dims(s)).c_str(), align_reference, s);
    }
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
