// SPDX-License-Identifier: BSD-2-Clause
// noise_estimate: intake checks, the reference, the grid and the sampling.
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "estimator.h"
#include "params.h"
#include "support.h"

namespace {

using vz::test::Estimator;
using vz::test::Image;
using vz::test::LogCapture;
using vz::test::make_flat;
using vz::test::make_image;

// Drives noise_estimate with small images and checks the returned level, the log messages and the
// estimator's own fields. The first accepted frame only lays out the block grid and becomes the
// reference; sampling starts with the second call, so most tests begin with a call whose result
// does not matter. Accepted blocks advance the seed, write a bin into the sample ring and move the
// histogram, which lets the tests tell accepted blocks from rejected ones. Block order comes from
// random(), so tests comparing two estimators call srandom with the same value before the first
// frame of each.
Estimator make_estimator(void (*edit)(noise_param_t &) = nullptr) {
    noise_param_t p = vz::kDefaultParams;
    if (edit) edit(p);
    return Estimator(noise_create(0, &p));
}

// A 4 x 4 frame of the given pixels.
Image block_frame(std::vector<uint8_t> pixels) {
    return make_image(4, 4, pixels);
}

// Walks the rows by stride but keeps only the visible width, so the result can be compared with a
// tightly packed pixel vector whatever padding the image has.
std::vector<uint8_t> pixels_of(const ic_image_t *image) {
    int32_t stride = 0;
    const uint8_t *p = ic_image_read_pixels_c(image, 0, &stride);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < ic_image_get_height(image); ++y)
        for (int32_t x = 0; x < ic_image_get_width(image); ++x) out.push_back(p[y * stride + x]);
    return out;
}

TEST(Intake, FirstFrameSetsUpTheGrid) {
    LogCapture log;
    auto noise = make_estimator();
    // The position and level of detail are all different from 0, so a reference that lost its
    // geometry would show below. The pixels are left unwritten, as a first frame is stored but not
    // sampled.
    Image frame(ic_image_create(3, 5, 1, IC_TYPE_U8, 37, 22, 2));
    EXPECT_EQ(noise_estimate(noise.get(), frame.get(), nullptr, 8), 0);
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(noise->level, 0);
    EXPECT_EQ(noise->block.count, 9 * 5); // 37 / 4 columns, 22 / 4 rows
    EXPECT_EQ(noise->block.pos, 0);
    ASSERT_NE(noise->image, nullptr);
    EXPECT_EQ(ic_image_get_lod(noise->image), 2);
    EXPECT_EQ(ic_image_get_xpos(noise->image), 3);
    EXPECT_EQ(ic_image_get_ypos(noise->image), 5);
    // The ring starts with all its 512 entries in bin 0, so any sample landing in another bin
    // would lower this number.
    EXPECT_EQ(noise->hist.sample[0], 512); // no sample taken
}

TEST(Intake, ShuffledListHoldsEveryBlockOnce) {
    auto noise = make_estimator();
    // 40 / 4 gives 10 columns and 13 / 4 gives 3 rows, so 30 blocks; the last pixel row belongs to
    // no block.
    auto frame = make_flat(40, 13, 128);
    srandom(7);
    noise_estimate(noise.get(), frame.get(), nullptr, 1);
    ASSERT_EQ(noise->block.count, 30);
    std::set<std::pair<int, int>> seen;
    for (int32_t i = 0; i < noise->block.count; ++i)
        seen.insert({noise->block.list[i].x, noise->block.list[i].y});
    // A set drops duplicates, so 30 distinct entries out of 30 mean that the shuffle lost and
    // repeated nothing.
    EXPECT_EQ(seen.size(), 30u);
    EXPECT_EQ(*seen.begin(), std::make_pair(0, 0));
    // List entries are pixel offsets, not block indices: the last column starts at 9 x 4 = 36 and
    // the last row at 2 x 4 = 8.
    EXPECT_EQ(*seen.rbegin(), std::make_pair(36, 8));

    // The same generator state gives the same order.
    auto again = make_estimator();
    // The first estimator's shuffle has moved the generator on, so it has to be seeded again
    // before the second one lays out its grid.
    srandom(7);
    noise_estimate(again.get(), frame.get(), nullptr, 1);
    for (int32_t i = 0; i < noise->block.count; ++i) {
        EXPECT_EQ(noise->block.list[i].x, again->block.list[i].x);
        EXPECT_EQ(noise->block.list[i].y, again->block.list[i].y);
    }
}

