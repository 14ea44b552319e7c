// SPDX-License-Identifier: BSD-2-Clause
// The mapping from a profile to a table entry, held to the decoder's model:
// the grain an entry synthesises (as the model predicts it) has the
// profile's sigma per band and its correlation; clean planes get none.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "map.hpp"
#include "model.hpp"
#include "table.hpp"
#include "vzgrain.h"

namespace vz::grain {
namespace {

// Describes grain by formula, writes it as a table entry through the C interface, parses the text
// back and asks the decoder model what grain that entry would give. PlaneSpec holds the formula,
// ProfileRecord turns it into bands and lags, table_of writes and parses, and Prediction supplies
// the sigma and correlation to compare. Other tests spoil a record or feed JSON, then check
// refusal messages, entry times, seeds and the account of where levels came from. Segments point
// into vectors owned elsewhere, so those vectors must outlive the write; text handed back is
// released with vzg_free.
constexpr int kBands = 16;
// Enough for the mapping to believe a band. The test of thin bands lowers one band to 3 to have it
// dropped.
constexpr int64_t kSamples = 5000;
// Variance of an error spread evenly over one level, which rounding to whole levels adds to
// whatever grain is there.
constexpr double kRounding = 1.0 / 12.0;
// The model's sigma within 2% of the profile's (a scaling value of 8 bits
// has steps of 1.5% where a curve of 4:1 range is faintest); the
// correlation within 0.02 at the nearest lags and 0.1 farther out, where
// the causal filter of lag 3 only approximates a blur.
constexpr double kSigmaTolerance = 0.02;
constexpr double kNearRhoTolerance = 0.02;
constexpr double kFarRhoTolerance = 0.1;

// One plane of a profile: sigma(I)^2 = a I + b + rounding, bands of 16
// levels, separable correlation rx(dx) ry(dy) along x and y.
struct PlaneSpec {
    // Variance in squared levels: a is the part that grows with brightness, b the constant part.
    // Left at zero they describe a clean plane.
    double a = 0.0, b = 0.0;
    std::vector<double> rx, ry; // rho at lags 1..3; empty: white
    // A clean plane stays at 0 instead of showing the rounding's own sigma of 0.289. For a = 0.08
    // and b = 0.5 at level 7.5, v is 1.1, with rounding 1.183, and the sigma 1.088.
    double measured(double level) const {
        const double v = a * level + b;
        return v > 0 ? std::sqrt(v + kRounding) : 0.0;
    }
};

// The segment points into this record's own vectors. Changing an element in place shows through
// those pointers, which the tests use to spoil a record; adding elements could move the storage
// and leave them dangling. A copied record would still point into the original.
struct ProfileRecord {
    std::vector<vzg_band_t> bands[VZG_PLANES];
    std::vector<vzg_lag_t> lags[VZG_PLANES];
    vzg_segment_t segment{};

