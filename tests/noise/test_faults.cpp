// SPDX-License-Identifier: BSD-2-Clause
// Fault injection over a realistic call sequence: three estimators, one per
// channel of a three-channel clip, fed frame after frame, now and then with
// the previous frame as an explicit reference. For every N, the Nth
// allocation (malloc, calloc, pxo_malloc), the Nth image copy or the Nth
// image creation of the whole sequence fails.
//
// Each faulty run is compared with a twin run in which nothing fails but the
// test puts the estimator into the state that the failure must leave: an
// estimator that was never made, a call that changed nothing, a stored
// reference or debug image dropped. Every result, every log record and, at
// the end, every member of every record must then agree with the twin, so
// that a failure leaves exactly that state and the estimator recovers from
// it as any estimator in that state does. Nothing may leak: no allocation,
// no watch entry, no image.
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "estimator.h"
#include "seams.h"
#include "support.h"

namespace {

using vz::test::Image;
using vz::test::LogCapture;

constexpr int kEstimators = 3; // channels 0, 1, 2
constexpr int kFrames = 10;
constexpr int kRefEvery = 4;          // frames 3, 7 come with the previous frame as ref
constexpr int kTailRounds = 2;        // a failure this close to the end may not recover in time
constexpr unsigned kSeed = 7;         // random() for the grids' shuffles
constexpr int kCreateAllocations = 5; // the record and its four buffers
constexpr int kSetupAllocations = 1;  // the block list

const noise_param_t kCustom = {8, 2, 5, 30, 3000, 1677722, 41943040, 3355443, 6710886};

// The clip's frames as three-channel images: the clip, its negative, and
// the clip at half contrast.
const std::vector<Image> &frames() {
    static const std::vector<Image> images = [] {
        const vz::test::Clip clip =
            vz::test::read_y4m(vz::test::data_path("golden/textured-64x48-s2.y4m"));
        std::vector<Image> out;
        for (size_t f = 0; f < clip.frames.size() && out.size() < kFrames; ++f) {
            Image image(ic_image_create(0, 0, 7, IC_TYPE_U8, clip.width, clip.height, 0));
            for (int32_t c = 0; c < kEstimators; ++c) {
                int32_t stride = 0;
                uint8_t *p = ic_image_write_pixels_c(image.get(), c, &stride);
                for (int32_t y = 0; y < clip.height; ++y) {
                    for (int32_t x = 0; x < clip.width; ++x) {
                        const uint8_t v = clip.frames[f][static_cast<size_t>(y * clip.width + x)];
                        p[static_cast<ptrdiff_t>(y) * stride + x] =
                            static_cast<uint8_t>(c == 0   ? v
                                                 : c == 1 ? 255 - v
                                                          : v / 2 + 64);
                    }
                }
            }
            out.push_back(std::move(image));
        }
        return out;
    }();
    return images;
}

// Phases of a run: creation of estimator 0, 1, 2, then the steps.
struct Step {
    int estimator;
    int frame;
    bool with_ref;
    int32_t count;
};

std::vector<Step> steps() {
    std::vector<Step> out;
    for (int f = 0; f < kFrames; ++f)
        for (int e = 0; e < kEstimators; ++e)
            out.push_back({e, f, f % kRefEvery == kRefEvery - 1, e == 0 ? 4 : 8});
    return out;
}

int phase_of_step(size_t s) {
    return kEstimators + static_cast<int>(s);
}

// What the twin run does to put an estimator into a failure's state.
enum class act {
    none,
    absent,                 // creation failed: no estimator
    skip_call,              // the call changed nothing
    drop_reference_after,   // the call went through, its reference copy is lost
    drop_reference_instead, // the stored reference is gone, nothing else happened
    drop_debug_after,       // the call went through, its debug image is lost
};

struct Emulation {
    act action = act::none;
    int phase = -1;
};

enum class fault { none, allocation, copy, creation };

// Counts of the platform calls made in one phase.
struct PhaseEvents {
    int allocations = 0;
    int copies = 0;
    int creations = 0;
    bool setup = false;    // the call ran the grid set-up
    bool ref_used = false; // the call replaced the reference by ref
};

struct State {
    bool exists = false;
    int32_t level = 0, level_ulp = 0;
    uint32_t seed = 0;
    std::vector<uint16_t> hist;
    std::vector<uint8_t> ring;
    int32_t ring_pos = 0, block_pos = 0, block_count = 0;
    std::vector<std::pair<int, int>> blocks;
    bool has_reference = false, has_debug = false;
    std::vector<uint8_t> reference_pixels, debug_pixels;
    bool operator==(const State &o) const {
        return exists == o.exists && level == o.level && level_ulp == o.level_ulp &&
               seed == o.seed && hist == o.hist && ring == o.ring && ring_pos == o.ring_pos &&
               block_pos == o.block_pos && block_count == o.block_count && blocks == o.blocks &&
               has_reference == o.has_reference && has_debug == o.has_debug &&
               reference_pixels == o.reference_pixels && debug_pixels == o.debug_pixels;
    }
};

std::vector<uint8_t> channel_pixels(const ic_image_t *image, int32_t channel) {
    std::vector<uint8_t> out;
    int32_t stride = 0;
    const uint8_t *p = ic_image_read_pixels_c(image, channel, &stride);
    for (int32_t y = 0; p && y < ic_image_get_height(image); ++y)
        for (int32_t x = 0; x < ic_image_get_width(image); ++x)
            out.push_back(p[static_cast<ptrdiff_t>(y) * stride + x]);
    return out;
}

State state_of(const noise_t *n) {
    State s;
    if (!n) return s;
    s.exists = true;
    s.level = n->level;
    s.level_ulp = n->level_ulp;
    s.seed = n->seed;
    s.hist.assign(n->hist.sample, n->hist.sample + n->hist.bins);
    s.ring.assign(n->sample.buf, n->sample.buf + n->sample.len);
    s.ring_pos = n->sample.pos;
    s.block_pos = n->block.pos;
    s.block_count = n->block.count;
    for (int32_t i = 0; n->block.list && i < n->block.count; ++i)
        s.blocks.emplace_back(n->block.list[i].x, n->block.list[i].y);
    s.has_reference = n->image != nullptr;
    s.has_debug = n->debug.update != nullptr;
    s.reference_pixels = channel_pixels(n->image, n->channel);
    s.debug_pixels = channel_pixels(n->debug.update, 0);
    return s;
}

struct Outcome {
    std::vector<int32_t> results;               // per phase: the level, or 1/0 for a creation
    std::vector<std::vector<std::string>> logs; // per phase: "function: message"
    std::vector<PhaseEvents> events;            // per phase
    std::vector<State> states;                  // per estimator, before deletion
    size_t live_allocations = 0;                // after deletion
    int32_t watch_entries = 0;                  // after deletion
    size_t images_made = 0;                     // by the estimators
    size_t images_deleted = 0;                  // non-null deletions
    bool deleted_a_frame = false;               // a caller's image deleted
};

void drop_reference(noise_t *n) {
    ic_image_delete(n->image);
    n->image = nullptr;
}

void drop_debug(noise_t *n) {
    ic_image_delete(n->debug.update);
    n->debug.update = nullptr;
}

// One run of the sequence with the nth platform call of one kind failing
// (fault::none: none), with the twin's emulation applied. No test assertion
// runs while allocations are counted: gtest's own would be counted too.
Outcome run(bool watch, fault kind, int n, const Emulation &emulation) {
    const std::vector<Image> &clip = frames();
    const std::vector<Step> sequence = steps();
    Outcome out;
    LogCapture log;
    seam::reset();
    seam::State &seams = seam::state();
    seams.record = true;
    seams.fail_alloc_at = kind == fault::allocation ? n : 0;
    seams.fail_copy_at = kind == fault::copy ? n : 0;
    seams.fail_create_at = kind == fault::creation ? n : 0;
    ic_watch_debug = watch ? 1 : 0;
    srandom(kSeed);
    seams.armed = true;

    noise_t *estimators[kEstimators] = {};
    const int phases = kEstimators + static_cast<int>(sequence.size());
    for (int phase = 0; phase < phases; ++phase) {
        const int allocations = seams.alloc_calls, copies = seams.copy_calls,
                  creations = seams.create_calls;
        const size_t records = log.records().size();
        const bool here = emulation.phase == phase;
        PhaseEvents events;
        int32_t result = 0;
        if (phase < kEstimators) {
            if (!(here && emulation.action == act::absent))
                estimators[phase] = noise_create(phase, phase == 2 ? &kCustom : nullptr);
            result = estimators[phase] != nullptr;
        } else {
            const Step &s = sequence[static_cast<size_t>(phase - kEstimators)];
            noise_t *noise = estimators[s.estimator];
            if (noise) {
                events.setup = noise->image == nullptr;
                events.ref_used = s.with_ref && !events.setup;
                const ic_image_t *ref =
                    s.with_ref ? clip[static_cast<size_t>(s.frame - 1)].get() : nullptr;
                if (here && emulation.action == act::drop_reference_instead) {
                    drop_reference(noise);
                } else if (!(here && emulation.action == act::skip_call)) {
                    result = noise_estimate(noise, clip[static_cast<size_t>(s.frame)].get(), ref,
                                            s.count);
                    if (here && emulation.action == act::drop_reference_after)
                        drop_reference(noise);
                    if (here && emulation.action == act::drop_debug_after) drop_debug(noise);
                }
            }
        }
        events.allocations = seams.alloc_calls - allocations;
        events.copies = seams.copy_calls - copies;
        events.creations = seams.create_calls - creations;
        out.events.push_back(events);
        out.results.push_back(result);
        std::vector<std::string> logs;
        for (size_t r = records; r < log.records().size(); ++r)
            logs.push_back(log.records()[r].func + ": " + log.records()[r].message);
        out.logs.push_back(logs);
    }

    for (noise_t *noise : estimators) out.states.push_back(state_of(noise));
    for (noise_t *noise : estimators) noise_delete(noise);
    seams.armed = false;

    out.live_allocations = seams.live.size();
    out.watch_entries = ic_watch_count();
    const bool copy_failed = kind == fault::copy && n <= seams.copy_calls;
    const bool creation_failed = kind == fault::creation && n <= seams.create_calls;
    out.images_made =
        static_cast<size_t>(seams.copy_calls + seams.create_calls - copy_failed - creation_failed);
    // (A freed image's address may come back for a later one, so deletions
    // are counted, not told apart; a double deletion is the sanitizers' and
    // valgrind's to catch.)
    for (const seam::Call &c : seam::calls_named("delete")) {
        if (!c.image) continue;
        ++out.images_deleted;
        for (const Image &frame : clip) out.deleted_a_frame |= c.image == frame.get();
    }
    seam::reset();
    ic_watch_debug = 0;
    return out;
}

// What the nth call of a kind, as the clean run made it, must do.
struct Expectation {
    Emulation emulation;
    std::string record; // the one extra log record of the failing phase, or ""
    int estimator = -1;
    bool recovers = false; // early enough to see the estimator working again
    std::string what;      // for messages
};

Expectation expectation(const Outcome &clean, fault kind, int n) {
    const std::vector<Step> sequence = steps();
    Expectation e;
    int seen = 0;
    for (int phase = 0; phase < static_cast<int>(clean.events.size()); ++phase) {
        const PhaseEvents &ev = clean.events[static_cast<size_t>(phase)];
        const int here = kind == fault::allocation ? ev.allocations
                         : kind == fault::copy     ? ev.copies
                                                   : ev.creations;
        if (n > seen + here) {
            seen += here;
            continue;
        }
        const int k = n - seen; // 1-based within the phase
        e.emulation.phase = phase;
        if (phase < kEstimators) {
            e.estimator = phase;
            e.emulation.action = act::absent;
            e.record = "noise_create: Memory allocation failed";
            e.what = "allocation " + std::to_string(k) + " of creating estimator " +
                     std::to_string(phase);
            return e;
        }
        const size_t s = static_cast<size_t>(phase - kEstimators);
        e.estimator = sequence[s].estimator;
        e.recovers = sequence[s].frame < kFrames - kTailRounds;
        const std::string call = "frame " + std::to_string(sequence[s].frame) + " of estimator " +
                                 std::to_string(e.estimator);
        if (kind == fault::allocation) {
            e.emulation.action = act::skip_call;
            e.record = "noise_setup: Memory allocation failed";
            e.what = "block list, " + call;
        } else if (kind == fault::creation) {
            e.emulation.action = act::drop_debug_after;
            e.what = "debug image, " + call;
        } else if (ev.setup) {
            e.emulation.action = act::drop_reference_after;
            e.what = "set-up copy, " + call;
        } else if (ev.ref_used && k == 1) {
            e.emulation.action = act::drop_reference_instead;
            e.record = "noise_estimate: Incompatible image";
            e.what = "copy of ref, " + call;
        } else {
            e.emulation.action = act::drop_reference_after;
            e.what = "level update's copy, " + call;
        }
        return e;
    }
    ADD_FAILURE() << "no call " << n << " in the sequence";
    return e;
}

int total(const Outcome &clean, fault kind) {
    int sum = 0;
    for (const PhaseEvents &ev : clean.events)
        sum += kind == fault::allocation ? ev.allocations
               : kind == fault::copy     ? ev.copies
                                         : ev.creations;
    return sum;
}

void expect_no_leak(const Outcome &o) {
    EXPECT_EQ(o.live_allocations, 0u) << "allocations left behind";
    EXPECT_EQ(o.watch_entries, 0) << "watch entries left behind";
    EXPECT_EQ(o.images_deleted, o.images_made) << "images made and deleted";
    EXPECT_FALSE(o.deleted_a_frame) << "a caller's image deleted";
}

struct SweepCase {
    const char *name;
    fault kind;
    bool watch; // debug watch on throughout
};

// (Printed by name: the struct's padding bytes hold nothing.)
void PrintTo(const SweepCase &c, std::ostream *os) {
    *os << c.name;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    void TearDown() override {
        seam::reset();
        ic_watch_debug = 0;
    }
};

TEST_P(FaultSweep, EveryNthCallFails) {
    const SweepCase &c = GetParam();
    const Outcome clean = run(c.watch, fault::none, 0, {});
    expect_no_leak(clean);
    for (const State &s : clean.states) {
        ASSERT_TRUE(s.exists);
        ASSERT_GT(s.level, 0) << "the clean run must estimate";
    }
    // The sequence holds the calls the sweep is meant to cover.
    const int n_total = total(clean, c.kind);
    if (c.kind == fault::allocation) {
        EXPECT_EQ(n_total, kEstimators * (kCreateAllocations + kSetupAllocations));
    }
    if (c.kind == fault::creation) {
        EXPECT_EQ(n_total, kEstimators);
    }
    ASSERT_GT(n_total, 0);

    for (int n = 1; n <= n_total; ++n) {
        const Expectation e = expectation(clean, c.kind, n);
        SCOPED_TRACE("call " + std::to_string(n) + " fails: " + e.what);
        const Outcome faulty = run(c.watch, c.kind, n, {});
        const Outcome twin = run(c.watch, fault::none, 0, e.emulation);

        EXPECT_EQ(faulty.results, twin.results);
        std::vector<std::vector<std::string>> logs = twin.logs;
        if (!e.record.empty()) logs[static_cast<size_t>(e.emulation.phase)].push_back(e.record);
        EXPECT_EQ(faulty.logs, logs);
        for (int i = 0; i < kEstimators; ++i)
            EXPECT_TRUE(faulty.states[static_cast<size_t>(i)] ==
                        twin.states[static_cast<size_t>(i)])
                << "record of estimator " << i;
        expect_no_leak(faulty);
        expect_no_leak(twin);

        if (e.recovers) {
            const State &s = faulty.states[static_cast<size_t>(e.estimator)];
            EXPECT_TRUE(s.has_reference) << "no reference again";
            EXPECT_GT(s.level, 0) << "no estimate";
            if (c.watch) {
                EXPECT_TRUE(s.has_debug || c.kind == fault::creation) << "no debug image";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sequence, FaultSweep,
                         ::testing::Values(SweepCase{"allocations", fault::allocation, false},
                                           SweepCase{"allocations_watched", fault::allocation,
                                                     true},
                                           SweepCase{"copies", fault::copy, false},
                                           SweepCase{"copies_watched", fault::copy, true},
                                           SweepCase{"creations_watched", fault::creation, true}),
                         vz::test::case_name);

// The twin method itself: without an emulation the twin is the clean run,
// and a dropped reference is not the clean run, so that the comparison can
// fail.
TEST(FaultTwin, SeesTheDifference) {
    const Outcome clean = run(true, fault::none, 0, {});
    const Outcome again = run(true, fault::none, 0, {});
    EXPECT_EQ(clean.results, again.results);
    EXPECT_EQ(clean.logs, again.logs);
    EXPECT_TRUE(clean.states[0] == again.states[0]);
    const Outcome dropped =
        run(true, fault::none, 0, {act::drop_reference_after, phase_of_step(4)});
    EXPECT_NE(clean.results, dropped.results);
    seam::reset();
    ic_watch_debug = 0;
}

} // namespace