TEST(Intake, TooSmallFrameKeepsNoReference) {
    LogCapture log;
    auto noise = make_estimator();
    // 3 is one pixel short of a block, so each size leaves no whole block in one direction
    // although the other has room for 16.
    for (auto size : {std::pair{3, 64}, std::pair{64, 3}}) {
        auto small = make_flat(size.first, size.second, 100);
        log.clear();
        EXPECT_EQ(noise_estimate(noise.get(), small.get(), nullptr, 8), 0);
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message, "Input image too small");
        EXPECT_EQ(log.records()[0].func, "noise_setup");
        EXPECT_EQ(noise->image, nullptr);
        EXPECT_EQ(noise->block.list, nullptr);
        EXPECT_EQ(noise->block.count, 0);
    }
    // The same estimator is used again: a refused first frame must leave it ready to lay out its
    // grid from the next one. 8 x 8 pixels give 2 x 2 blocks.
    auto good = make_flat(8, 8, 100);
    EXPECT_EQ(noise_estimate(noise.get(), good.get(), nullptr, 8), 0);
    EXPECT_NE(noise->image, nullptr);
    EXPECT_EQ(noise->block.count, 4);
}

TEST(Intake, ArgumentChecksComeFirst) {
    LogCapture log;
    auto noise = make_estimator();
    auto frame = make_flat(16, 16, 100);
    Image deep(ic_image_create(0, 0, 1, IC_TYPE_U16, 16, 16, 0));
    // count is checked before the pixel type.
    for (int32_t count : {0, -1, INT32_MIN})
        EXPECT_EQ(noise_estimate(noise.get(), deep.get(), nullptr, count), 0);
    EXPECT_EQ(noise_estimate(nullptr, frame.get(), nullptr, 8), 0);
    // Three bad counts and one null estimator make four messages. Had the pixel type been looked
    // at first, the 16-bit image would have logged the other message.
    EXPECT_EQ(log.messages(), std::vector<std::string>(4, "Invalid parameters"));
    for (const auto &r : log.records()) EXPECT_EQ(r.func, "noise_estimate");

    log.clear();
    EXPECT_EQ(noise_estimate(noise.get(), deep.get(), nullptr, 8), 0);
    EXPECT_EQ(noise_estimate(noise.get(), nullptr, nullptr, 8), 0);
    // A ref of the wrong type is refused even on the first call.
    EXPECT_EQ(noise_estimate(noise.get(), frame.get(), deep.get(), 8), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>(3, "Unsupported bit depth"));
    // The last call had a valid frame and only its ref was wrong, so a null reference here also
    // shows that the ref is checked before the frame is stored.
    EXPECT_EQ(noise->image, nullptr);
}

