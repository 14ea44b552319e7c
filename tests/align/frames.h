/* SPDX-License-Identifier: BSD-2-Clause */
// Test frames for the alignment tests: windows onto a fixed textured world,
// so that two windows at different offsets are the same picture moved by a
// known number of pixels, each with its own Gaussian noise.
#ifndef VUZUDOVU_TESTS_ALIGN_FRAMES_H
#define VUZUDOVU_TESTS_ALIGN_FRAMES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "align.h"
#include "image_ptr.h"
#include "imgcore.h"
#include "synth/random.h"
#include "synth/scene.h"

namespace vz::test {

struct AlignDeleter {
    void operator()(vz_align_t *align) const { vz_align_delete(align); }
};
using Aligner = std::unique_ptr<vz_align_t, AlignDeleter>;

// A world of value noise at three scales (cells of 64, 16 and 4 pixels) over
// mid grey, between about 60 and 200: texture at every pyramid level. A
// contrast divisor above 1 flattens it towards mid grey.
class World {
public:
    explicit World(uint32_t seed, int32_t contrast_div = 1) : seed_(seed), div_(contrast_div) {}

    int32_t value(int32_t u, int32_t v) const {
        return value_sub(int64_t{u} * kSub, int64_t{v} * kSub);
    }

    // The value at (u, v) / kSub: the world between its pixels, bilinear in
    // every octave, in integers (the same on every platform).
    int32_t value_sub(int64_t u, int64_t v) const {
        const int32_t texture = octave(u, v, 6 + kSubBits, kAmpCoarse) +
                                octave(u, v, 4 + kSubBits, kAmpMid) +
                                octave(u, v, 2 + kSubBits, kAmpFine);
        return kMid + texture / div_;
    }

    static constexpr int kSubBits = 8;
    static constexpr int64_t kSub = int64_t{1} << kSubBits;

private:
    static constexpr int32_t kMid = 128;
    static constexpr int32_t kAmpCoarse = 40;
    static constexpr int32_t kAmpMid = 20;
    static constexpr int32_t kAmpFine = 10;

    // Lattice value in -amp .. amp at lattice point (i, j).
    int32_t lattice(int32_t i, int32_t j, int32_t amp) const {
        const uint32_t h =
            synth::hash32(static_cast<uint32_t>(i) * 0x9E3779B1u ^
                          synth::hash32(static_cast<uint32_t>(j) ^ seed_ * 0x85EBCA6Bu));
        return static_cast<int32_t>(h % static_cast<uint32_t>(2 * amp + 1)) - amp;
    }

    // Bilinear interpolation of the lattice of cells 2^bits units wide.
    int32_t octave(int64_t u, int64_t v, int bits, int32_t amp) const {
        const int64_t cell = int64_t{1} << bits;
        const auto i = static_cast<int32_t>(u >> bits); // arithmetic shifts floor
        const auto j = static_cast<int32_t>(v >> bits);
        const int64_t fu = u & (cell - 1), fv = v & (cell - 1);
        const int64_t top =
            int64_t{lattice(i, j, amp)} * (cell - fu) + int64_t{lattice(i + 1, j, amp)} * fu;
        const int64_t bottom = int64_t{lattice(i, j + 1, amp)} * (cell - fu) +
                               int64_t{lattice(i + 1, j + 1, amp)} * fu;
        const int64_t sum = top * (cell - fv) + bottom * fv;
        const int64_t area = cell * cell;
        return static_cast<int32_t>(sum >= 0 ? (sum + area / 2) / area
                                             : -((-sum + area / 2) / area));
    }

    uint32_t seed_;
    int32_t div_;
};

// A width x height image of `channels` 8-bit channels with pixel (x, y) of
// channel c set to f(c, x, y).
template <class F>
Image make_image(int32_t width, int32_t height, F f, int32_t channels = 1) {
    Image image(ic_image_create(0, 0, (1 << channels) - 1, IC_TYPE_U8, width, height, 0));
    for (int32_t c = 0; c < channels; ++c) {
        int32_t stride = 0;
        uint8_t *p = ic_image_write_pixels_c(image.get(), c, &stride);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                p[static_cast<ptrdiff_t>(y) * stride + x] = static_cast<uint8_t>(f(c, x, y));
    }
    return image;
}

// Pixel (x, y) of channel c.
inline int32_t pixel(const ic_image_t *image, int32_t c, int32_t x, int32_t y) {
    int32_t stride = 0;
    const uint8_t *p = ic_image_read_pixels_c(image, c, &stride);
    return p[static_cast<ptrdiff_t>(y) * stride + x];
}

// The width x height window of world whose top left is world pixel (ox, oy),
// with Gaussian noise of sigma levels from noise_seed, as a one-channel image.
inline Image window(const World &world, int32_t ox, int32_t oy, int32_t width, int32_t height,
                    double sigma, uint64_t noise_seed) {
    synth::Gaussian noise(noise_seed);
    return make_image(width, height, [&](int32_t, int32_t x, int32_t y) {
        return std::clamp(std::nearbyint(world.value(ox + x, oy + y) + sigma * noise.next()), 0.0,
                          255.0);
    });
}

// Frame `index` of the generator's photo-like picture number `picture`,
// width x height, seen by camera, with white noise of sigma.
inline Image photo_frame(int32_t width, int32_t height, const synth::Camera &camera, int index,
                         double sigma, uint32_t picture = 3) {
    synth::SceneConfig config;
    config.width = width;
    config.height = height;
    config.sigma = sigma;
    config.content = synth::Content::photo;
    config.camera = camera;
    config.picture = picture;
    synth::Scene scene(config);
    Image image(ic_image_create(0, 0, 1, IC_TYPE_U8, width, height, 0));
    int32_t stride = 0;
    uint8_t *pixels = ic_image_write_pixels_c(image.get(), 0, &stride);
    scene.render(index, pixels, stride);
    return image;
}

} // namespace vz::test

#endif
