/* SPDX-License-Identifier: BSD-2-Clause */
// Link-time seams around the platform: the estimator's calls to these
// functions reach the wrappers in seams.cpp (-Wl,--wrap), which record them,
// can make them fail, and otherwise call the real function.
#ifndef VUZUDOVU_TESTS_NOISE_SEAMS_H
#define VUZUDOVU_TESTS_NOISE_SEAMS_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "imgcore.h"

namespace seam {

struct Call {
    std::string name;
    const void *image; // first argument, for image calls
    std::vector<int64_t> args;
};

struct State {
    // Allocations (malloc, calloc and pxo_malloc together), counted while armed.
    bool armed = false;
    int alloc_calls = 0;
    int fail_alloc_at = 0; // 1-based; 0: none fails
    std::set<void *> live; // made while armed and not yet freed
    // Image copies and creations: fail the nth (1-based; 0: none).
    int copy_calls = 0;
    int fail_copy_at = 0;
    int create_calls = 0;
    int fail_create_at = 0;
    // Returned by pxo_align when not 0.
    int32_t align = 0;
    // Returned by random() in turn while not empty.
    std::vector<long> random_values;
    size_t random_next = 0;
    // Recorded calls: property reads, image operations, log and backtrace.
    bool record = false;
    std::vector<Call> calls;
};

State &state();
void reset();

// The recorded calls named name.
std::vector<Call> calls_named(const std::string &name);

} // namespace seam

#endif
