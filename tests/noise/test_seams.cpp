// SPDX-License-Identifier: BSD-2-Clause
// The estimator's dealings with the platform, through link-time seams:
// failing allocations and image copies, the order of property reads, the
// shuffle's draws, backtraces and the calls of the debug view.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "estimator.h"
#include "params.h"
#include "seams.h"
#include "support.h"

namespace {

using vz::test::Estimator;
using vz::test::Image;
using vz::test::LogCapture;
using vz::test::make_flat;

// The seams are global, so they are reset on both sides of each test; a failure still scheduled
// would otherwise strike in the next one.
class Seams : public ::testing::Test {
protected:
    void SetUp() override { seam::reset(); }
    void TearDown() override {
        seam::reset();
        // This flag lives outside the seam state, so seam::reset alone would leave the debug view
        // on.
        ic_watch_debug = 0;
    }
};

// Allocation k (1-based) of noise_create fails: the record, block.buf,
// hist.sample, hist.smooth, sample.buf, in that order.
class CreateAllocation : public Seams, public ::testing::WithParamInterface<int> {};

TEST_P(CreateAllocation, FailsCleanly) {
    LogCapture log;
    // The failing position is set before arming, and the seam is armed around noise_create alone,
    // so that the count refers to its allocations.
    seam::state().fail_alloc_at = GetParam();
    seam::state().armed = true;
    noise_t *noise = noise_create(0, nullptr);
    seam::state().armed = false;
    EXPECT_EQ(noise, nullptr);
    // One record whichever allocation fails, also when hist.smooth is requested after hist.sample
    // has failed.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "Memory allocation failed");
    EXPECT_EQ(log.records()[0].func, "noise_create");
    // Whatever was allocated before the failure must have been released again.
    EXPECT_TRUE(seam::state().live.empty()) << "leaked " << seam::state().live.size();
    EXPECT_EQ(ic_watch_count(), 0);
    // hist.smooth is still asked for when hist.sample fails.
    EXPECT_EQ(seam::state().alloc_calls, GetParam() == 3 ? 4 : GetParam());
}

// Range excludes its end, so this runs positions 1 to 5. A sixth allocation in noise_create would
// need a wider range and a new total in the next test.
INSTANTIATE_TEST_SUITE_P(EachAllocation, CreateAllocation, ::testing::Range(1, 6));

TEST_F(Seams, CreateMakesFiveAllocations) {
    seam::state().armed = true;
    Estimator noise(noise_create(0, nullptr));
    EXPECT_EQ(seam::state().alloc_calls, 5);
    noise.reset();
    // Checked after the reset, since a living estimator still holds its five blocks.
    EXPECT_TRUE(seam::state().live.empty());
    seam::state().armed = false;
}

TEST_F(Seams, BacktraceFollowsTheRecord) {
    LogCapture log;
    seam::state().record = true;
    // Channel 7 is refused, so the dropped result is null and nothing needs deleting.
    noise_create(7, nullptr);
    EXPECT_TRUE(seam::calls_named("backtrace").empty());
    diag_backtrace = 1;
    noise_create(7, nullptr);
    EXPECT_EQ(seam::calls_named("backtrace").size(), 1u);
    EXPECT_EQ(log.records().size(), 2u);
    // The backtrace flag is still set here, so the unchanged counts show that the threshold
    // governs the backtrace as well as the record.
    diag_level = -3; // no record, no backtrace
    noise_create(7, nullptr);
    EXPECT_EQ(seam::calls_named("backtrace").size(), 1u);
    EXPECT_EQ(log.records().size(), 2u);
}

TEST_F(Seams, PropertiesAreComparedInOrder) {
    LogCapture log;
    Estimator noise(noise_create(0, nullptr));
    Image first(ic_image_create(0, 0, 1, IC_TYPE_U8, 16, 16, 0));
    Image moved(ic_image_create(0, 1, 1, IC_TYPE_U8, 16, 16, 0));
    noise_estimate(noise.get(), first.get(), nullptr, 8);
    // Recording starts after the first call, so the reads made during set-up stay out of the list.
    seam::state().record = true;
    noise_estimate(noise.get(), moved.get(), nullptr, 8);
    std::vector<std::pair<std::string, const void *>> reads;
    for (const seam::Call &c : seam::state().calls) reads.push_back({c.name, c.image});
    // The estimator compares against its own stored image, not against first, so this is the
    // pointer expected in the reads.
    const void *stored = noise->image;
    // For each property the stored image is read before the new one. Nothing may be read after
    // ypos, because the call is refused there.
    const std::vector<std::pair<std::string, const void *>> expect = {
        {"lod", stored},       {"lod", moved.get()}, {"xpos", stored},
        {"xpos", moved.get()}, {"ypos", stored},     {"ypos", moved.get()},
    };
    EXPECT_EQ(reads, expect);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Incompatible image"});
}

TEST_F(Seams, ShuffleDrawsOverTheWholeList) {
    // Set before creation, because the block width is fixed when the estimator is made.
    seam::state().align = 8; // block.width 8 with block_size 4
    seam::state().random_values = {5, 1, 8, 6};
    Estimator noise(noise_create(0, nullptr));
    ASSERT_EQ(noise->block.width, 8);
    auto frame = make_flat(16, 8, 100);
    noise_estimate(noise.get(), frame.get(), nullptr, 8);
    ASSERT_EQ(noise->block.count, 4);
    // A 16 x 8 frame holds four 8 x 4 blocks, listed by rows as (0,0), (8,0), (0,4), (8,4). Each
    // entry i swaps with entry draw % 4, over the whole list and not just the rest: 5 swaps 0 and
    // 1, 1 leaves entry 1 in place, 8 swaps 2 and 0, 6 swaps 3 and 2. That yields the order below.
    const int expect[4][2] = {{0, 4}, {0, 0}, {8, 4}, {8, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(noise->block.list[i].x, expect[i][0]) << i;
        EXPECT_EQ(noise->block.list[i].y, expect[i][1]) << i;
    }
}

TEST_F(Seams, SetupCopyKeepsTheFramesLod) {
    Estimator noise(noise_create(0, nullptr));
    // The last argument is the level of detail, 5, which must reappear in the first copy.
    Image frame(ic_image_create(0, 0, 1, IC_TYPE_U8, 16, 16, 5));
    seam::state().record = true;
    noise_estimate(noise.get(), frame.get(), nullptr, 8);
    noise_estimate(noise.get(), frame.get(), nullptr, 8);
    const auto copies = seam::calls_named("copy");
    // One copy per call: the first call only sets up, the second measures and then blends the
    // frame into the reference.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].args, (std::vector<int64_t>{5, 0}));   // set-up
    EXPECT_EQ(copies[1].args, (std::vector<int64_t>{256, 0})); // level update
}

TEST_F(Seams, LostReferenceRunsTheSetupAgain) {
    LogCapture log;
    Estimator noise(noise_create(0, nullptr));
    auto small = make_flat(8, 8, 100);
    auto large = make_flat(40, 40, 100);
    // The set-up's copy fails: the next call sets up again.
    seam::state().fail_copy_at = 1;
    // A set-up call returns 0 whether or not its copy succeeds, so the null image is what tells
    // the failure apart.
    EXPECT_EQ(noise_estimate(noise.get(), small.get(), nullptr, 8), 0);
    EXPECT_EQ(noise->image, nullptr);
    EXPECT_EQ(noise_estimate(noise.get(), small.get(), nullptr, 8), 0);
    ASSERT_NE(noise->image, nullptr);
    // 8 x 8 pixels in 4 x 4 blocks make four.
    EXPECT_EQ(noise->block.count, 4);
    // The level update's copy fails: the next, larger frame gets a grid of
    // its own, in a list large enough for it.
    seam::reset();
    seam::state().fail_copy_at = 1;
    // The estimate is finished before the copy is made, so this call still returns a level
    // although the reference is lost.
    EXPECT_NE(noise_estimate(noise.get(), small.get(), nullptr, 8), 0);
    EXPECT_EQ(noise->image, nullptr);
    // Without a reference there is nothing to compare the new size with, so the larger frame is
    // accepted and starts a set-up.
    EXPECT_EQ(noise_estimate(noise.get(), large.get(), nullptr, 8), 0);
    EXPECT_EQ(noise->block.count, 100);
    // The list held four blocks before; keeping that capacity for 100 would write past its end.
    EXPECT_GE(noise->block.capacity, 100);
    EXPECT_NE(noise_estimate(noise.get(), large.get(), nullptr, 8), 0);
    // The copy of ref fails: the call is refused, the next one sets up.
    seam::reset();
    seam::state().fail_copy_at = 1;
    EXPECT_EQ(noise_estimate(noise.get(), large.get(), large.get(), 8), 0);
    EXPECT_EQ(noise->image, nullptr);
    EXPECT_EQ(noise_estimate(noise.get(), large.get(), nullptr, 8), 0);
    EXPECT_NE(noise->image, nullptr);
    // Only the refused call with ref leaves a record; the other two failed copies are silent.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Incompatible image"});
}

TEST_F(Seams, BlockListAllocationFails) {
    LogCapture log;
    Estimator noise(noise_create(0, nullptr));
    auto frame = make_flat(16, 16, 100);
    // The estimator already exists, so the first armed allocation is the block list requested by
    // the set-up.
    seam::state().fail_alloc_at = 1;
    seam::state().armed = true;
    EXPECT_EQ(noise_estimate(noise.get(), frame.get(), nullptr, 8), 0);
    seam::state().armed = false;
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "Memory allocation failed");
    EXPECT_EQ(log.records()[0].func, "noise_setup");
    EXPECT_EQ(noise->block.list, nullptr);
    // With no image stored, the next call runs the set-up again instead of sampling an absent
    // list.
    EXPECT_EQ(noise->image, nullptr);
    EXPECT_EQ(noise_estimate(noise.get(), frame.get(), nullptr, 8), 0);
    EXPECT_NE(noise->block.list, nullptr);
    EXPECT_NE(noise->image, nullptr);
}

// ---- Debug view ----

const char *const kDebugCalls[] = {"create", "logic", "pixop", "set_pixel"};

// Sums the recorded calls since recording began or the list was last cleared, so a test can
// compare it with zero at several points.
size_t debug_calls() {
    size_t n = 0;
    for (const char *name : kDebugCalls) n += seam::calls_named(name).size();
    return n;
}

TEST_F(Seams, DebugViewOffMakesNoImageCalls) {
    const vz::test::Clip clip =
        vz::test::read_y4m(vz::test::data_path("golden/textured-64x48-s2.y4m"));
    std::vector<Image> frames;
    for (const auto &f : clip.frames)
        frames.push_back(vz::test::make_image(clip.width, clip.height, f));
    // Switched on after the frames are built, so that creating them does not count as a debug
    // call.
    seam::state().record = true;
    Estimator noise(noise_create(0, nullptr));
    for (const auto &f : frames) noise_estimate(noise.get(), f.get(), nullptr, 4);
    EXPECT_EQ(debug_calls(), 0u);
    EXPECT_EQ(noise->debug.update, nullptr);
    // Switching the flag on later creates no image: the set-up has run.
    ic_watch_debug = 1;
    for (const auto &f : frames) noise_estimate(noise.get(), f.get(), nullptr, 4);
    EXPECT_EQ(debug_calls(), 0u);
}

// One case checks the debug image's size, one pixel per block, and the operand of the fade applied
// before each sampling pass.
struct OperandCase {
    const char *name;
    int32_t align; // block width (0: the library's own)
    int32_t width, height;
    int32_t count; // 0: first sampling call (goal = ring)
    int32_t image_cols, image_rows;
    int32_t operand;
};
VZ_CASE_PRINTS(OperandCase, name)

class DebugOperand : public Seams, public ::testing::WithParamInterface<OperandCase> {};

TEST_P(DebugOperand, GeometryAndFade) {
    const OperandCase &c = GetParam();
    // Both the alignment and the debug flag must be set before their use: the width is fixed at
    // creation, the debug image is made at set-up.
    seam::state().align = c.align;
    ic_watch_debug = 1;
    Estimator noise(noise_create(0, nullptr));
    auto black = make_flat(c.width, c.height, 0); // every block rejected
    // From here on the only image creation left to record is the debug image.
    seam::state().record = true;
    noise_estimate(noise.get(), black.get(), nullptr, 1);
    const auto create = seam::calls_named("create");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].args, (std::vector<int64_t>{0, 0, 7, 5, c.image_cols, c.image_rows, 0}));
    const auto logic = seam::calls_named("logic");
    ASSERT_EQ(logic.size(), 1u);
    EXPECT_EQ(logic[0].image, noise->debug.update);
    EXPECT_EQ(logic[0].args, (std::vector<int64_t>{0, 16}));

    // Black frames yield no samples and so no level of their own; writing one directly selects the
    // smaller goal.
    if (c.count) noise->level = 1000; // an estimate exists: the goal is ring / count
    noise_estimate(noise.get(), black.get(), nullptr, c.count ? c.count : 1);
    // One fade after two calls: the set-up call clears the image through logic and does not fade
    // it.
    const auto pixop = seam::calls_named("pixop");
    ASSERT_EQ(pixop.size(), 1u);
    EXPECT_EQ(pixop[0].image, noise->debug.update);
    EXPECT_EQ(pixop[0].args, (std::vector<int64_t>{0, 38, c.operand}));
    EXPECT_TRUE(seam::calls_named("set_pixel").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DebugOperand,
    ::testing::Values(OperandCase{"goal512_of_19200", 0, 640, 480, 0, 160, 120, 1748},
                      OperandCase{"goal128_of_19200", 0, 640, 480, 4, 160, 120, 437},
                      OperandCase{"wide_blocks", 16, 640, 480, 0, 40, 120, 6991},
                      OperandCase{"clamped_low", 0, 640, 480, 600, 160, 120, 257},
                      OperandCase{"clamped_high", 0, 40, 40, 0, 10, 10, QM_ONE(QM_Q16)}),
    vz::test::case_name);

