// SPDX-License-Identifier: BSD-2-Clause
// Cost of one call of each libqmath function, over a fixed table of inputs
// like the estimator's: Q16 log2 terms of any size, Q24 levels, Q16 exp2
// ratios and square roots of Q16 block areas.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "qmath.h"

namespace {

const int kInputs = 4096;

// xorshift32: the same inputs on every run.
struct Rng {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Positive values whose bit length is uniform in 1..bits.
std::vector<int32_t> positive_inputs(int bits, uint32_t seed) {
    Rng rng = {seed};
    std::vector<int32_t> v(kInputs);
    for (int32_t &x : v) {
        const uint32_t top = 1u << (rng.next() % static_cast<uint32_t>(bits));
        x = static_cast<int32_t>(top | (rng.next() & (top - 1)));
    }
    return v;
}

// Values uniform in [lo, hi).
std::vector<int32_t> uniform_inputs(int32_t lo, int32_t hi, uint32_t seed) {
    Rng rng = {seed};
    std::vector<int32_t> v(kInputs);
    const uint32_t span = static_cast<uint32_t>(hi - lo);
    for (int32_t &x : v) x = lo + static_cast<int32_t>(rng.next() % span);
    return v;
}

template <int32_t (*Fn)(int32_t, int32_t)>
void run(benchmark::State &state, const std::vector<int32_t> &inputs, int32_t q) {
    for (auto _ : state)
        for (int32_t x : inputs) benchmark::DoNotOptimize(Fn(x, q));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInputs);
}

// The same with each input depending on the previous result: the latency
// of one call rather than the rate of independent ones.
template <int32_t (*Fn)(int32_t, int32_t)>
void run_chained(benchmark::State &state, const std::vector<int32_t> &inputs, int32_t q) {
    int32_t r = 0;
    for (auto _ : state)
        for (int32_t x : inputs) r = Fn(x ^ (r & 1), q);
    benchmark::DoNotOptimize(r);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInputs);
}

const int32_t kQ16One = 1 << 16;

void log2_q16(benchmark::State &state) {
    run<qm_log2>(state, positive_inputs(31, 1), 16);
}
void log2_q16_chained(benchmark::State &state) {
    run_chained<qm_log2>(state, positive_inputs(31, 1), 16);
}
void log2_q24(benchmark::State &state) {
    run<qm_log2>(state, uniform_inputs(1, 1 << 24, 2), 24);
}
void log2_q30(benchmark::State &state) {
    run<qm_log2>(state, positive_inputs(31, 3), 30);
}
void exp2_q16(benchmark::State &state) {
    run<qm_exp2>(state, uniform_inputs(-16 * kQ16One, 8 * kQ16One, 4), 16);
}
void exp2_q30(benchmark::State &state) {
    run<qm_exp2>(state, uniform_inputs(-(1 << 30), 1 << 30, 5), 30);
}
void sqrt_q16(benchmark::State &state) {
    run<qm_sqrt>(state, uniform_inputs(kQ16One, 1 << 30, 6), 16);
}

} // namespace

BENCHMARK(log2_q16);
BENCHMARK(log2_q16_chained);
BENCHMARK(log2_q24);
BENCHMARK(log2_q30);
BENCHMARK(exp2_q16);
BENCHMARK(exp2_q30);
BENCHMARK(sqrt_q16);

BENCHMARK_MAIN();