TEST(Intake, OtherChannelIsChecked) {
    LogCapture log;
    Estimator noise(noise_create(2, nullptr));
    // The third argument is a channel mask: 1 holds channel 0 alone, while 7 holds channels 0 to
    // 2. The estimator works on channel 2, and a missing channel is reported like a wrong pixel
    // type.
    Image one(ic_image_create(0, 0, 1, IC_TYPE_U8, 16, 16, 0));
    Image three(ic_image_create(0, 0, 7, IC_TYPE_U8, 16, 16, 0));
    EXPECT_EQ(noise_estimate(noise.get(), one.get(), nullptr, 8), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Unsupported bit depth"});
    EXPECT_EQ(noise_estimate(noise.get(), three.get(), nullptr, 8), 0);
    EXPECT_NE(noise->image, nullptr);
}

TEST(Intake, RefOnFirstCallIsNotUsed) {
    auto noise = make_estimator();
    auto frame = make_flat(8, 8, 100);
    auto ref = make_flat(8, 8, 50);
    EXPECT_EQ(noise_estimate(noise.get(), frame.get(), ref.get(), 8), 0);
    // The stored pixels are the frame's 100 and not the ref's 50.
    EXPECT_EQ(pixels_of(noise->image), std::vector<uint8_t>(64, 100));
}

// The geometry of the frames of a stream, and one that differs from it in
// one property.
struct Geometry {
    int32_t x, y, width, height, lod;
};
// In field order: position (1, 2), size 64 x 48, level of detail 3.
constexpr Geometry kStreamGeometry{1, 2, 64, 48, 3};

struct MismatchCase {
    const char *name;
    Geometry other;
};
VZ_CASE_PRINTS(MismatchCase, name)

// A frame of the given geometry whose pixels are the clip frame's, repeated
// where the frame is larger than the clip.
Image clip_frame(const vz::test::Clip &clip, size_t index, const Geometry &g) {
    // The modulo repeats the clip: in a frame 72 wide over a clip 64 wide, column 64 reads column
    // 0 again. The oversized cases are thus textured throughout.
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x)
            pixels.push_back(clip.frames[index][static_cast<size_t>(y % clip.height * clip.width +
                                                                    x % clip.width)]);
    Image image = make_image(g.width, g.height, pixels);
    // make_image creates its images at position 0, 0 and level of detail 0, so the geometry has to
    // be set afterwards.
    ic_image_set_geometry(image.get(), g.x, g.y, g.lod);
    return image;
}

// Everything a call that samples blocks or updates the level would change.
struct State {
    int32_t level, level_ulp;
    uint32_t seed;
    int32_t block_pos, sample_pos;
    std::vector<uint8_t> ring;
    std::vector<uint16_t> hist;
};

// Copies the whole ring and histogram instead of keeping pointers, so a snapshot stays as it was
// when later calls write to the estimator.
State state_of(const noise_t *noise) {
    return {noise->level,
            noise->level_ulp,
            noise->seed,
            noise->block.pos,
            noise->sample.pos,
            {noise->sample.buf, noise->sample.buf + noise->sample.len},
            {noise->hist.sample, noise->hist.sample + noise->hist.bins}};
}

// Compares field by field, so that a failure names the value that moved.
void expect_same_state(const State &a, const State &b) {
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.level_ulp, b.level_ulp);
    EXPECT_EQ(a.seed, b.seed);
    EXPECT_EQ(a.block_pos, b.block_pos);
    EXPECT_EQ(a.sample_pos, b.sample_pos);
    EXPECT_EQ(a.ring, b.ring);
    EXPECT_EQ(a.hist, b.hist);
}

class Mismatch : public ::testing::TestWithParam<MismatchCase> {};

// A frame that differs from the reference in level of detail, position or
// size is refused and leaves the estimator as it was: the stream then goes on
// exactly as if the frame had never been given. The frames are textured, so
// that sampling them would move the seed, the ring and the histogram.
TEST_P(Mismatch, IsIncompatible) {
    const vz::test::Clip clip =
        vz::test::read_y4m(vz::test::data_path("golden/textured-64x48-s2.y4m"));
    // The stream frames must match the clip's size, so that they are its own frames without
    // repetition. Frames 0 and 1 build up the state and frame 2 is kept for the comparison at the
    // end.
    ASSERT_EQ(clip.width, kStreamGeometry.width);
    ASSERT_EQ(clip.height, kStreamGeometry.height);
    ASSERT_GE(clip.frames.size(), 3u);
    LogCapture log;
    auto noise = make_estimator();
    auto twin = make_estimator();
    for (noise_t *n : {noise.get(), twin.get()}) {
        // Seeded anew for each estimator, so that both visit their blocks in the same order;
        // without this the twin could not serve as the expected result.
        srandom(3);
        for (size_t i = 0; i < 2; ++i) {
            auto frame = clip_frame(clip, i, kStreamGeometry);
            noise_estimate(n, frame.get(), nullptr, 4);
        }
    }
    // Refused calls return 0, so the level must be something else for the checks below to tell a
    // refusal from an ordinary result.
    ASSERT_NE(noise->level, 0);

    const State before = state_of(noise.get());
    const ic_image_t *reference = noise->image;
    auto other = clip_frame(clip, 2, GetParam().other);
    // Given twice on purpose: had the first refusal stored the frame as the reference, the second
    // call would find matching geometry and accept it.
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(noise_estimate(noise.get(), other.get(), nullptr, 4), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>(2, "Incompatible image"));
    for (const auto &r : log.records()) EXPECT_EQ(r.func, "noise_estimate");
    expect_same_state(state_of(noise.get()), before);
    EXPECT_EQ(noise->image, reference);

    auto same = clip_frame(clip, 2, kStreamGeometry);
    const int32_t level = noise_estimate(noise.get(), same.get(), nullptr, 4);
    // The twin never saw the refused frame, so equal levels and equal state mean that it left no
    // trace.
    EXPECT_EQ(level, noise_estimate(twin.get(), same.get(), nullptr, 4));
    expect_same_state(state_of(noise.get()), state_of(twin.get()));
}

