// SPDX-License-Identifier: BSD-2-Clause
// Fuzzer of noise_compute_log_thresholds: arbitrary amplitudes and offsets on
// images of any size, channel count and pixel type, made by the library, a
// copy sharing another image's pixels, or a wrapped caller buffer, and null.
// Checked: a null image or an offset outside 0 .. 255.0 changes nothing; any
// other call writes the table a direct evaluation of the rules gives, maps
// channel 0 through it and touches nothing else: not the other channels,
// not an image sharing the pixels, not a wrapped buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "imgcore.h"
#include "input.h"
#include "noise.h"
#include "qmath.h"

namespace {

constexpr int32_t kCodeRange = QM_FULL_SCALE * QM_ONE(QM_Q16); // 255.0 in Q16
constexpr int32_t kMaxSide = 300;
constexpr uint8_t kUnwritten = 0xA7;

// The code's slope at codes 0, 16, ... 256 in Q24.
constexpr int64_t kSlope[17] = {
    771515377, 544802844, 384710623, 271662050, 191833204, 135462279, 95656203, 67547286, 47698263,
    33681956,  23784388,  16795268,  11859916,  8374837,   5913861,   4176052,  2948904,
};

int32_t low32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// v rounded by n bits, half up, cut to 32 bits.
int32_t rounded(int64_t v, int n) {
    return low32(((v >> (n - 1)) + 1) >> 1);
}

FUZZ_UNTRACED void thresholds_reference(int32_t level, int32_t factor, int32_t offset,
                                        uint8_t lut[256]) {
    const int32_t s = rounded(int64_t{level} * factor, QM_Q24);
    const int64_t d = kCodeRange - int64_t{offset};
    const int32_t g = low32(((int64_t{QM_FULL_SCALE} << 32) + d / 2) / d);
    const int32_t q = low32(((d << QM_Q16) + kCodeRange / 2) / kCodeRange);
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t x = low32(int64_t{offset} + int64_t{i} * q);
        const int32_t c = ((x >> 15) + 1) >> 1;
        FUZZ_CHECK(c >= 0 && c <= 255);
        const int32_t k = c / 16;
        const int32_t f = c - 16 * k;
        const int32_t v =
            low32(kSlope[k] + rounded((kSlope[k + 1] - kSlope[k]) * (int64_t{f} << 20), 24));
        const int32_t slope = rounded(v, 8);
        const int32_t a = rounded(int64_t{slope} * s, QM_Q16);
        const int32_t b = rounded(int64_t{a} * g, QM_Q16);
        const int32_t y = rounded(low32(int64_t{QM_FULL_SCALE} * b), QM_Q16);
        lut[i] = static_cast<uint8_t>(y < 0 ? 0 : y > 255 ? 255 : y);
    }
}

int32_t pick_offset(vz::fuzz::Input &in) {
    switch (in.range(0, 3)) {
    case 0:
        return in.range(0, kCodeRange - 1);
    case 1:
        return kCodeRange - in.range(-4, 4); // around the end of the range
    case 2:
        return in.range(-4, 4); // around its start
    default:
        return in.i32();
    }
}

int32_t pick_amplitude(vz::fuzz::Input &in) {
    return in.flag() ? in.range(0, QM_ONE(QM_Q24)) : in.i32();
}

// Every channel's pixels row by row (rows cut to their pixels).
FUZZ_UNTRACED std::vector<std::vector<uint8_t>> snapshot(const ic_image_t *image) {
    std::vector<std::vector<uint8_t>> planes;
    for (int32_t c = 0; c < ic_image_get_channels(image); ++c) {
        int32_t stride = 0;
        const uint8_t *p = ic_image_read_pixels_c(image, c, &stride);
        const int32_t row =
            ic_image_get_width(image) * (ic_image_get_type_c(image, c) == IC_TYPE_U16 ? 2 : 1);
        std::vector<uint8_t> plane;
        for (int32_t y = 0; y < ic_image_get_height(image) && p; ++y)
            plane.insert(plane.end(), p + static_cast<ptrdiff_t>(y) * stride,
                         p + static_cast<ptrdiff_t>(y) * stride + row);
        planes.push_back(std::move(plane));
    }
    return planes;
}