    // Taking the array by reference with its size lets the compiler refuse a list that does not
    // have one spec per plane.
    explicit ProfileRecord(const PlaneSpec (&planes)[VZG_PLANES]) {
        for (int p = 0; p < VZG_PLANES; p++) {
            const PlaneSpec &s = planes[p];
            for (int i = 0; i < kBands; i++) {
                const double lo = 16.0 * i, hi = lo + 16.0;
                // The upper end is exclusive, so the sigma is taken at the middle of the levels
                // held: band 0 covers 0..15 and its middle is (0 + 16 - 1) / 2 = 7.5. The tests
                // ask the model at the same point.
                bands[p].push_back({lo, hi, s.measured((lo + hi - 1) / 2), kSamples});
            }
            // Correlation along one axis: 1 at lag 0 and 0 beyond the end of the list, so an empty
            // list is white and a list of one value correlates with the nearest neighbour only.
            auto r = [](const std::vector<double> &v, int l) {
                return l == 0 ? 1.0 : l <= static_cast<int>(v.size()) ? v[l - 1] : 0.0;
            };
            const int lag_list[][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
            const double var = s.measured(128) * s.measured(128);
            // Rounding error is taken as uncorrelated: it raises the variance but not the
            // covariance between pixels, so the measured correlation shrinks by the grain's share
            // of the variance. With b = 9 the share is 9 / 9.083 = 0.991, and a rho of 0.667 is
            // recorded as 0.661. The plane has one set of lags, hence the single level 128. A
            // clean plane takes the 0 branch and avoids dividing by zero.
            const double keep = var > 0 ? (var - kRounding) / var : 0.0;
            for (const auto &l : lag_list)
                lags[p].push_back({l[0], l[1], r(s.rx, l[0]) * r(s.ry, l[1]) * keep});
            // The pointers are taken only after both vectors of the plane are filled, since a
            // push_back may move the storage.
            vzg_plane_t &pl = segment.planes[p];
            pl.bands = bands[p].data();
            pl.n_bands = kBands;
            pl.lags = lags[p].data();
            pl.n_lags = static_cast<int32_t>(lags[p].size());
            pl.sigma_pixel = s.measured(128);
        }
        segment.start = 0;
        // A negative end leaves the segment open to the end of the video.
        segment.end = -1;
    }
};

// Lays n copies of the segment end to end, two seconds apiece with the last one open: n = 3 gives
// 0 to 2, 2 to 4 and 4 onwards. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value, so a failed write is reported and the function still returns a table.
Table table_of(const ProfileRecord &r, int n = 1, const vzg_options_t *options = nullptr) {
    // The copies share the record's bands and lags, so the record must live until the text is
    // written. The table returned no longer depends on it.
    std::vector<vzg_segment_t> segments(n, r.segment);
    for (int i = 0; i < n; i++) {
        segments[i].start = 2.0 * i;
        segments[i].end = i + 1 == n ? -1.0 : 2.0 * (i + 1);
    }
    char *text = nullptr;
    char message[256];
    EXPECT_EQ(vzg_table_write(segments.data(), n, options, &text, message, sizeof message), VZG_OK)
        << message;
    Table t;
    Fault f;
    // The null test comes first so that a failed write does not hand the parser a null text.
    EXPECT_TRUE(text && parse_table(text, &t, &f)) << describe(f);
    vzg_free(text);
    return t;
}

// Kernels' correlation along one axis: [1 1], [1 2 1], [1 4 6 4 1].
const std::vector<double> kPair = {0.5};
// The kernel [1 2 1] against itself gives 1 + 4 + 1 = 6 unshifted, 2 + 2 = 4 shifted by one and 1
// shifted by two.
const std::vector<double> kBlur = {4.0 / 6.0, 1.0 / 6.0};
// Unshifted the sum is 70. A shift of four would give 1/70, left out because the lags recorded
// stop at 3.
const std::vector<double> kWide = {56.0 / 70.0, 28.0 / 70.0, 8.0 / 70.0};

struct MapCase {
    const char *name;
    PlaneSpec luma;
};

TEST(GrainMap, TheEntryReproducesTheProfilesSigmaPerBandAndItsCorrelation) {
    // The second number is a variance, so white 8 is written as 64. The profile's sigma for it is
    // sqrt(64.083) = 8.005.
    const MapCase cases[] = {
        {"white 0.6", {0.0, 0.36, {}, {}}},
        {"white 1", {0.0, 1.0, {}, {}}},
        {"white 3", {0.0, 9.0, {}, {}}},
        {"white 8", {0.0, 64.0, {}, {}}},
        {"white 25", {0.0, 625.0, {}, {}}},
        {"photon noise", {0.08, 0.5, {}, {}}},
        {"steep photon noise", {0.3, 0.2, {}, {}}},
        {"pair-correlated", {0.0, 4.0, kPair, kPair}},
        {"blurred", {0.0, 9.0, kBlur, kBlur}},
        {"widely blurred", {0.0, 9.0, kWide, kWide}},
        {"blurred along x only", {0.0, 9.0, kBlur, {}}},
        {"blurred photon noise", {0.05, 1.0, kBlur, kBlur}},
    };
    for (const MapCase &c : cases) {
        // Chroma is left at the default spec, so grain predicted there would have leaked over from
        // luma.
        const PlaneSpec planes[VZG_PLANES] = {c.luma, {}, {}};
        const ProfileRecord r(planes);
        const Table t = table_of(r);
        ASSERT_EQ(t.entries.size(), 1u) << c.name;
        const Entry &e = t.entries[0];
        const Prediction pred(e);
        EXPECT_LE(e.points[kY].size(), static_cast<size_t>(kMaxLumaPoints)) << c.name;
        for (const vzg_band_t &b : r.bands[kY]) {
            const double x = (b.lo + b.hi - 1) / 2;
            // The target is the measured sigma with the rounding in it. For white 0.6 that is
            // 0.666, so a prediction of 0.6 would be 10% low and fail. Dividing is possible
            // because b is above zero in these cases.
            EXPECT_NEAR(pred.sigma(kY, x) / b.sigma, 1.0, kSigmaTolerance) << c.name << " at " << x;
        }
        for (const vzg_lag_t &l : r.lags[kY]) {
            // Only (1,0) and (0,1) count as near; the diagonal (1,1) already gets the wider
            // tolerance.
            const bool near = std::abs(l.dx) + std::abs(l.dy) == 1;
            EXPECT_NEAR(pred.rho(kY, l.dx, l.dy), l.rho,
                        near ? kNearRhoTolerance : kFarRhoTolerance)
                << c.name << " at (" << l.dx << "," << l.dy << ")";
        }
        // White grain must be written without a filter, and correlation along a single axis is
        // enough to need one.
        EXPECT_EQ(e.ar_coeff_lag == 0, c.luma.rx.empty() && c.luma.ry.empty()) << c.name;
        EXPECT_FALSE(pred.has_grain(kCb)) << c.name;
        EXPECT_FALSE(pred.has_grain(kCr)) << c.name;
    }
}

// The expected outcome beside the input: which planes must carry grain, and whether chroma is to
// borrow the luma scaling function.
struct PlaneCase {
    const char *name;
    PlaneSpec planes[VZG_PLANES];
    bool grain[VZG_PLANES];
    bool from_luma;
};

TEST(GrainMap, EachPlaneGetsGrainOnlyWhereItsProfileHasSome) {
    // The faint plane is not zero: its measured sigma is sqrt(0.01 + 0.083) = 0.306, hardly above
    // the 0.289 that rounding alone makes. The mapping must treat it as clean.
    const PlaneSpec clean{}, two{0.0, 4.0, {}, {}}, three{0.0, 9.0, {}, {}},
        sloped{0.05, 2.0, {}, {}}, faint{0.0, 0.01, {}, {}};
    // Borrowing the luma function is expected only where the three planes share one flat sigma.
    // With that flag AV1 looks chroma's scaling up by the luma value, which makes no difference on
    // a flat curve but would not follow chroma's own brightness on a sloped one. That is why the
    // sloped case expects false though its planes are alike.
    const PlaneCase cases[] = {
        {"luma only", {two, clean, clean}, {true, false, false}, false},
        {"faint chroma is clean", {two, faint, faint}, {true, false, false}, false},
        {"cb only", {two, three, clean}, {true, true, false}, false},
        {"cr only", {two, clean, three}, {true, false, true}, false},
        {"chroma only", {clean, three, three}, {false, true, true}, false},
        {"nothing", {clean, clean, clean}, {false, false, false}, false},
        {"the same flat grain everywhere", {two, two, two}, {true, true, true}, true},
        {"chroma stronger than luma", {two, three, three}, {true, true, true}, false},
        {"luma depends on brightness", {sloped, sloped, sloped}, {true, true, true}, false},
    };
    for (const PlaneCase &c : cases) {
        const ProfileRecord r(c.planes);
        const Table t = table_of(r);
        ASSERT_EQ(t.entries.size(), 1u) << c.name;
        const Entry &e = t.entries[0];
        const Prediction pred(e);
        for (int p = 0; p < VZG_PLANES; p++) {
            EXPECT_EQ(pred.has_grain(p), c.grain[p]) << c.name << " plane " << p;
            // A clean plane has sigma 0 in its bands, and the ratio below would divide by it.
            if (!c.grain[p]) continue;
            for (const vzg_band_t &b : r.bands[p])
                EXPECT_NEAR(pred.sigma(p, (b.lo + b.hi - 1) / 2) / b.sigma, 1.0, kSigmaTolerance)
                    << c.name << " plane " << p;
        }
        EXPECT_EQ(e.chroma_scaling_from_luma, c.from_luma ? 1 : 0) << c.name;
        // A profile without grain still yields one entry, with the flag off, so the count asserted
        // above holds for that case too.
        EXPECT_EQ(e.apply_grain, c.grain[0] || c.grain[1] || c.grain[2]) << c.name;
    }
}

TEST(GrainMap, ManyBandsAreThinnedToThePointsTheSyntaxAllows) {
    // 64 bands of a wavy sigma: more than 14 (luma) and 10 (chroma) points.
    std::vector<vzg_band_t> bands;
    // The sigma swings between 2 and 4 about once in nine bands, some seven waves over the range.
    // That is too many bends for the points allowed, so thinning has to spend its full allowance.
    for (int i = 0; i < 64; i++)
        bands.push_back({4.0 * i, 4.0 * i + 4, 3.0 + std::sin(i * 0.7), kSamples});
    vzg_segment_t s{};
    s.end = -1;
    // The three planes share one band array and carry no lags, so the thinning is tested on white
    // grain.
    for (vzg_plane_t &p : s.planes) p = {bands.data(), 64, nullptr, 0, 3.0};
    char *text = nullptr;
    ASSERT_EQ(vzg_table_write(&s, 1, nullptr, &text, nullptr, 0), VZG_OK);
    Table t;
    Fault f;
    ASSERT_TRUE(parse_table(text, &t, &f)) << describe(f);
    vzg_free(text);
    // Equality, not an upper bound: stopping short of the limit would lose accuracy on this curve
    // and fails as well.
    EXPECT_EQ(t.entries[0].points[kY].size(), static_cast<size_t>(kMaxLumaPoints));
    EXPECT_EQ(t.entries[0].points[kCb].size(), static_cast<size_t>(kMaxChromaPoints));
}

TEST(GrainMap, BandsWithoutEnoughSamplesAreLeftOutAndTheFunctionClamped) {
    const PlaneSpec planes[VZG_PLANES] = {{0.0, 4.0, {}, {}}, {}, {}};
    // Not const, as the bands are altered after the segment has taken its pointers; the writer
    // sees the altered values.
    ProfileRecord r(planes);
    r.bands[kY][0].samples = 3; // too few: its sigma is not believed
    r.bands[kY][0].sigma = 20.0;
    r.bands[kY][15].sigma = -1.0; // not measured
    const Table t = table_of(r);
    const Prediction pred(t.entries[0]);
    // Level 7.5 lies in the dropped band 0, so the function must hold the value of band 1,
    // sqrt(4.083) = 2.021. Had the sigma of 20 been used, the prediction would be far off.
    EXPECT_NEAR(pred.sigma(kY, 7.5), r.bands[kY][1].sigma, 0.02);
    // The same at the bright end: 247.5 is the middle of band 15, and band 14 is the last with a
    // usable sigma.
    EXPECT_NEAR(pred.sigma(kY, 247.5), r.bands[kY][14].sigma, 0.02);
}

TEST(GrainMap, SegmentsBecomeEntriesInTicksWithTheirOwnSeeds) {
    const PlaneSpec planes[VZG_PLANES] = {{0.0, 4.0, {}, {}}, {}, {}};
    const ProfileRecord r(planes);
    const Table t = table_of(r, 3);
    ASSERT_EQ(t.entries.size(), 3u);
    EXPECT_EQ(t.entries[0].start, 0);
    // A tick is 100 ns, so the first entry ends at 20000000, the very number at which the second
    // starts.
    EXPECT_EQ(t.entries[0].end, 2 * kTicksPerSecond);
    EXPECT_EQ(t.entries[1].start, 2 * kTicksPerSecond);
    EXPECT_EQ(t.entries[2].end, kEndOfVideo);
    // The segments hold the same planes, so the seed is what sets the grain of neighbouring
    // entries apart.
    EXPECT_NE(t.entries[0].random_seed, t.entries[1].random_seed);
    EXPECT_NE(t.entries[1].random_seed, t.entries[2].random_seed);
    // The same options give the same seeds; another seed other ones.
    EXPECT_EQ(table_of(r, 3).entries[1].random_seed, t.entries[1].random_seed);
    vzg_options_t o;
    // The defaults are filled in first, so the seed is the one field set by hand.
    vzg_options_default(&o);
    o.seed = 2;
    EXPECT_NE(table_of(r, 3, &o).entries[1].random_seed, t.entries[1].random_seed);
}

TEST(GrainMap, InvalidRecordsAreRefusedWithAReason) {
    const PlaneSpec planes[VZG_PLANES] = {{0.0, 4.0, kBlur, kBlur}, {}, {}};
    // The spoiler gets the record and the segments, since a fault may lie in either. The message
    // need only occur somewhere in the text reported.
    struct Bad {
        const char *what;
        void (*spoil)(ProfileRecord *, std::vector<vzg_segment_t> *);
        const char *message;
    };
    // In the third case segment 1 starts at frame 20 of 25 per second, which is 0.8 s. That time
    // also ends segment 0, whose start was moved to 1.0, so segment 0 is the one reported as
    // empty. In the fourth a denominator without a numerator makes a rate of 0, which is refused
    // instead of being read as no rate. Band 3 starts at 48, so an upper end of 48 leaves it no
    // levels.
    const Bad cases[] = {
        {"overlapping segments",
         [](ProfileRecord *, std::vector<vzg_segment_t> *s) { (*s)[1].start = 1.0; }, "overlaps"},
        {"a gap between segments",
         [](ProfileRecord *, std::vector<vzg_segment_t> *s) { (*s)[1].start = 3.0; },
         "segment 1 starts at 3.0000000 s (30000000 ticks), after segment 0 ends at 2.0000000 s "
         "(20000000 ticks): a table has no gaps"},
        {"a frame before the previous segment's start",
         [](ProfileRecord *, std::vector<vzg_segment_t> *s) {
             (*s)[0].start = 1.0;
             (*s)[1].first_frame = 20, (*s)[1].rate_num = 25, (*s)[1].rate_den = 1;
         },
         "segment 0 is empty"},
        {"a frame rate of 0 frames per second",
         [](ProfileRecord *, std::vector<vzg_segment_t> *s) { (*s)[1].rate_den = 1; },
         "segment 1: needs a start"},
        {"open end before the last",
         [](ProfileRecord *, std::vector<vzg_segment_t> *s) { (*s)[0].end = -1.0; },
         "only the last may be open-ended"},
        {"empty band",
         [](ProfileRecord *r, std::vector<vzg_segment_t> *) { r->bands[kY][3].hi = 48.0; },
         "band 3"},
        {"correlation beyond 1",
         [](ProfileRecord *r, std::vector<vzg_segment_t> *) { r->lags[kY][0].rho = 1.5; },
         "correlation 0"},
    };
    for (const Bad &c : cases) {
        ProfileRecord r(planes);
        std::vector<vzg_segment_t> s(2, r.segment);
        // Two adjoining closed segments, valid as they stand, so a refusal comes from the spoiler
        // alone. Record and segments are built anew for each case.
        s[0].start = 0, s[0].end = 2, s[1].start = 2, s[1].end = 4;
        c.spoil(&r, &s);
        char *text = nullptr;
        char message[256] = "";
        EXPECT_EQ(vzg_table_write(s.data(), 2, nullptr, &text, message, sizeof message),
                  VZG_BAD_INPUT)
            << c.what;
        // A refusal must hand back no text, so there is nothing to free here.
        EXPECT_EQ(text, nullptr) << c.what;
        EXPECT_NE(std::strstr(message, c.message), nullptr) << c.what << ": " << message;
    }
}

TEST(GrainMap, TheProfilesJsonFormGivesTheTableOfTheRecords) {
    // The form the stream's profile writes: nulls where nothing was measured.
    const std::string json =
        R"({"y":{"bands":[{"lo":0,"hi":128,"sigma":null,"samples":12},)"
        R"({"lo":128,"hi":256,"sigma":2.5,"samples":900}],"fit":null,)"
        R"("correlation":[{"dx":1,"dy":0,"rho":0.4},{"dx":0,"dy":1,"rho":0.3},)"
        R"({"dx":1,"dy":1,"rho":null}],"grain_size":1.8,"sigma":2.2,"sigma_pixel":2.5},)"
        R"("u":{"bands":[],"correlation":[],"sigma_pixel":null},"v":null})";
    // A null sigma in the JSON corresponds to a negative one in the record.
    const vzg_band_t bands[] = {{0, 128, -1.0, 12}, {128, 256, 2.5, 900}};
    // The JSON lists three lags and the record two: a null rho must count as a lag that is not
    // there.
    const vzg_lag_t lags[] = {{1, 0, 0.4}, {0, 1, 0.3}};
    vzg_segment_t s{};
    // JSON without a list of segments stands for one segment from 0 to the end of the video.
    s.end = -1;
    s.planes[0] = {bands, 2, lags, 2, 2.5};
    // An empty plane object and a null plane must come out the same: no bands, no lags and no
    // sigma_pixel.
    s.planes[1] = s.planes[2] = {nullptr, 0, nullptr, 0, -1.0};
    char *from_json = nullptr, *from_records = nullptr;
    char message[256];
    ASSERT_EQ(
        vzg_table_from_json(json.data(), json.size(), nullptr, &from_json, message, sizeof message),
        VZG_OK)
        << message;
    ASSERT_EQ(vzg_table_write(&s, 1, nullptr, &from_records, message, sizeof message), VZG_OK);
    // Comparing the text covers the seed and times as well as the grain.
    EXPECT_STREQ(from_json, from_records);
    vzg_free(from_json);
    vzg_free(from_records);

    // These planes have only sigma_pixel, which must suffice for a level, and the second is named
    // cb where the profile above says u.
    const std::string segmented = R"({"segments":[{"start":0,"end":1.5,"y":{"sigma_pixel":2}},)"
                                  R"({"start":1.5,"end":null,"cb":{"sigma_pixel":3}}]})";
    ASSERT_EQ(vzg_table_from_json(segmented.data(), segmented.size(), nullptr, &from_json, message,
                                  sizeof message),
              VZG_OK)
        << message;
    Table t;
    Fault f;
    ASSERT_TRUE(parse_table(from_json, &t, &f)) << describe(f);
    vzg_free(from_json);
    ASSERT_EQ(t.entries.size(), 2u);
    EXPECT_EQ(t.entries[0].end, 15'000'000);
    EXPECT_EQ(t.entries[1].end, kEndOfVideo);
    EXPECT_TRUE(Prediction(t.entries[1]).has_grain(kCb));
    // The second segment names no luma plane, and it must not inherit the first segment's.
    EXPECT_FALSE(Prediction(t.entries[1]).has_grain(kY));

    // With the frame rate, the segments after the first start at their
    // first frames' times, exact where the seconds are rounded to 6
    // decimals: frame 40 at 30000/1001 is at 1.3346666 s, written 1.334667.
    const std::string framed =
        R"({"segments":[{"start":0.000000,"end":1.334667,"first_frame":3,"y":{"sigma_pixel":2}},)"
        R"({"start":1.334667,"end":2.669333,"first_frame":40,"y":{"sigma_pixel":3}},)"
        R"({"start":2.669333,"end":null,"first_frame":80,"y":{"sigma_pixel":2}}],)"
        R"("frame_rate":{"num":30000,"den":1001}})";
    ASSERT_EQ(vzg_table_from_json(framed.data(), framed.size(), nullptr, &from_json, message,
                                  sizeof message),
              VZG_OK)
        << message;
    ASSERT_TRUE(parse_table(from_json, &t, &f)) << describe(f);
    vzg_free(from_json);
    ASSERT_EQ(t.entries.size(), 3u);
    // The first segment keeps its written start of 0 although its first_frame is 3.
    EXPECT_EQ(t.entries[0].start, 0);
    for (int i = 1; i < 3; i++) {
        const int64_t frame = 40 * i;
        // Frame 40 falls on tick 13346666, while the written 1.334667 s would be 13346670.
        // Starting there would put frame 40 in the entry before its own.
        EXPECT_EQ(t.entries[i].start, vzg_frame_ticks(frame, 30000, 1001)) << i;
        // The previous end has to move to the same tick, or the table would have an overlap or a
        // gap.
        EXPECT_EQ(t.entries[i - 1].end, t.entries[i].start) << i;
        // Frame 40 i is the entry's first frame, the one before it the
        // previous entry's last.
        EXPECT_GT(t.entries[i].start, vzg_frame_ticks(frame - 1, 30000, 1001)) << i;
    }
    EXPECT_EQ(t.entries[2].end, kEndOfVideo);

    // Input that is not JSON and JSON that is not a usable profile get the same status, so the
    // message tells them apart. Byte positions count from 0: in the input with a trailing x the
    // object fills bytes 0 to 7 and the x is byte 9.
    const char *bad[][2] = {
        {R"({"segments":[{"start":0,"y":{}},{"start":1,"y":{}}],"frame_rate":{"num":25,"den":1}})",
         "segment 1: \"first_frame\" (a frame number) is needed beside \"frame_rate\""},
        {R"({"segments":[{"start":0,"y":{}}],"frame_rate":{"num":25,"den":0}})",
         "\"frame_rate\" is not"},
        {R"({"segments":[{"start":0,"y":{}}],"frame_rate":"30000/1001"})", "\"frame_rate\" is not"},
        {"{\"y\":{\"bands\":[1,2]}", "at byte"},
        {"{\"y\":{}} x", "at byte 9"},
        {"{\"y\":{\"bands\":[{\"lo\":01,\"hi\":2}]}}", "at byte"},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         "nested too deeply"},
        {"[1]", "not a JSON object"},
        {"{\"w\":{}}", "no plane"},
        {"{\"y\":{\"bands\":[{\"lo\":0}]}}", "\"lo\" and \"hi\""},
        {"{\"segments\":[]}", "no segments"},
        {"{\"segments\":[{\"start\":0,\"end\":1,\"y\":[]}]}",
         "segment 0: plane y is not an object"},
    };
    for (const auto &b : bad) {
        EXPECT_EQ(vzg_table_from_json(b[0], std::strlen(b[0]), nullptr, &from_json, message,
                                      sizeof message),
                  VZG_BAD_JSON)
            << b[0];
        EXPECT_NE(std::strstr(message, b[1]), nullptr) << b[0] << ": " << message;
    }
}

TEST(GrainModel, TheFiltersGainAndCorrelationAreTheKnownOnes) {
    // g = e + a g(left): gain 1 / sqrt(1 - a^2), rho(k, 0) = a^k.
    for (double a : {0.25, 0.5, 0.8}) {
        // At lag 1 the four coefficients are the three neighbours in the row above and then the
        // left one, so only the left neighbour feeds back here. For a = 0.8 the gain is 1 / 0.6 =
        // 1.667.
        const ArFilter f(1, {0.0, 0.0, 0.0, a});
        EXPECT_NEAR(f.gain(), 1.0 / std::sqrt(1.0 - a * a), 1e-6) << a;
        EXPECT_NEAR(f.rho(1, 0), a, 1e-6) << a;
        EXPECT_NEAR(f.rho(2, 0), a * a, 1e-6) << a;
        // Nothing is taken from the row above, so rows are independent of one another.
        EXPECT_NEAR(f.rho(0, 1), 0.0, 1e-9) << a;
    }
    // Yule-Walker gives an AR(2) back from its own autocorrelation.
    const double a1 = 0.9, a2 = -0.4, r1 = a1 / (1 - a2), r2 = a1 * r1 + a2;
    // The argument starts at lag 0 and the order follows from its length: {1, 0.643, 0.179} gives
    // two coefficients, nearest lag first.
    const std::vector<double> c = yule_walker({1.0, r1, r2});
    EXPECT_NEAR(c[0], a1, 1e-9);
    EXPECT_NEAR(c[1], a2, 1e-9);
    // A separable filter correlates as the product of its axes.
    const ArFilter s(2, separable_ar(2, {0.5}, {0.3}));
    EXPECT_NEAR(s.rho(1, 1), 0.5 * 0.3, 1e-6);
    // Along x the correlation falls as a power of 0.5, so lag 2 gives 0.25.
    EXPECT_NEAR(s.rho(2, 1), 0.25 * 0.3, 1e-6);
}

} // namespace
} // namespace vz::grain

