/* SPDX-License-Identifier: BSD-2-Clause */
/* The exhaustive sweeps: run only when VZ_QMATH_EXHAUSTIVE=1, over all
 * cores. */
#ifndef VUZUDOVU_TESTS_QMATH_EXHAUSTIVE_H
#define VUZUDOVU_TESTS_QMATH_EXHAUSTIVE_H

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace qmtest {

/* Runs body(i) for every i in [0, n) on all cores. */
template <typename Body>
void parallel_for(uint32_t n, Body body) {
    const uint32_t kChunk = 1 << 16;
    std::atomic<uint32_t> next(0);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++)
        pool.emplace_back([&] {
            for (uint32_t start; (start = next.fetch_add(kChunk)) < n;)
                for (uint32_t i = start; i < std::min(n, start + kChunk); i++) body(i);
        });
    for (std::thread &th : pool) th.join();
}

inline bool exhaustive_requested() {
    const char *env = getenv("VZ_QMATH_EXHAUSTIVE");
    return env != nullptr && env[0] == '1';
}

} // namespace qmtest

#endif
