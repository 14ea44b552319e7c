// SPDX-License-Identifier: BSD-2-Clause
// Feeds an estimator `calls` frames of width x height (two noisy textured
// frames in turn), for counting instructions per call under callgrind:
//   estimate_calls WIDTH HEIGHT CALLS
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "frames.h"
#include "imgcore.h"
#include "noise.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: estimate_calls WIDTH HEIGHT CALLS\n");
        return 2;
    }
    const int32_t width = std::atoi(argv[1]), height = std::atoi(argv[2]),
                  calls = std::atoi(argv[3]);
    ic_image_t *frames[2] = {vz::bench::make_textured_frame(width, height, 1),
                             vz::bench::make_textured_frame(width, height, 2)};
    noise_t *noise = noise_create(0, nullptr);
    int32_t level = 0;
    for (int32_t i = 0; i < calls; ++i) level = noise_estimate(noise, frames[i & 1], nullptr, 8);
    std::printf("%d\n", level);
    noise_delete(noise);
    for (ic_image_t *f : frames) ic_image_delete(f);
    return 0;
}
