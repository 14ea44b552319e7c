// SPDX-License-Identifier: BSD-2-Clause
// Many estimators in many threads at once: each gives exactly the levels it
// gives alone. Frames are shared between threads or owned by one; the grid
// set-up (the only user of random()) runs under a lock after seeding, so
// that every estimator's block order is the one it has when run alone.
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using vz::test::Estimator;
using vz::test::Image;

constexpr int kThreads = 16;
constexpr int kRounds = 12;

struct Job {
    unsigned seed;
    bool own_frames; // a private copy of the clip instead of the shared one
    bool with_ref;   // pass the previous frame as ref
    int count;
};

Job job_of(int t) {
    return {static_cast<unsigned>(100 + t), t % 2 == 1, t % 4 >= 2, 1 + t % 5};
}

std::vector<Image> images_of(const vz::test::Clip &clip) {
    std::vector<Image> frames;
    for (const auto &f : clip.frames)
        frames.push_back(vz::test::make_image(clip.width, clip.height, f));
    return frames;
}

std::mutex setup_lock;

std::vector<int32_t> run(const Job &job, const std::vector<Image> &frames) {
    Estimator noise(noise_create(0, nullptr));
    std::vector<int32_t> levels;
    {
        std::lock_guard<std::mutex> hold(setup_lock);
        srandom(job.seed);
        levels.push_back(noise_estimate(noise.get(), frames[0].get(), nullptr, job.count));
    }
    for (size_t i = 1; i < frames.size(); ++i) {
        const ic_image_t *ref = job.with_ref ? frames[i - 1].get() : nullptr;
        levels.push_back(noise_estimate(noise.get(), frames[i].get(), ref, job.count));
    }
    return levels;
}

class Threads : public ::testing::TestWithParam<bool> {};

TEST_P(Threads, LevelsMatchTheSingleThreadedRun) {
    const vz::test::Clip clip =
        vz::test::read_y4m(vz::test::data_path("golden/textured-64x48-s2.y4m"));
    ic_watch_debug = GetParam() ? 1 : 0; // set before the threads start
    const std::vector<Image> shared = images_of(clip);

    std::vector<std::vector<int32_t>> expect;
    for (int t = 0; t < kThreads; ++t) expect.push_back(run(job_of(t), shared));

    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Job job = job_of(t);
            const std::vector<Image> own = job.own_frames ? images_of(clip) : std::vector<Image>();
            for (int round = 0; round < kRounds; ++round)
                if (run(job, job.own_frames ? own : shared) != expect[static_cast<size_t>(t)])
                    ++mismatches[static_cast<size_t>(t)];
        });
    }
    for (std::thread &th : threads) th.join();
    ic_watch_debug = 0;
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
    EXPECT_EQ(ic_watch_count(), 0); // every estimator unregistered
}

INSTANTIATE_TEST_SUITE_P(DebugFlag, Threads, ::testing::Bool());

} // namespace
