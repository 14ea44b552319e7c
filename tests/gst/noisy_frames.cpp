// SPDX-License-Identifier: BSD-2-Clause
#include "noisy_frames.h"

#include <algorithm>
#include <cmath>

namespace vz_gst_test {

namespace {

// Builds 8-bit test pictures by adding Gaussian noise to a computed scene, and hashes buffers so
// that they can be compared. For each sample the frame maker evaluates the scene at the panned
// position, adds one scaled deviate, then rounds and clamps. The scene depends only on its
// arguments, while the noise source is shared state that advances with each sample, so a frame's
// noise depends on the seed and on every draw made before it.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kUnitScale = 1.0 / 9007199254740992.0; /* 2^-53 */

/* The texture: levels kTextureMean +- kTextureSpread on a lattice
 * kTextureCell pixels apart, bilinear in between, over waves of amplitude
 * kTextureWaves: between about 48 and 208. */
constexpr int kTextureCell = 4;
constexpr double kTextureMean = 128.0;
constexpr double kTextureSpread = 50.0;
constexpr double kTextureWaves = 30.0;

/* The smooth waves: between about 55 and 200, away from black and white so
 * that no block counts as saturated. */
double waves(int comp, int x, int y) {
    const double c = comp;
    return 128.0 + 45.0 * std::sin(0.11 * x + 0.07 * y + c) +
           28.0 * std::cos(0.05 * (c + 1.0) * x - 0.13 * y);
}

/* A level in -1..1 for lattice point (i, j) of component comp: an integer
 * hash, the same on every platform. */
double lattice(int comp, int i, int j) {
    uint32_t h = static_cast<uint32_t>(i) * 0x9E3779B1u ^ static_cast<uint32_t>(j) * 0x85EBCA77u ^
                 static_cast<uint32_t>(comp) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    // The low 16 bits, 0..65535, map onto -1..1: 0 gives -1 and 65535 gives 1.
    return static_cast<double>(h & 0xFFFFu) / 32767.5 - 1.0;
}

/* x and y are not negative. */
double texture(int comp, int x, int y) {
    // For x = 6 the cell is i = 1 and fx = 0.5, halfway between lattice points 1 and 2. A negative
    // x would truncate towards zero and give a negative weight.
    const int i = x / kTextureCell, j = y / kTextureCell;
    const double fx = static_cast<double>(x % kTextureCell) / kTextureCell;
    const double fy = static_cast<double>(y % kTextureCell) / kTextureCell;
    const double top = lattice(comp, i, j) * (1.0 - fx) + lattice(comp, i + 1, j) * fx;
    const double bottom = lattice(comp, i, j + 1) * (1.0 - fx) + lattice(comp, i + 1, j + 1) * fx;
    return kTextureMean + kTextureSpread * (top * (1.0 - fy) + bottom * fy) +
           kTextureWaves * std::sin(0.05 * x + 0.03 * y + comp);
}

double scene(Scene kind, int comp, int x, int y) {
    return kind == Scene::texture ? texture(comp, x, y) : waves(comp, x, y);
}

} // namespace

uint64_t GaussianSource::next_u64() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double GaussianSource::next_uniform() {
    // The top 53 bits plus one run from 1 to 2^53, all exact in a double. Zero is excluded because
    // next() takes the logarithm.
    return static_cast<double>((next_u64() >> 11) + 1) * kUnitScale;
}

double GaussianSource::next() {
    // Two uniforms yield two independent deviates, so every second call returns the stored sine
    // half and draws nothing.
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    const double r = std::sqrt(-2.0 * std::log(next_uniform()));
    const double t = kTwoPi * next_uniform();
    spare_ = r * std::sin(t);
    has_spare_ = true;
    return r * std::cos(t);
}

GstBuffer *make_noisy_frame(const GstVideoInfo &info, const PlaneSigmas &sigma,
                            GaussianSource &noise, int pan, Scene kind) {
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    // buffer_hash() reads row padding too, so leftover bytes there would make equal pictures hash
    // differently.
    gst_buffer_memset(buffer, 0, 0, info.size); /* padding */
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo *>(&info), buffer, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    for (guint c = 0; c < GST_VIDEO_FRAME_N_COMPONENTS(&frame); c++) {
        auto *data = static_cast<guint8 *>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
        const gint stride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, c);
        const gint pstride = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c);
        // With halved chroma width, a pan of 3 shifts luma by 3 and chroma by 1.
        const int shift = pan >> GST_VIDEO_FORMAT_INFO_W_SUB(info.finfo, c);
        for (gint y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c); y++) {
            for (gint x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH(&frame, c); x++) {
                const double v =
                    scene(kind, static_cast<int>(c), x + shift, y) + sigma[c] * noise.next();
                data[static_cast<gssize>(y) * stride + static_cast<gssize>(x) * pstride] =
                    static_cast<guint8>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    gst_video_frame_unmap(&frame);
    return buffer;
}

uint64_t buffer_hash(GstBuffer *buffer) {
    constexpr uint64_t kOffset = 0xCBF29CE484222325ull;
    constexpr uint64_t kPrime = 0x100000001B3ull;
    GstMapInfo map;
    // A failed map returns 0.
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return 0;
    uint64_t h = kOffset;
    for (gsize i = 0; i < map.size; i++) h = (h ^ map.data[i]) * kPrime;
    gst_buffer_unmap(buffer, &map);
    return h;
}

} // namespace vz_gst_test
