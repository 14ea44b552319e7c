/* SPDX-License-Identifier: BSD-2-Clause */
// The scene the stream tests share: the panel band of 320 x 240 with white
// noise of sigma, moved by motion.
#ifndef VZ_TESTS_STREAM_PANELS_H
#define VZ_TESTS_STREAM_PANELS_H

#include <cstdint>

#include "synth/scene.h"

inline vz::synth::SceneConfig panels(double sigma, vz::synth::Motion motion, uint32_t seed) {
    vz::synth::SceneConfig c;
    c.sigma = sigma;
    c.motion = motion;
    c.seed = seed;
    return c;
}

#endif
