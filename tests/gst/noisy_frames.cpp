#include "noisy_frames.h"

#include <algorithm>
#include <cmath>

namespace vz_gst_test {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kUnitScale = 1.0 / 9007199254740992.0; /* 2^-53 */

/* The scene: smooth waves between about 55 and 200, away from black and
 * white so that no block counts as saturated. */
double scene(int comp, int x, int y)
{
    const double c = comp;
    return 128.0 + 45.0 * std::sin(0.11 * x + 0.07 * y + c) +
           28.0 * std::cos(0.05 * (c + 1.0) * x - 0.13 * y);
}

} // namespace

uint64_t GaussianSource::next_u64()
{
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double GaussianSource::next_uniform()
{
    return static_cast<double>((next_u64() >> 11) + 1) * kUnitScale;
}

double GaussianSource::next()
{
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
                            GaussianSource &noise)
{
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    gst_buffer_memset(buffer, 0, 0, info.size); /* padding */
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo *>(&info), buffer,
                             GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    for (guint c = 0; c < GST_VIDEO_FRAME_N_COMPONENTS(&frame); c++) {
        auto *data = static_cast<guint8 *>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
        const gint stride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, c);
        const gint pstride = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c);
        for (gint y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c); y++) {
            for (gint x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH(&frame, c); x++) {
                const double v = scene(static_cast<int>(c), x, y) + sigma[c] * noise.next();
                data[static_cast<gssize>(y) * stride + static_cast<gssize>(x) * pstride] =
                    static_cast<guint8>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    gst_video_frame_unmap(&frame);
    return buffer;
}

uint64_t buffer_hash(GstBuffer *buffer)
{
    constexpr uint64_t kOffset = 0xCBF29CE484222325ull;
    constexpr uint64_t kPrime = 0x100000001B3ull;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return 0;
    uint64_t h = kOffset;
    for (gsize i = 0; i < map.size; i++)
        h = (h ^ map.data[i]) * kPrime;
    gst_buffer_unmap(buffer, &map);
    return h;
}

} // namespace vz_gst_test