TEST_F(Seams, MarksExaminedBlocksOnly) {
    // One mid-grey block at (40, 12) in a black frame: only it passes the
    // saturation test, and every pass is marked at column 10, row 3, also
    // when its bin lies outside the histogram (the first dither is 0).
    std::vector<uint8_t> pixels(64 * 64, 0);
    for (int y = 12; y < 16; ++y)
        for (int x = 40; x < 44; ++x) pixels[static_cast<size_t>(y * 64 + x)] = 128;
    auto frame = vz::test::make_image(64, 64, pixels);
    ic_watch_debug = 1;
    Estimator noise(noise_create(0, nullptr));
    // The set-up call runs unrecorded; marks come only from the sampling call after it.
    noise_estimate(noise.get(), frame.get(), nullptr, 1);
    seam::state().record = true;
    noise_estimate(noise.get(), frame.get(), nullptr, 1);
    const auto marks = seam::calls_named("set_pixel");
    ASSERT_FALSE(marks.empty());
    for (const seam::Call &m : marks) {
        EXPECT_EQ(m.image, noise->debug.update);
        EXPECT_EQ(m.args, (std::vector<int64_t>{0, 10, 3, QM_ONE(QM_Q16)}));
    }
    // The first pass stored no sample (dither 0): ring entries < passes.
    int32_t stored = 0;
    // The ring starts at zero, so its nonzero entries count the samples stored so far.
    for (int32_t i = 0; i < noise->sample.len; ++i) stored += noise->sample.buf[i] != 0;
    EXPECT_EQ(static_cast<int32_t>(marks.size()), stored + 1);

    // A block that fails the difference test is not marked.
    std::vector<uint8_t> changed = pixels;
    for (int y = 12; y < 16; ++y)
        for (int x = 40; x < 44; ++x) changed[static_cast<size_t>(y * 64 + x)] = 200;
    auto other = vz::test::make_image(64, 64, changed);
    // Drops the earlier marks but leaves recording on, so the checks below see the last call
    // alone.
    seam::state().calls.clear();
    noise_estimate(noise.get(), other.get(), nullptr, 1);
    EXPECT_TRUE(seam::calls_named("set_pixel").empty());
    // The fade still runs once, which shows that the call did sample and merely found no block to
    // mark.
    EXPECT_EQ(seam::calls_named("pixop").size(), 1u);
}

