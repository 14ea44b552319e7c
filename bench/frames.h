// Test frames and the copy floor shared by the benchmarks.
#ifndef VUZUDOVU_BENCH_FRAMES_H
#define VUZUDOVU_BENCH_FRAMES_H

#include <cstddef>
#include <cstdint>

#include "imgcore.h"

namespace vz::bench {

// A width x height frame of coarse texture plus a little noise from a small
// generator of our own, so that every block is examined.
inline ic_image_t *make_textured_frame(int32_t width, int32_t height, uint32_t seed) {
    ic_image_t *image = ic_image_create(0, 0, 1, IC_TYPE_U8, width, height, 0);
    int32_t stride = 0;
    uint8_t *p = ic_image_write_pixels_c(image, 0, &stride);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int texture = ((x / 7 + y / 5) % 3) * 40 + (x * 3 + y) % 50;
            p[static_cast<ptrdiff_t>(y) * stride + x] = static_cast<uint8_t>(60 + texture + (seed >> 29));
        }
    return image;
}

} // namespace vz::bench

#ifdef BENCHMARK_BENCHMARK_H_
#include <cstring>
#include <vector>

namespace vz::bench {

// One memcpy of a width x height frame: what a full copy per call would cost.
inline void frame_memcpy(benchmark::State &state, int32_t width, int32_t height) {
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

} // namespace vz::bench
#endif

#endif
