/* SPDX-License-Identifier: BSD-2-Clause */
// Test frames, a clip writer and the copy floor shared by the benchmarks.
#ifndef VUZUDOVU_BENCH_FRAMES_H
#define VUZUDOVU_BENCH_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imgcore.h"

namespace vz::bench {

// The frame sizes the per-call benchmarks compare.
struct Size {
    int32_t width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};

// "WIDTHxHEIGHT", for benchmark names.
inline std::string dims(Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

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
            p[static_cast<ptrdiff_t>(y) * stride + x] =
                static_cast<uint8_t>(60 + texture + (seed >> 29));
        }
    return image;
}

// A 4:2:0 YUV4MPEG file at 25 fps of width x height luma frames with flat
// chroma, for an encoder to read; a file that cannot be made ends the run.
class FlatChromaY4m {
public:
    FlatChromaY4m(const std::string &path, int width, int height)
        : file_(std::fopen(path.c_str(), "wb")),
          chroma_(static_cast<size_t>((width / 2) * (height / 2)) * 2, 128) {
        if (!file_) std::exit(1);
        std::fprintf(file_, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", width, height);
    }
    ~FlatChromaY4m() { std::fclose(file_); }
    FlatChromaY4m(const FlatChromaY4m &) = delete;
    FlatChromaY4m &operator=(const FlatChromaY4m &) = delete;
    void write(const std::vector<uint8_t> &luma) {
        std::fprintf(file_, "FRAME\n");
        std::fwrite(luma.data(), 1, luma.size(), file_);
        std::fwrite(chroma_.data(), 1, chroma_.size(), file_);
    }

private:
    FILE *file_;
    std::vector<uint8_t> chroma_;
};

} // namespace vz::bench

#ifdef BENCHMARK_BENCHMARK_H_
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vz::bench {

// One memcpy of a width x height frame: what a full copy per call would cost.
// Both buffers are 64-byte aligned, like image rows; from a misaligned
// destination some memcpy versions run at a tenth of their speed, which
// would make the floor look higher than it is.
inline void frame_memcpy(benchmark::State &state, int32_t width, int32_t height) {
    constexpr size_t kAlign = 64;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t padded = (bytes + kAlign - 1) / kAlign * kAlign;
    struct Free {
        void operator()(void *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> src(static_cast<uint8_t *>(std::aligned_alloc(kAlign, padded)));
    std::unique_ptr<uint8_t, Free> dst(static_cast<uint8_t *>(std::aligned_alloc(kAlign, padded)));
    if (!src || !dst) {
        state.SkipWithError("out of memory");
        return;
    }
    std::memset(src.get(), 1, bytes);
    std::memset(dst.get(), 0, bytes);
    for (auto _ : state) {
        std::memcpy(dst.get(), src.get(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Registers memcpy_frame/WIDTHxHEIGHT, the copy floor, for a frame size.
inline void register_frame_memcpy(Size s) {
    benchmark::RegisterBenchmark(
        ("memcpy_frame/" + dims(s)).c_str(),
        [](benchmark::State &state, Size size) { frame_memcpy(state, size.width, size.height); },
        s);
}

} // namespace vz::bench
#endif

#endif
