// SPDX-License-Identifier: BSD-2-Clause
// Cost of the noise profile and of the fine reading per 1080p frame and
// plane against the estimator's own call, in one run: noise_estimate, the
// profile's gathering of a frame pair alone, the fine reading's gathering
// of a pair and its reading, a whole stream frame with the profile off and
// on, and what a keyframe of an inter-coded stream adds (its pairs read,
// with the profile their blocks gathered). Prints the ratios after the
// table.
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "fine.h"
#include "frames.h"
#include "imgcore.h"
#include "noise.h"
#include "profile.h"
#include "vzstream.h"

namespace {

using vz::bench::Size;

constexpr Size kFrame = {1920, 1080};

// Owns two textured frames made with seeds 1 and 2 and frees them at the end. Use it in place: a
// copy would hold the same pointers and free them again.
struct Pair {
    ic_image_t *frame[2];
    Pair() {
        for (uint32_t i = 0; i < 2; i++)
            frame[i] = vz::bench::make_textured_frame(kFrame.width, kFrame.height, i + 1);
    }
    ~Pair() {
        for (ic_image_t *f : frame) ic_image_delete(f);
    }
};

void estimate(benchmark::State &state) {
    const Pair pair;
    noise_t *noise = noise_create(0, nullptr);
    noise_estimate(noise, pair.frame[0], nullptr, 8);
    noise_estimate(noise, pair.frame[1], nullptr, 8); // past the first, full-ring call
    // Starts at 0 because the warm-up ended on frame 1, so each timed call gets a different frame
    // from the call before it.
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(noise_estimate(noise, pair.frame[i++ & 1], nullptr, 8));
    noise_delete(noise);
}

// The estimator's parameters at the stream's default settings.
noise_param_t default_param() {
    vzs_settings_t s;
    vzs_settings_init(&s);
    noise_param_t param;
    vzs_settings_to_noise(&s, &param);
    return param;
}

void profile_add(benchmark::State &state) {
    const Pair pair;
    const noise_param_t param = default_param();
    auto profile = vz::stream::Profile::create(param, 16);
    int i = 0;
    for (auto _ : state) {
        profile->add(pair.frame[i & 1], pair.frame[(i + 1) & 1], i);
        i++;
    }
    vzs_profile_t out{};
    profile->result(0, 0.0, vz::stream::FineSum(), &out);
    benchmark::DoNotOptimize(out.blocks);
}

// A pair gathered and the reading made, as the stream does for every frame.
void fine_add(benchmark::State &state) {
    const Pair pair;
    const noise_param_t param = default_param();
    auto fine = vz::stream::Fine::create(param);
    int i = 0;
    double sigma = 0.0;
    for (auto _ : state) {
        fine->add(pair.frame[i & 1], pair.frame[(i + 1) & 1], {}, 8);
        benchmark::DoNotOptimize(fine->read(8, &sigma));
        i++;
    }
    benchmark::DoNotOptimize(sigma);
}

// A stream at the default settings but count 1, settled from the second
// frame on, with the profile on or off.
vzs_stream_t *settled_stream(bool profile) {
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[VZS_PROFILE] = profile;
    s.value[VZS_COUNT] = 1;
    return vzs_stream_create(&s, nullptr, nullptr, nullptr);
}

void stream_feed(benchmark::State &state, bool profile) {
    const Pair pair;
    vzs_stream_t *stream = settled_stream(profile);
    vzs_record_t r;
    int64_t i = 0;
    auto feed = [&] {
        const vzs_frame_t f = {
            i, 0, 0.0, "gray", 1, {0, 0, 0}, {pair.frame[i & 1], nullptr, nullptr}, {}};
        vzs_stream_feed(stream, &f, &r);
        i++;
    };
    feed();
    feed();
    for (auto _ : state) feed();
    vzs_stream_delete(stream);
}

// Two frames of an inter-coded stream a turn, a picture coded from others
// and a keyframe: the keyframe is paired with the keyframe before and with
// the picture before it, each pair aligned and measured, and with the
// profile on its blocks gathered whole.
void stream_keyframes(benchmark::State &state, bool profile) {
    const Pair pair;
    vzs_stream_t *stream = settled_stream(profile);
    vzs_record_t r;
    int64_t i = 0;
    auto feed = [&] {
        vzs_frame_t f = {
            i, 0, 0.0, "gray", 1, {0, 0, 0}, {pair.frame[i & 1], nullptr, nullptr}, {}};
        f.coding.codec = VZS_CODEC_INTER;
        f.coding.has_type = 1;
        f.coding.intra = f.coding.key = (i & 1) != 0;
        f.coding.picture_type = f.coding.intra ? 'I' : 'P';
        f.coding.has_decode_order = 1;
        f.coding.decode_order = i;
        vzs_stream_feed(stream, &f, &r);
        i++;
    };
    for (int k = 0; k < 4; k++) feed(); // past the first keyframe, which has no pair
    for (auto _ : state) {
        feed();
        feed();
    }
    vzs_stream_delete(stream);
}

// Keeps each run's CPU time per iteration, for the ratios.
class Reporter : public benchmark::ConsoleReporter {
public:
    // Stores the times, then lets the base class print its usual table. The times are in the
    // benchmark's unit, nanoseconds by default, which the conversion to ms in main relies on.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) ns_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Gives 0 for a benchmark that did not run, for example one left out by a filter; main then
    // skips that ratio.
    double ns(const std::string &name) const {
        const auto it = ns_.find(name);
        return it == ns_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("noise_estimate/1920x1080", estimate);
    benchmark::RegisterBenchmark("profile_add/1920x1080", profile_add);
    benchmark::RegisterBenchmark("fine_add/1920x1080", fine_add);
    benchmark::RegisterBenchmark("stream_feed/1920x1080/profile_off", stream_feed, false);
    benchmark::RegisterBenchmark("stream_feed/1920x1080/profile_on", stream_feed, true);
    benchmark::RegisterBenchmark("stream_keyframes/1920x1080/profile_off", stream_keyframes,
                                 false);
    benchmark::RegisterBenchmark("stream_keyframes/1920x1080/profile_on", stream_keyframes, true);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double est = reporter.ns("noise_estimate/1920x1080");
    const double add = reporter.ns("profile_add/1920x1080");
    const double fine = reporter.ns("fine_add/1920x1080");
    const double off = reporter.ns("stream_feed/1920x1080/profile_off");
    const double on = reporter.ns("stream_feed/1920x1080/profile_on");
    const double kf_off = reporter.ns("stream_keyframes/1920x1080/profile_off");
    const double kf_on = reporter.ns("stream_keyframes/1920x1080/profile_on");
    if (est > 0 && add > 0)
        std::printf("\nprofile per frame pair: %.3f ms, %.2f x noise_estimate\n", add * 1e-6,
                    add / est);
    if (est > 0 && fine > 0)
        std::printf("fine reading per frame pair: %.3f ms, %.2f x noise_estimate, %.2f x the "
                    "profile\n",
                    fine * 1e-6, fine / est, add > 0 ? fine / add : 0.0);
    if (off > 0 && on > 0)
        std::printf("stream frame with the profile: +%.3f ms (%.2f x without)\n", (on - off) * 1e-6,
                    on / off);
    // A turn is two frames, one of them a keyframe: what the keyframe adds
    // is the turn less two plain frames.
    if (est > 0 && off > 0 && kf_off > 0)
        std::printf("keyframe, its pairs read: +%.3f ms, %.2f x noise_estimate\n",
                    (kf_off - 2 * off) * 1e-6, (kf_off - 2 * off) / est);
    if (est > 0 && on > 0 && kf_on > 0)
        std::printf("keyframe with the profile, its pairs read and gathered: +%.3f ms, %.2f x "
                    "noise_estimate\n",
                    (kf_on - 2 * on) * 1e-6, (kf_on - 2 * on) / est);
    return 0;
}
