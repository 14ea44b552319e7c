// Feeds an estimator `calls` frames of width x height (two noisy textured
// frames in turn), for counting instructions per call under callgrind:
//   estimate_calls WIDTH HEIGHT CALLS
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imgcore.h"
#include "noise.h"

namespace {

ic_image_t *make_frame(int32_t width, int32_t height, uint32_t seed) {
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

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: estimate_calls WIDTH HEIGHT CALLS\n");
        return 2;
    }
    const int32_t width = std::atoi(argv[1]), height = std::atoi(argv[2]), calls = std::atoi(argv[3]);
    ic_image_t *frames[2] = {make_frame(width, height, 1), make_frame(width, height, 2)};
    noise_t *noise = noise_create(0, nullptr);
    int32_t level = 0;
    for (int32_t i = 0; i < calls; ++i) level = noise_estimate(noise, frames[i & 1], nullptr, 8);
    std::printf("%d\n", level);
    noise_delete(noise);
    for (ic_image_t *f : frames) ic_image_delete(f);
    return 0;
}