// Takes the geometry by value, so the stream's own geometry is left alone and each case differs
// from it in a single field.
Geometry with(Geometry g, int32_t Geometry::*field, int32_t value) {
    g.*field = value;
    return g;
}

// The changed sizes are whole multiples of the block side, so they alter the number of blocks as
// well: 56 and 72 give 14 and 18 columns instead of 16, and 44 and 52 give 11 and 13 rows instead
// of 12.
INSTANTIATE_TEST_SUITE_P(
    Property, Mismatch,
    ::testing::Values(MismatchCase{"lod", with(kStreamGeometry, &Geometry::lod, 4)},
                      MismatchCase{"xpos", with(kStreamGeometry, &Geometry::x, 0)},
                      MismatchCase{"ypos", with(kStreamGeometry, &Geometry::y, 3)},
                      MismatchCase{"narrower", with(kStreamGeometry, &Geometry::width, 56)},
                      MismatchCase{"wider", with(kStreamGeometry, &Geometry::width, 72)},
                      MismatchCase{"lower", with(kStreamGeometry, &Geometry::height, 44)},
                      MismatchCase{"taller", with(kStreamGeometry, &Geometry::height, 52)}),
    vz::test::case_name);

TEST(Intake, RefReplacesTheReferenceBeforeTheComparison) {
    LogCapture log;
    auto noise = make_estimator();
    auto first = make_flat(16, 16, 100);
    noise_estimate(noise.get(), first.get(), nullptr, 8);
    Image ref(ic_image_create(0, 0, 1, IC_TYPE_U8, 16, 16, 1));
    // The frame would fit the reference stored by the first call. It is refused only because the
    // ref, at level of detail 1, has already taken that place.
    EXPECT_EQ(noise_estimate(noise.get(), first.get(), ref.get(), 8), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Incompatible image"});
    ASSERT_NE(noise->image, nullptr);
    EXPECT_NE(noise->image, ref.get());
    // The refused call still leaves the ref's geometry behind as the stored reference, though held
    // in an image object other than the caller's.
    EXPECT_EQ(ic_image_get_lod(noise->image), 1);
}

TEST(Intake, RefAndFrameMustFitTheGrid) {
    LogCapture log;
    auto noise = make_estimator();
    auto first = make_flat(16, 16, 100);
    noise_estimate(noise.get(), first.get(), nullptr, 8);
    // Agreeing with each other is not enough: the grid was laid out for 16 x 16.
    for (int32_t size : {8, 64}) {
        auto frame = make_flat(size, size, 100);
        auto ref = make_flat(size, size, 100);
        // The 16 x 16 grid has block offsets up to 12, which lie outside an 8 x 8 frame. A 64 x 64
        // frame would contain them all, yet it is refused too.
        EXPECT_EQ(noise_estimate(noise.get(), frame.get(), ref.get(), 8), 0);
    }
    EXPECT_EQ(log.messages(), std::vector<std::string>(2, "Incompatible image"));
    auto frame = make_flat(16, 16, 100);
    auto ref = make_flat(16, 16, 90);
    // Any result but 0 shows that the call was not refused. No block is accepted here: the
    // half-differences of 5 add up to 80 over a block, above the bound, but the level is updated
    // even so.
    EXPECT_NE(noise_estimate(noise.get(), frame.get(), ref.get(), 8), 0);
}

TEST(Intake, RefServesOneCall) {
    // Each call is compared with the ref it is given; the frame then becomes
    // the stored reference.
    auto with_ref = make_estimator();
    auto without = make_estimator();
    const vz::test::Clip clip =
        vz::test::read_y4m(vz::test::data_path("golden/textured-64x48-s2.y4m"));
    ASSERT_GE(clip.frames.size(), 4u);
    std::vector<Image> frames;
    for (const auto &f : clip.frames) frames.push_back(make_image(clip.width, clip.height, f));
    srandom(1);
    noise_estimate(with_ref.get(), frames[0].get(), nullptr, 4);
    srandom(1);
    noise_estimate(without.get(), frames[0].get(), nullptr, 4);
    for (size_t i = 1; i < 4; ++i) {
        // Passes as ref the very frame that the other estimator has stored from its previous call,
        // so both compare the same pair and must return the same level.
        const int32_t a = noise_estimate(with_ref.get(), frames[i].get(), frames[i - 1].get(), 4);
        const int32_t b = noise_estimate(without.get(), frames[i].get(), nullptr, 4);
        EXPECT_EQ(a, b) << i;
    }
    // The ref of the last call was frame 2; finding frame 3 here shows that the frame, not the
    // ref, is kept for the next call.
    EXPECT_EQ(pixels_of(with_ref->image), clip.frames[3]);
}

// Saturated frames: every try is rejected, so block.pos counts the tries.
struct BudgetCase {
    const char *name;
    int32_t level; // level before the call
    int32_t count;
    int32_t max_tries;
    int32_t tries;
};
VZ_CASE_PRINTS(BudgetCase, name)

class Budget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, TriesPerCall) {
    const BudgetCase &c = GetParam();
    noise_param_t p = vz::kDefaultParams;
    p.max_tries = c.max_tries;
    Estimator noise(noise_create(0, &p));
    // 256 columns by 3 rows. Each block sums to 0, below the saturation bound, so no try is
    // accepted.
    auto black = make_flat(1024, 12, 0); // 768 blocks
    noise_estimate(noise.get(), black.get(), nullptr, 1);
    // Set after the first call, which lays out the grid and leaves level and block.pos at 0. A
    // level of 0 selects the whole-ring budget, so the cases need to choose it themselves.
    noise->level = c.level;
    noise->block.pos = 5;
    noise_estimate(noise.get(), black.get(), nullptr, c.count);
    // The position wraps at the end of the list: 2048 tries from 5 end at 2053 % 768 = 517, and
    // 256 tries end at 261.
    EXPECT_EQ(noise->block.pos, (5 + c.tries) % 768);
    EXPECT_EQ(noise->seed, 0u);
    EXPECT_EQ(noise->hist.sample[0], 512);
}

