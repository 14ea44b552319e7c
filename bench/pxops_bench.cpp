// SPDX-License-Identifier: BSD-2-Clause
// libpxops primitives in every version this machine runs, on the block
// shapes the estimator uses: 4x4 and 16x16 blocks of a 640-pixel-wide frame,
// copied to and worked on in a packed block buffer; and the table lookup on
// a whole 640x480 frame as well.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pxops.h"

namespace {

constexpr int32_t kFrameStride = 640;
constexpr int32_t kFrameRows = 32;

struct Block {
    int32_t w, h;
};

struct Buffers {
    std::vector<uint8_t> frame, block;
    uint8_t lut[256];
    explicit Buffers(const Block &b)
        : frame(static_cast<size_t>(kFrameStride) * kFrameRows),
          block(static_cast<size_t>(b.w) * static_cast<size_t>(b.h)) {
        uint32_t x = 12345;
        for (uint8_t &v : frame) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        for (size_t i = 0; i < block.size(); i++) block[i] = frame[i * 7 % frame.size()];
        for (int i = 0; i < 256; i++) lut[i] = static_cast<uint8_t>(255 - i);
    }
    // A block of the frame away from its first byte.
    const uint8_t *frame_block() const { return frame.data() + kFrameStride + 5; }
};

using Op = std::function<void(Buffers &, const Block &)>;

struct Primitive {
    const char *name;
    Op run;
};

const Primitive kPrimitives[] = {
    {"sum_u8",
     [](Buffers &m, const Block &b) {
         benchmark::DoNotOptimize(pxo_sum_u8(m.frame_block(), kFrameStride, b.w, b.h));
     }},
    {"sum_sq_u8", // as the estimator calls it: the block buffer as one row
     [](Buffers &m, const Block &b) {
         uint64_t out[2];
         const int32_t n = b.w * b.h;
         pxo_sum_sq_u8(m.block.data(), n, n, 1, out);
         benchmark::DoNotOptimize(out);
     }},
    {"copy_bits",
     [](Buffers &m, const Block &b) {
         pxo_copy_bits(m.block.data(), b.w, 0, m.frame_block(), kFrameStride, 0, 8 * b.w, b.h);
         benchmark::ClobberMemory();
     }},
    {"sub_half_u8",
     [](Buffers &m, const Block &b) {
         pxo_sub_half_u8(m.block.data(), b.w, m.frame_block(), kFrameStride, b.w, b.h);
         benchmark::ClobberMemory();
     }},
    {"lut_u8",
     [](Buffers &m, const Block &b) {
         pxo_lut_u8(m.block.data(), b.w, b.w, b.h, m.lut);
         benchmark::ClobberMemory();
     }},
};

const Block kBlocks[] = {{4, 4}, {16, 16}};

void run(benchmark::State &state, const std::string &impl, const Primitive &p, const Block &b) {
    if (pxo_set_impl(impl.c_str()) != PXO_OK) {
        state.SkipWithError("version not offered");
        return;
    }
    Buffers m(b);
    for (auto _ : state) p.run(m, b);
    state.SetBytesProcessed(state.iterations() * b.w * b.h);
}

// The lookup's real work: a whole frame, as the threshold table is applied.
void lut_frame(benchmark::State &state, const std::string &impl) {
    constexpr int32_t kW = 640, kH = 480;
    if (pxo_set_impl(impl.c_str()) != PXO_OK) {
        state.SkipWithError("version not offered");
        return;
    }
    std::vector<uint8_t> img(static_cast<size_t>(kW) * kH);
    uint8_t lut[256];
    for (size_t i = 0; i < img.size(); i++) img[i] = static_cast<uint8_t>(i * 37 + i / kW);
    for (int i = 0; i < 256; i++) lut[i] = static_cast<uint8_t>(i * 7 + 3);
    for (auto _ : state) {
        pxo_lut_u8(img.data(), kW, kW, kH, lut);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kW * kH);
}

} // namespace

int main(int argc, char **argv) {
    for (const Primitive &p : kPrimitives)
        for (const Block &b : kBlocks)
            for (int32_t i = 0; pxo_impl_name(i); i++) {
                const std::string impl = pxo_impl_name(i);
                const std::string name = std::string(p.name) + "/" + std::to_string(b.w) + "x" +
                                         std::to_string(b.h) + "/" + impl;
                benchmark::RegisterBenchmark(name.c_str(), run, impl, p, b);
            }
    for (int32_t i = 0; pxo_impl_name(i); i++) {
        const std::string impl = pxo_impl_name(i);
        benchmark::RegisterBenchmark(("lut_u8/640x480/" + impl).c_str(), lut_frame, impl);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
