// SPDX-License-Identifier: BSD-2-Clause
// The stream layer's own cost per frame: vzs_stream_feed on one plane of
// 1080p luma beside noise_estimate alone on the same frames with the same
// settings, in the same run, and both side by side on every frame, whose
// counters give the layer's overhead (feed - estimate) and its share of the
// library call.
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "frames.h"
#include "imgcore.h"
#include "noise.h"
#include "vzstream.h"

namespace {

using vz::bench::dims;
using vz::bench::Size;

constexpr Size kLuma1080 = {1920, 1080};
constexpr int kFramesPerPair = 2;

// Two frames that differ in their noise only, so that every call measures.
struct FramePair {
    ic_image_t *frame[kFramesPerPair];
    explicit FramePair(Size s)
        : frame{vz::bench::make_textured_frame(s.width, s.height, 1),
                vz::bench::make_textured_frame(s.width, s.height, 2)} {}
    ~FramePair() {
        for (ic_image_t *f : frame) ic_image_delete(f);
    }
    FramePair(const FramePair &) = delete;
    FramePair &operator=(const FramePair &) = delete;
};

vzs_settings_t default_settings() {
    vzs_settings_t s;
    vzs_settings_init(&s);
    return s;
}

// The library call as the layer makes it: the layer's parameters and count.
void estimate(benchmark::State &state, Size size) {
    const vzs_settings_t s = default_settings();
    noise_param_t param;
    vzs_settings_to_noise(&s, &param);
    const auto count = static_cast<int32_t>(s.value[VZS_COUNT]);
    FramePair frames(size);
    noise_t *noise = noise_create(0, &param);
    // Past the first frame and the first, full-ring estimate.
    for (ic_image_t *f : frames.frame) noise_estimate(noise, f, nullptr, count);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            noise_estimate(noise, frames.frame[i++ % kFramesPerPair], nullptr, count));
    noise_delete(noise);
}

// The same frames through the stream: one luma plane, its record filled.
void feed(benchmark::State &state, Size size) {
    const vzs_settings_t s = default_settings();
    char msg[VZS_MESSAGE_MAX];
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, msg);
    if (!stream) {
        state.SkipWithError(msg);
        return;
    }
    FramePair frames(size);
    vzs_frame_t frame{};
    frame.format = "gray";
    frame.n_planes = 1;
    frame.plane[0] = 0;
    vzs_record_t record;
    int i = 0;
    const auto next = [&] {
        frame.index = i;
        frame.image[0] = frames.frame[i++ % kFramesPerPair];
        return vzs_stream_feed(stream, &frame, &record);
    };
    for (int warm = 0; warm < kFramesPerPair; ++warm) next();
    for (auto _ : state) {
        benchmark::DoNotOptimize(next());
        benchmark::DoNotOptimize(record.planes[0].level);
    }
    vzs_stream_delete(stream);
}

// Both calls on every frame, each timed on its own, so that the two see the
// same machine: a shared machine's load moves both alike, and the overhead
// is the difference of sums taken side by side. Counters: nanoseconds per
// frame of each call, the overhead and its share of the library call.
void overhead(benchmark::State &state, Size size) {
    using clock = std::chrono::steady_clock;
    const vzs_settings_t s = default_settings();
    noise_param_t param;
    vzs_settings_to_noise(&s, &param);
    const auto count = static_cast<int32_t>(s.value[VZS_COUNT]);
    char msg[VZS_MESSAGE_MAX];
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, msg);
    noise_t *noise = noise_create(0, &param);
    if (!stream || !noise) {
        state.SkipWithError("cannot create the stream or the estimator");
        vzs_stream_delete(stream);
        noise_delete(noise);
        return;
    }
    FramePair frames(size);
    vzs_frame_t frame{};
    frame.format = "gray";
    frame.n_planes = 1;
    vzs_record_t record;
    clock::duration fed{}, estimated{};
    int64_t i = 0;
    // Adds the time of call() to sum; returns it in seconds.
    const auto timed = [](auto call, clock::duration &sum) {
        const clock::time_point t0 = clock::now();
        call();
        const clock::duration t = clock::now() - t0;
        sum += t;
        return std::chrono::duration<double>(t).count();
    };
    const auto both = [&] {
        ic_image_t *image = frames.frame[i % kFramesPerPair];
        frame.index = i;
        frame.image[0] = image;
        const auto feed_call = [&] {
            benchmark::DoNotOptimize(vzs_stream_feed(stream, &frame, &record));
        };
        const auto estimate_call = [&] {
            benchmark::DoNotOptimize(noise_estimate(noise, image, nullptr, count));
        };
        // Each goes first on every other frame, so that neither gains from
        // what the other left in the caches.
        double seconds = 0;
        if (i++ % 2 == 0) {
            seconds += timed(feed_call, fed);
            seconds += timed(estimate_call, estimated);
        } else {
            seconds += timed(estimate_call, estimated);
            seconds += timed(feed_call, fed);
        }
        return seconds;
    };
    for (int warm = 0; warm < kFramesPerPair; ++warm) both();
    fed = estimated = clock::duration{};
    for (auto _ : state) state.SetIterationTime(both());
    const auto n = static_cast<double>(state.iterations());
    const double feed_ns = std::chrono::duration<double, std::nano>(fed).count() / n;
    const double estimate_ns = std::chrono::duration<double, std::nano>(estimated).count() / n;
    state.counters["feed_ns"] = feed_ns;
    state.counters["estimate_ns"] = estimate_ns;
    state.counters["overhead_ns"] = feed_ns - estimate_ns;
    state.counters["overhead_share"] = (feed_ns - estimate_ns) / estimate_ns;
    vzs_stream_delete(stream);
    noise_delete(noise);
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark(("noise_estimate/" + dims(kLuma1080)).c_str(), estimate,
                                 kLuma1080);
    benchmark::RegisterBenchmark(("vzs_stream_feed/" + dims(kLuma1080)).c_str(), feed, kLuma1080);
    benchmark::RegisterBenchmark(("stream_overhead/" + dims(kLuma1080)).c_str(), overhead,
                                 kLuma1080)
        ->UseManualTime();
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