// The budget is goal x max_tries, rounded to nearest with halves going up. The goal is the whole
// ring of 512 while the level is 0, otherwise 512 / count but at least 1. Count 8 gives 64 x 4 =
// 256, count 600 gives 1 x 4 = 4, and count 150 gives 3 x 1.5 = 4.5, so 5.
INSTANTIATE_TEST_SUITE_P(
    Table, Budget,
    ::testing::Values(BudgetCase{"no_level_whole_ring", 0, 8, 4 * QM_ONE(QM_Q24), 2048},
                      BudgetCase{"no_level_ignores_count", 0, 600, 4 * QM_ONE(QM_Q24), 2048},
                      BudgetCase{"count8", 1000, 8, 4 * QM_ONE(QM_Q24), 256},
                      BudgetCase{"goal_at_least_one", 1000, 600, 4 * QM_ONE(QM_Q24), 4},
                      BudgetCase{"half_rounds_up", 1000, 600, QM_HALF(QM_Q24), 1},
                      BudgetCase{"below_half_no_try", 1000, 600, QM_HALF(QM_Q24) - 1, 0},
                      BudgetCase{"goal3_one_and_a_half", 1000, 150, 3 * QM_HALF(QM_Q24), 5}),
    vz::test::case_name);

// max_tries giving a budget of exactly n tries on a new estimator (goal 512).
int32_t tries_for(int32_t n) {
    // The inverse of the budget for goal 512: n = 1 gives 1/512 in Q24, and 512 times that is one
    // try.
    return n * QM_ONE(QM_Q24) / 512;
}

