/* SPDX-License-Identifier: BSD-2-Clause */
// The translation search over two pyramids of the same geometry.
#ifndef VZ_ALIGN_SEARCH_H
#define VZ_ALIGN_SEARCH_H

#include <cstdint>
#include <vector>

#include "pyramid.h"

namespace vz::align {

struct Shift {
    int32_t dx = 0, dy = 0;
    int32_t confidence = 0; // Q16
};

// Cost of a candidate, kept per coarse candidate for the confidence.
struct Cost {
    uint64_t sum = 0;   // absolute differences of the valid pairs
    uint64_t count = 0; // valid pairs
};

// The shift that carries prev onto cur, searched over at least +-range
// pixels at full resolution. surface is scratch space for the coarse costs,
// kept by the caller so that steady use allocates nothing; false when it
// cannot grow (memory).
bool estimate_shift(const Pyramid &prev, const Pyramid &cur, int32_t range,
                    std::vector<uint64_t> &surface, Shift *out);

} // namespace vz::align

#endif
