/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Synthetic video frames with Gaussian noise of known standard deviation:
 * a textured scene, fixed or panning, every frame with fresh noise, laid
 * out in any 8-bit YUV or grey format that GstVideoInfo describes.
 */
#ifndef VUZUDOVU_TESTS_GST_NOISY_FRAMES_H
#define VUZUDOVU_TESTS_GST_NOISY_FRAMES_H

#include <gst/video/video.h>

#include <array>
#include <cstdint>

namespace vz_gst_test {

/* Deterministic normal deviates: splitmix64 and the Box-Muller transform. */
class GaussianSource {
public:
    explicit GaussianSource(uint64_t seed) : state_(seed) {}
    double next();

private:
    uint64_t next_u64();
    double next_uniform(); /* in (0, 1] */

    uint64_t state_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

/* Noise standard deviation per component (Y, U, V), in pixel levels. */
using PlaneSigmas = std::array<double, 3>;

/* The picture under the noise, away from black and white either way. */
enum class Scene {
    waves,   /* smooth waves, in which little changes from pixel to pixel */
    texture, /* finer: random levels on a 4-pixel grid, smoothly joined, over
                gentle waves; a pan of one pixel changes almost every block */
};

/* A new buffer of the layout info: the scene plus noise of sigma[c] in
 * component c, rounded and clamped to 0..255. The scene is moved left by
 * pan luma pixels (pan >> the horizontal subsampling in chroma). */
GstBuffer *make_noisy_frame(const GstVideoInfo &info, const PlaneSigmas &sigma,
                            GaussianSource &noise, int pan = 0, Scene scene = Scene::waves);

/* FNV-1a hash of a buffer's bytes. */
uint64_t buffer_hash(GstBuffer *buffer);

} // namespace vz_gst_test

#endif