TEST(Sampling, DitherSequence) {
    noise_param_t p = vz::kDefaultParams;
    p.max_tries = tries_for(4);
    Estimator noise(noise_create(0, &p));
    // A 4 x 4 frame has a single block, so all four tries of the second call land on it. The
    // frames are equal and mid-grey, so each try is accepted and the seed takes four steps from 0.
    auto grey = make_flat(4, 4, 128);
    noise_estimate(noise.get(), grey.get(), nullptr, 1);
    noise_estimate(noise.get(), grey.get(), nullptr, 1);
    EXPECT_EQ(noise->seed, 3596950572u);
    // The first dither of a new estimator is 0: log2(0) gives no sample.
    EXPECT_NE(noise->sample.buf[0], 0);
}

struct BlockCase {
    const char *name;
    std::vector<uint8_t> ref, cur;
    bool accepted;
};
VZ_CASE_PRINTS(BlockCase, name)

class BlockTests : public ::testing::TestWithParam<BlockCase> {};

// One try on one 4 x 4 block: the seed moves only for accepted blocks.
TEST_P(BlockTests, Acceptance) {
    const BlockCase &c = GetParam();
    noise_param_t p = vz::kDefaultParams;
    p.max_tries = tries_for(1);
    Estimator noise(noise_create(0, &p));
    auto ref = block_frame(c.ref);
    auto cur = block_frame(c.cur);
    // The first call only stores ref, so the single try of the second call is the one being
    // judged.
    noise_estimate(noise.get(), ref.get(), nullptr, 1);
    noise_estimate(noise.get(), cur.get(), nullptr, 1);
    // 12345 is the seed one step after 0, so the check also rules out a second accepted try.
    EXPECT_EQ(noise->seed, c.accepted ? 12345u : 0u);
}

std::vector<uint8_t> flat16(uint8_t v) {
    return std::vector<uint8_t>(16, v);
}
std::vector<uint8_t> with_tail(uint8_t body, int n_tail, uint8_t tail) {
    std::vector<uint8_t> v(16, body);
    // Fills from the last pixel backwards: with_tail(94, 2, 92) holds fourteen pixels of 94
    // followed by two of 92.
    for (int i = 0; i < n_tail; ++i) v[static_cast<size_t>(15 - i)] = tail;
    return v;
}

// The saturation cases that fail put the odd pixel into ref and leave cur on the bound, so it is
// the reference's sum that rejects them: 15 x 16 + 15 = 255 and 15 x 239 + 240 = 3825. Differences
// count as halves, so 100 against 94 contributes 3 per pixel.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockTests,
    ::testing::Values(
        // Saturation bounds are inclusive: sums 256 and 3824 are used.
        BlockCase{"sum_at_lower_bound", flat16(16), flat16(16), true},
        BlockCase{"sum_below_lower_bound", with_tail(16, 1, 15), flat16(16), false},
        BlockCase{"sum_at_upper_bound", flat16(239), flat16(239), true},
        BlockCase{"sum_above_upper_bound", with_tail(239, 1, 240), flat16(239), false},
        // |D| must stay below 51: 14 x 3 + 2 x 4 = 50 passes, 15 x 3 + 6 = 51 fails.
        BlockCase{"difference_below_bound", flat16(100), with_tail(94, 2, 92), true},
        BlockCase{"difference_at_bound", flat16(100), with_tail(94, 1, 88), false},
        BlockCase{"negative_difference_at_bound", flat16(100), with_tail(106, 1, 112), false}),
    vz::test::case_name);