namespace {

// A plane of the profile's JSON form: one band of `samples` blocks at
// sigma 3, sigma_pixel 2.8 and, when given, the reading it is of.
std::string json_plane(int samples, const char *source, double sigma = 3.0) {
    // sigma_pixel is 0.2 below the band's sigma, so the two sources would give different levels.
    std::string plane = "{\"bands\":[{\"lo\":0,\"hi\":256,\"sigma\":" + std::to_string(sigma) +
                        ",\"samples\":" + std::to_string(samples) +
                        "}],\"correlation\":[],\"sigma_pixel\":" + std::to_string(sigma - 0.2);
    // Without a source the key is left out altogether, which is the unnamed reading.
    if (source) plane += std::string(",\"sigma_pixel_source\":\"") + source + "\"";
    return plane + "}";
}

} // namespace

// What a table's levels came from, plane by plane and entry by entry: the
// bands where one has enough blocks, else sigma_pixel with the reading the
// profile names; none for a plane without grain; and said in one line.
TEST(GrainLevels, SayWhatEachPlanesLevelsCameFrom) {
    // 900 blocks are enough for a band and 20 are not. The clean plane has enough but a sigma of
    // 0.1, so it must be counted under neither source.
    const std::string y = json_plane(900, "fine"), sparse = json_plane(20, "fine"),
                      unnamed = json_plane(20, nullptr), clean = json_plane(900, "fine", 0.1);
    // The counts are entries per plane, so a plane may appear under both sources, as luma does in
    // the last case. Planes with the same account share one phrase in the text, and a plane the
    // JSON omits reads as no grain.
    struct Case {
        const char *what;
        std::string json;
        int32_t entries, bands[VZG_PLANES], pixel[VZG_PLANES];
        const char *source[VZG_PLANES];
        const char *text;
    } cases[] = {
        {"bands",
         "{\"y\":" + y + ",\"u\":" + y + ",\"v\":" + y + "}",
         1,
         {1, 1, 1},
         {0, 0, 0},
         {"", "", ""},
         "y, u, v: the profile's bands"},
        {"sigma_pixel of the fine reading",
         "{\"y\":" + y + ",\"u\":" + sparse + "}",
         1,
         {1, 0, 0},
         {0, 1, 0},
         {"", "fine", ""},
         "y: the profile's bands; u: sigma_pixel (the fine reading), no band having enough "
         "blocks; v: no grain"},
        {"an unnamed reading, and no grain",
         "{\"y\":" + unnamed + ",\"u\":" + clean + "}",
         1,
         {0, 0, 0},
         {1, 0, 0},
         {"", "", ""},
         "y: sigma_pixel, no band having enough blocks; u, v: no grain"},
        {"entries of both kinds",
         "{\"segments\":[{\"start\":0,\"end\":1,\"y\":" + y +
             "},{\"start\":1,\"end\":null,\"y\":" + json_plane(20, "estimator") + "}]}",
         2,
         {1, 0, 0},
         {1, 0, 0},
         {"estimator", "", ""},
         "y: the profile's bands in 1 of 2 entries, sigma_pixel (the estimator's sigma "
         "corrected) in 1; u, v: no grain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char *table = nullptr, *plain = nullptr;
        char message[256] = "";
        vzg_levels_t levels;
        // Filled with ones bits so that a field the call does not set reads as -1 and fails the
        // comparison with a count.
        std::memset(&levels, 0xff, sizeof levels);
        ASSERT_EQ(vzg_table_from_json_levels(c.json.data(), c.json.size(), nullptr, &table, &levels,
                                             message, sizeof message),
                  VZG_OK)
            << message;
        // The same table as without the levels.
        ASSERT_EQ(vzg_table_from_json(c.json.data(), c.json.size(), nullptr, &plain, message,
                                      sizeof message),
                  VZG_OK);
        EXPECT_STREQ(table, plain);
        vzg_free(table);
        vzg_free(plain);
        EXPECT_EQ(levels.entries, c.entries);
        for (int p = 0; p < VZG_PLANES; p++) {
            EXPECT_EQ(levels.from_bands[p], c.bands[p]) << p;
            EXPECT_EQ(levels.from_sigma_pixel[p], c.pixel[p]) << p;
            EXPECT_STREQ(levels.sigma_pixel_source[p], c.source[p]) << p;
        }
        // With no buffer the call only returns the length, without the terminating zero. The
        // string gets one character more for that zero, which is dropped again before comparing.
        const int n = vzg_levels_text(&levels, nullptr, 0);
        std::string text(static_cast<size_t>(n) + 1, '\0');
        EXPECT_EQ(vzg_levels_text(&levels, text.data(), text.size()), n);
        text.pop_back();
        EXPECT_EQ(text, c.text);
    }
    // A refused profile leaves nothing counted.
    vzg_levels_t levels;
    // Filled once more, so that the zeros found below must come from the refused call.
    std::memset(&levels, 0xff, sizeof levels);
    char *table = nullptr;
    const std::string bad = "{\"y\":3}";
    EXPECT_EQ(
        vzg_table_from_json_levels(bad.data(), bad.size(), nullptr, &table, &levels, nullptr, 0),
        VZG_BAD_JSON);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(levels.entries, 0);
    EXPECT_EQ(levels.from_bands[0], 0);
}
