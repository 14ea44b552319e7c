/* SPDX-License-Identifier: BSD-2-Clause */
// The encode-decode round trip of the film-grain proof: the clean clip coded
// by aomenc with a grain table, decoded by dav1d with and without grain.
#ifndef VZ_TESTS_GRAIN_E2E_H
#define VZ_TESTS_GRAIN_E2E_H

#include <string>

#include "grain_clip.h"

namespace vz::grain::test {

// Lean settings: a fast preset at high quality.
constexpr const char *kEncoderSettings = "--cpu-used=6 --end-usage=q --cq-level=12";

struct Decoded {
    Clip with_grain, without_grain;
    std::string error; // empty when all went well
};

// Encodes dir/clean.y4m (written from clean) with extra encoder options
// (a table, or a denoise level) and decodes it twice.
Decoded round_trip(const Clip &clean, const std::string &dir, const std::string &options);

} // namespace vz::grain::test

#endif
