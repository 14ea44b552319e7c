// SPDX-License-Identifier: BSD-2-Clause
// Cost of one noise_estimate call against the frame size, beside the cost
// of copying one frame with memcpy (what a full copy per call would cost),
// for every version of the pixel primitives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "frames.h"
#include "imgcore.h"
#include "noise.h"
#include "pxops.h"

namespace {

using vz::bench::dims;
using vz::bench::kSizes;
using vz::bench::Size;

ic_image_t *make_frame(Size s, uint32_t seed) {
    return vz::bench::make_textured_frame(s.width, s.height, seed);
}

void estimate(benchmark::State &state, Size size, const char *impl) {
    if (pxo_set_impl(impl) != PXO_OK) {
        state.SkipWithError("version not offered here");
        return;
    }
    ic_image_t *frames[2] = {make_frame(size, 1), make_frame(size, 2)};
    noise_t *noise = noise_create(0, nullptr);
    noise_estimate(noise, frames[0], nullptr, 8);
    noise_estimate(noise, frames[1], nullptr, 8); // past the first, full-ring call
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(noise_estimate(noise, frames[i++ & 1], nullptr, 8));
    noise_delete(noise);
    for (ic_image_t *f : frames) ic_image_delete(f);
    pxo_set_impl(pxo_impl_name(0));
}

// One estimator and its own frames per thread: estimates per second should
// grow with the threads, nothing being shared on the per-frame path.
void estimate_threads(benchmark::State &state) {
    const Size size = {1920, 1080};
    const uint32_t base = 10u * static_cast<uint32_t>(state.thread_index() + 1);
    ic_image_t *frames[2] = {make_frame(size, base), make_frame(size, base + 1)};
    noise_t *noise = noise_create(0, nullptr);
    noise_estimate(noise, frames[0], nullptr, 8);
    noise_estimate(noise, frames[1], nullptr, 8);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(noise_estimate(noise, frames[i++ & 1], nullptr, 8));
    state.SetItemsProcessed(state.iterations());
    noise_delete(noise);
    for (ic_image_t *f : frames) ic_image_delete(f);
}

const int kRegistered = [] {
    for (const Size &s : kSizes) {
        vz::bench::register_frame_memcpy(s);
        for (int32_t v = 0; pxo_impl_name(v); ++v) {
            const char *impl = pxo_impl_name(v);
            benchmark::RegisterBenchmark(("noise_estimate/" + dims(s) + "/" + impl).c_str(),
                                         estimate, s, impl);
        }
    }
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    auto *threaded =
        benchmark::RegisterBenchmark("noise_estimate_threads/1920x1080", estimate_threads);
    for (int n : {1, 2, 4})
        if (n < cores) threaded->Threads(n);
    threaded->Threads(cores > 0 ? cores : 1)->UseRealTime();
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