FUZZ_UNTRACED void fill_channels(vz::fuzz::Input &in, ic_image_t *image) {
    const uint8_t seed = in.byte();
    for (int32_t c = 0; c < ic_image_get_channels(image); ++c) {
        int32_t stride = 0;
        uint8_t *p = ic_image_write_pixels_c(image, c, &stride);
        const int32_t row =
            ic_image_get_width(image) * (ic_image_get_type_c(image, c) == IC_TYPE_U16 ? 2 : 1);
        for (int32_t y = 0; y < ic_image_get_height(image) && p; ++y)
            for (int32_t x = 0; x < row; ++x)
                p[static_cast<ptrdiff_t>(y) * stride + x] =
                    static_cast<uint8_t>(seed + 7 * x + 13 * y + 101 * c);
    }
}

enum class source { none, created, shared_copy, wrapped };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vz::fuzz::Input in(data, size);
    const int32_t level = pick_amplitude(in);
    const int32_t factor = pick_amplitude(in);
    const int32_t offset = pick_offset(in);
    const auto kind = static_cast<source>(in.range(0, 3));
    const int32_t width = in.range(0, kMaxSide);
    const int32_t height = in.range(0, kMaxSide);

    ic_image_t *image = nullptr;
    ic_image_t *sharer = nullptr; // holds the pixels the image started with
    std::vector<uint8_t> wrapped;
    if (kind == source::created || kind == source::shared_copy) {
        const int32_t mask = in.range(1, 7);
        const int32_t type = in.flag() ? IC_TYPE_U16 : IC_TYPE_U8;
        const int32_t xpos = in.range(-8, 8);
        const int32_t ypos = in.range(-8, 8);
        const int32_t lod = in.range(0, 3);
        image = ic_image_create(xpos, ypos, mask, type, width, height, lod);
        FUZZ_CHECK(image != nullptr);
        fill_channels(in, image);
        if (kind == source::shared_copy) {
            sharer = image;
            image = ic_image_copy(sharer, IC_LOD_SOURCE, 0);
            FUZZ_CHECK(image != nullptr);
        }
    } else if (kind == source::wrapped) {
        const int32_t stride = width + in.range(0, 17);
        wrapped.assign(static_cast<size_t>(stride) * static_cast<size_t>(height) + 1, 0);
        for (size_t i = 0; i < wrapped.size(); ++i)
            wrapped[i] = static_cast<uint8_t>(in.byte() ^ (i * 31));
        image = ic_image_wrap_u8(wrapped.data(), stride, width, height, nullptr, nullptr);
        FUZZ_CHECK(image != nullptr);
    }

    const std::vector<uint8_t> wrapped_before = wrapped;
    const auto before = snapshot(image);
    const auto sharer_before = snapshot(sharer);
    uint8_t lut[256];
    std::memset(lut, kUnwritten, sizeof lut);

    noise_compute_log_thresholds(image, level, factor, offset, lut);

    FUZZ_CHECK(wrapped == wrapped_before);
    FUZZ_CHECK(snapshot(sharer) == sharer_before);
    const auto after = snapshot(image);
    if (!image || offset < 0 || offset >= kCodeRange) {
        for (uint8_t v : lut) FUZZ_CHECK(v == kUnwritten);
        FUZZ_CHECK(after == before);
    } else {
        uint8_t expect[256];
        thresholds_reference(level, factor, offset, expect);
        FUZZ_CHECK(std::memcmp(lut, expect, sizeof lut) == 0);
        for (uint8_t v : lut) vz::fuzz::fold(v);
        FUZZ_CHECK(after.size() == before.size());
        // Channel 0 through the table (of a 16-bit channel its first row
        // bytes, as many as the image is wide), the others unchanged.
        const int32_t row = ic_image_get_type_c(image, 0) == IC_TYPE_U16 ? 2 * width : width;
        for (size_t i = 0; i < before[0].size(); ++i) {
            const bool mapped = static_cast<int32_t>(i % static_cast<size_t>(row)) < width;
            FUZZ_CHECK(after[0][i] == (mapped ? lut[before[0][i]] : before[0][i]));
        }
        for (size_t c = 1; c < before.size(); ++c) FUZZ_CHECK(after[c] == before[c]);
    }
    ic_image_delete(image);
    ic_image_delete(sharer);
    return 0;
}