TEST_F(Seams, FailedSetupLeavesOneDebugImage) {
    LogCapture log;
    ic_watch_debug = 1;
    Estimator noise(noise_create(0, nullptr));
    auto tiny = make_flat(2, 2, 100);
    auto frame = make_flat(16, 16, 100);
    seam::state().record = true;
    // A 2 x 2 frame has no whole block, so the debug image is created with 0 columns before the
    // set-up gives up.
    noise_estimate(noise.get(), tiny.get(), nullptr, 8); // too small, image made anyway
    noise_estimate(noise.get(), frame.get(), nullptr, 8);
    const auto create = seam::calls_named("create");
    const auto deleted = seam::calls_named("delete");
    ASSERT_EQ(create.size(), 2u);
    EXPECT_EQ(create[0].args[4], 0);
    EXPECT_EQ(create[1].args[4], 4);
    // The second set-up deletes the first image before replacing the pointer, so just one stays
    // alive.
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].image, create[0].image);
    EXPECT_EQ(noise->debug.update, create[1].image);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Input image too small"});
}

TEST_F(Seams, FailedDebugImageIsNeverHandedOn) {
    ic_watch_debug = 1;
    Estimator noise(noise_create(0, nullptr));
    auto frame = make_flat(16, 16, 128);
    // Counted from the present total, because creating the frame may already have gone through the
    // same seam.
    seam::state().fail_create_at = seam::state().create_calls + 1;
    seam::state().record = true;
    // The first call sets up and the other two sample mid-grey blocks that pass the saturation
    // test, so each use of the debug image gets its chance to run.
    for (int i = 0; i < 3; ++i) noise_estimate(noise.get(), frame.get(), nullptr, 8);
    EXPECT_EQ(noise->debug.update, nullptr);
    // The failed creation is recorded as a call and is not tried again by the later frames.
    EXPECT_EQ(seam::calls_named("create").size(), 1u);
    EXPECT_TRUE(seam::calls_named("logic").empty());
    EXPECT_TRUE(seam::calls_named("pixop").empty());
    EXPECT_TRUE(seam::calls_named("set_pixel").empty());
}

} // namespace