TEST(Sampling, WorkedBlock) {
    // Half-differences alternate 130 and 126: V = 209901 and, with the first
    // dither 0, bin 66.
    noise_param_t p = vz::kDefaultParams;
    p.max_tries = tries_for(1);
    Estimator noise(noise_create(0, &p));
    auto ref = block_frame(flat16(100));
    std::vector<uint8_t> cur(16);
    // 100 - 96 halves to 2 and 100 - 104 to -2, stored around 128 as 130 and 126. They cancel over
    // the block, so the difference test passes while the variance stays large.
    for (size_t i = 0; i < 16; ++i) cur[i] = i % 2 ? 104 : 96;
    auto frame = block_frame(cur);
    noise_estimate(noise.get(), ref.get(), nullptr, 1);
    noise_estimate(noise.get(), frame.get(), nullptr, 1);
    EXPECT_EQ(noise->sample.buf[0], 66);
    EXPECT_EQ(noise->sample.pos, 1);
    EXPECT_EQ(noise->hist.sample[66], 1);
    // The new sample replaced a starting entry of the ring, so bin 0 gives up one count as bin 66
    // gains one.
    EXPECT_EQ(noise->hist.sample[0], 511);
}

TEST(Sampling, RingAndHistogramStayInStep) {
    noise_param_t p = vz::kDefaultParams;
    p.hist_fill = 1; // a short ring wraps often
    Estimator noise(noise_create(0, &p));
    const vz::test::Clip clip =
        vz::test::read_y4m(vz::test::data_path("golden/textured-97x61-s6.y4m"));
    for (const auto &f : clip.frames) {
        auto frame = make_image(clip.width, clip.height, f);
        noise_estimate(noise.get(), frame.get(), nullptr, 3);
        std::vector<int> counts(static_cast<size_t>(noise->hist.bins), 0);
        // Counts the ring from scratch, as the estimator adjusts its histogram one sample at a
        // time and a missed removal or addition would otherwise go unnoticed.
        for (int32_t i = 0; i < noise->sample.len; ++i) ++counts[noise->sample.buf[i]];
        for (int32_t b = 0; b < noise->hist.bins; ++b)
            ASSERT_EQ(noise->hist.sample[b], counts[static_cast<size_t>(b)]);
        ASSERT_GE(noise->sample.pos, 0);
        // Both positions must already be wrapped when a call returns, since the next call starts
        // from them.
        ASSERT_LT(noise->sample.pos, noise->sample.len);
        ASSERT_LT(noise->block.pos, noise->block.count);
    }
    // Bin 0 held every entry at the start, so an empty bin 0 means that each slot has been
    // overwritten at least once.
    EXPECT_EQ(noise->hist.sample[0], 0); // the ring has turned over
}

TEST(Sampling, RejectedCallsStillUpdate) {
    auto noise = make_estimator();
    const vz::test::Clip clip =
        vz::test::read_y4m(vz::test::data_path("golden/textured-64x48-s2.y4m"));
    auto f0 = make_image(clip.width, clip.height, clip.frames[0]);
    auto f1 = make_image(clip.width, clip.height, clip.frames[1]);
    noise_estimate(noise.get(), f0.get(), nullptr, 4);
    // The level was 0 before this call, so the histogram's estimate is taken over unfiltered and
    // can serve as the target below.
    const int32_t target = noise_estimate(noise.get(), f1.get(), nullptr, 4);
    ASSERT_GT(target, 0);
    std::vector<uint16_t> hist(noise->hist.sample, noise->hist.sample + noise->hist.bins);

    // A frame unlike the reference everywhere: every block fails the
    // difference test, and the level moves a quarter of the way again.
    auto black = make_flat(clip.width, clip.height, 0);
    // Moves the level away from the target, as a filter step from the target itself would change
    // nothing. With a target of 1000, the level goes from 500 to 625.
    noise->level = target / 2;
    const int32_t level = noise_estimate(noise.get(), black.get(), nullptr, 4);
    EXPECT_EQ(level, vz::filter_level(target / 2, target, 4));
    // An unchanged histogram confirms that the level moved on the old samples alone.
    EXPECT_EQ(std::vector<uint16_t>(noise->hist.sample, noise->hist.sample + noise->hist.bins),
              hist);
}

} // namespace
