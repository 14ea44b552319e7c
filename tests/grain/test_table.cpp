// SPDX-License-Identifier: BSD-2-Clause
// The table's text form: what the writer writes the parser reads back the
// same, for random profiles; and malformed tables are refused with the line,
// field and reason.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth/random.h"
#include "table.hpp"
#include "vzgrain.h"

namespace vz::grain {
namespace {

// A random profile: bands of random width and sigma (some not measured),
// random correlation, and now and then a clean or missing plane.
struct RandomProfile {
    // These vectors own what the segments' planes point to, so the segments are usable only as
    // long as this object lives.
    std::vector<vzg_band_t> bands[VZG_PLANES];
    std::vector<vzg_lag_t> lags[VZG_PLANES];
    std::vector<vzg_segment_t> segments;

    // The same seed gives the same profile, so a failure can be repeated from the profile number
    // in its message.
    explicit RandomProfile(uint64_t seed) {
        synth::Xoshiro256 rng(seed);
        // The top 53 bits divided by 2^53 give a fraction from 0 up to but not including 1, which
        // a double holds exactly.
        auto uniform = [&rng](double lo, double hi) {
            return lo + (hi - lo) * static_cast<double>(rng.next() >> 11) / 9007199254740992.0;
        };
        const int n_segments = 1 + static_cast<int>(rng.next() % 4);
        // The first segment need not start at 0; a table may begin later.
        double t = uniform(0.0, 2.0);
        for (int s = 0; s < n_segments; s++) {
            vzg_segment_t seg{};
            seg.start = t;
            // The next segment starts from this same t, so neighbours meet exactly, and at least
            // 0.04 s keeps a segment from being empty in ticks.
            t += uniform(0.04, 10.0);
            // Only the last segment may be open, and it is so about half the time. The extra
            // number is drawn for the last segment alone.
            seg.end = s + 1 == n_segments && rng.next() % 2 ? -1.0 : t;
            segments.push_back(seg);
        }
        // All segments share one plane profile here: the mapping is per
        // entry, and its variety comes from the planes.
        for (int p = 0; p < VZG_PLANES; p++) {
            // Kind 2 is white grain; 3 and 4 are correlated.
            const int kind = static_cast<int>(rng.next() % 5); // 0: absent, 1: clean
            const int n = 1 + static_cast<int>(rng.next() % 64);
            const double top = kind == 1 ? 0.2 : uniform(0.3, 40.0);
            for (int b = 0; b < n && kind != 0; b++) {
                // Both ends come from the same formula, so one band's upper end is the next one's
                // lower end to the last bit, even where 256 / n is not whole.
                const double lo = 256.0 * b / n, hi = 256.0 * (b + 1) / n;
                const bool measured = rng.next() % 4 != 0;
                // Values inside braces are evaluated left to right, so the order of draws, and
                // with it the profile, is the same with any compiler. Sample counts run from 0 to
                // 4999, which leaves some bands with too few.
                bands[p].push_back({lo, hi, measured ? uniform(0.0, top) : -1.0,
                                    static_cast<int64_t>(rng.next() % 5000)});
            }
            const double rho1 = kind >= 3 ? uniform(-0.3, 0.9) : 0.0;
            const int lag_list[][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
            for (const auto &l : lag_list) {
                // The nearest lags share rho1 and the others are at most 0.8 of it in size, 0.72
                // when rho1 is 0.9. No value passes 1, which the writer would refuse.
                const double r = l[0] + l[1] == 1 ? rho1 : rho1 * uniform(-0.2, 0.8);
                lags[p].push_back({l[0], l[1], r});
            }
            // The vectors are complete by now, so their storage no longer moves. sigma_pixel is
            // drawn inside this loop and is the one plane value that differs between segments.
            for (vzg_segment_t &seg : segments) {
                vzg_plane_t &pl = seg.planes[p];
                pl.bands = bands[p].data();
                pl.n_bands = static_cast<int32_t>(bands[p].size());
                pl.lags = kind ? lags[p].data() : nullptr;
                pl.n_lags = kind ? static_cast<int32_t>(lags[p].size()) : 0;
                pl.sigma_pixel = kind == 0 ? -1.0 : uniform(0.0, top);
            }
        }
    }
};

TEST(GrainTable, WhatTheWriterWritesForRandomProfilesPassesTheChecker) {
    constexpr int kProfiles = 24;
    int with_grain = 0, correlated = 0;
    for (int i = 0; i < kProfiles; i++) {
        const RandomProfile profile(1000 + i);
        char *text = nullptr;
        char message[256];
        ASSERT_EQ(vzg_table_write(profile.segments.data(),
                                  static_cast<int32_t>(profile.segments.size()), nullptr, &text,
                                  message, sizeof message),
                  VZG_OK)
            << "profile " << i << ": " << message;
        // Copied before the release, since the text is needed for parsing, comparing and the
        // failure message.
        const std::string s(text);
        vzg_free(text);
        Table table;
        Fault fault;
        ASSERT_TRUE(parse_table(s, &table, &fault))
            << "profile " << i << ": " << describe(fault) << "\n"
            << s;
        ASSERT_EQ(table.entries.size(), profile.segments.size());
        // Writing the parsed table again must give the same bytes, which checks the written fields
        // without naming them.
        EXPECT_EQ(write_table(table), s) << "profile " << i << " does not read back the same";
        for (const Entry &e : table.entries) {
            with_grain += e.apply_grain;
            correlated += e.ar_coeff_lag > 0;
        }
    }
    // The random profiles reach both kinds of entry.
    EXPECT_GT(with_grain, kProfiles / 2);
    // These count entries, not profiles. More than 12 with grain and more than 6 with a filter
    // show that the checks above did not pass on empty entries alone.
    EXPECT_GT(correlated, kProfiles / 4);
}

// The cases below address its ten lines by number: 1 is the header, 2 the first entry, 3 its
// parameters, 4 to 6 the points, 7 to 9 the coefficients and 10 the second entry. Lag 1 calls for
// four luma coefficients and five for chroma, the fifth being the luma weight. The second entry
// has 0 as its last field and so keeps the earlier parameters and has no lines of its own.
const char kValid[] = "filmgrn1\n"
                      "E 0 10000000 1 7391 1\n"
                      "\tp 1 7 0 10 0 1 192 128 256 192 128 256\n"
                      "\tsY 2 0 40 255 80\n"
                      "\tsCb 2 0 20 255 20\n"
                      "\tsCr 2 0 0 255 0\n"
                      "\tcY 0 0 0 64\n"
                      "\tcCb 0 0 0 0 0\n"
                      "\tcCr 0 0 0 0 0\n"
                      "E 10000000 20000000 1 100 0\n";

TEST(GrainTable, AValidTableReadsAsWritten) {
    Table t;
    Fault f;
    ASSERT_TRUE(parse_table(kValid, &t, &f)) << describe(f);
    ASSERT_EQ(t.entries.size(), 2u);
    const Entry &e = t.entries[0];
    EXPECT_EQ(e.end, 10000000);
    EXPECT_EQ(e.random_seed, 7391);
    EXPECT_EQ(e.ar_coeff_lag, 1);
    EXPECT_EQ(e.scaling_shift, 10);
    ASSERT_EQ(e.points[kY].size(), 2u);
    EXPECT_EQ(e.points[kY][1].x, 255);
    EXPECT_EQ(e.points[kY][1].scaling, 80);
    EXPECT_EQ(e.coeffs[kY].back(), 64);
    EXPECT_EQ(t.entries[1].update, 0);
    // The sample uses the writer's own spacing, so this holds byte for byte.
    EXPECT_EQ(write_table(t), std::string(kValid));
}

// kValid with line `line` (1-based) replaced by `with` ("" drops it).
std::string edit(int line, const std::string &with) {
    std::string out, s = kValid;
    int n = 1;
    // Relies on kValid ending in a newline: find then succeeds for each line and pos reaches the
    // end of the text.
    for (size_t pos = 0; pos < s.size(); n++) {
        const size_t end = s.find('\n', pos);
        if (n == line) {
            // Dropping a line moves the later ones up by one, so a missing line is reported at its
            // own number with the line that followed it.
            if (!with.empty()) out += with + "\n";
        } else {
            out += s.substr(pos, end - pos + 1);
        }
        pos = end + 1;
    }
    return out;
}

// The field is empty when the fault concerns the line as a whole and not one number in it.
struct Malformed {
    const char *what;
    std::string text;
    int line;
    const char *field;
    const char *message; // a part of the message
};

TEST(GrainTable, MalformedTablesAreRefusedWithLineFieldAndReason) {
    const Malformed cases[] = {
        {"empty", "", 1, "", "header"},
        {"wrong header", edit(1, "filmgrn2"), 1, "", "header"},
        {"E with a field missing", edit(2, "E 0 10000000 1 7391"), 2, "",
         "takes 5 numbers, found 4"},
        {"end before start", edit(2, "E 50 40 1 7391 1"), 2, "end_time", "greater than start_time"},
        {"negative start", edit(2, "E -5 40 1 7391 1"), 2, "start_time", "out of range"},
        {"seed beyond 16 bits", edit(2, "E 0 10000000 1 65536 1"), 2, "random_seed",
         "65536 is out of range 0..65535"},
        {"apply_grain not a flag", edit(2, "E 0 10000000 2 7391 1"), 2, "apply_grain", "0..1"},
        {"a word for a number", edit(2, "E 0 1e7 1 7391 1"), 2, "end_time", "expected an integer"},
        {"first entry keeps parameters it has not got", edit(2, "E 0 10000000 1 7391 0"), 2,
         "update_parms", "must be 1 in the first entry"},
        {"entries overlap", edit(10, "E 5000000 20000000 1 100 0"), 10, "start_time",
         "5000000: the entry starts before the previous one ends (10000000)"},
        {"a gap between entries", edit(10, "E 10000001 20000000 1 100 0"), 10, "start_time",
         "10000001: the entry starts after the previous one ends (10000000), leaving the frames "
         "between without grain"},
        {"p missing", edit(3, ""), 3, "", "expected the parameters (\"p\"), found \"sY\""},
        {"lag too long", edit(3, "\tp 4 7 0 10 0 1 192 128 256 192 128 256"), 3, "ar_coeff_lag",
         "0..3"},
        {"ar shift too small", edit(3, "\tp 1 5 0 10 0 1 192 128 256 192 128 256"), 3,
         "ar_coeff_shift", "6..9"},
        {"scaling shift too large", edit(3, "\tp 1 7 0 12 0 1 192 128 256 192 128 256"), 3,
         "scaling_shift", "8..11"},
        {"cb offset beyond 9 bits", edit(3, "\tp 1 7 0 10 0 1 192 128 512 192 128 256"), 3,
         "cb_offset", "0..511"},
        {"p with a field too many", edit(3, "\tp 1 7 0 10 0 1 192 128 256 192 128 256 0"), 3, "",
         "takes 12 numbers"},
        {"too many luma points", edit(4, "\tsY 15" + std::string(30, ' ')), 4, "num_y_points",
         "0..14"},
        {"points short of their count", edit(4, "\tsY 3 0 40 255 80"), 4, "", "takes 6 numbers"},
        {"points not increasing", edit(4, "\tsY 2 100 40 100 80"), 4, "point_1_x",
         "greater than the previous point's x"},
        {"scaling beyond 255", edit(4, "\tsY 2 0 40 255 256"), 4, "point_1_scaling", "0..255"},
        {"chroma without luma", edit(4, "\tsY 0"), 5, "num_cb_points", "sY has no points"},
        {"cb without cr", edit(6, "\tsCr 0"), 6, "num_cr_points", "exactly when num_cb_points"},
        {"chroma points beside scaling from luma",
         edit(3, "\tp 1 7 0 10 1 1 192 128 256 192 128 256"), 5, "num_cb_points",
         "chroma_scaling_from_luma"},
        {"luma coefficients short", edit(7, "\tcY 0 0 64"), 7, "", "\"cY\" takes 4 numbers"},
        {"chroma without its luma weight", edit(8, "\tcCb 0 0 0 0"), 8, "", "takes 5 numbers"},
        {"coefficient beyond 8 bits", edit(7, "\tcY 0 0 0 128"), 7, "cY[3]", "-128..127"},
        {"coefficients in the wrong order", edit(7, "\tcCb 0 0 0 0 0"), 7, "",
         "expected AR coefficients (\"cY\")"},
        {"cCr missing", edit(9, ""), 9, "", "expected AR coefficients (\"cCr\"), found \"E\""},
        {"table ends inside an entry",
         std::string(kValid).substr(0, std::string(kValid).find("\tcCr")), 9, "",
         "the table ends where AR coefficients (\"cCr\")"},
    };
    for (const Malformed &c : cases) {
        vzg_check_t r;
        EXPECT_EQ(vzg_table_check(c.text.data(), c.text.size(), &r), VZG_BAD_TABLE) << c.what;
        EXPECT_EQ(r.line, c.line) << c.what << ": " << r.message;
        EXPECT_STREQ(r.field, c.field) << c.what << ": " << r.message;
        EXPECT_NE(std::strstr(r.message, c.message), nullptr)
            << c.what << ": \"" << r.message << "\" does not say \"" << c.message << "\"";
    }
}

TEST(GrainTable, TheCheckerCountsTheEntriesOfAValidTableAndThoseBeforeAFault) {
    vzg_check_t r;
    ASSERT_EQ(vzg_table_check(kValid, std::strlen(kValid), &r), VZG_OK) << r.message;
    EXPECT_EQ(r.entries, 2);
    EXPECT_EQ(r.line, 0);
    // A 7 where a flag belongs spoils only the second entry, so the count must stop at the one
    // read before it.
    const std::string second_bad = edit(10, "E 10000000 20000000 1 100 7");
    ASSERT_EQ(vzg_table_check(second_bad.data(), second_bad.size(), &r), VZG_BAD_TABLE);
    EXPECT_EQ(r.entries, 1);
    EXPECT_EQ(r.line, 10);
}

// The encoder's time of a frame at the common rates: floor(k den 10^7 /
// num), against the same in wide arithmetic, over many frames. An entry
// starting at frame k's time holds frame k and not frame k - 1.
// The reference: 128-bit where the compiler has it; elsewhere (i386, armhf)
// 64 bits, exact for the frames below (k x den x 10^7 < 2^51), without the
// far-out check.
#ifdef __SIZEOF_INT128__
using Wide = __int128;
#else
using Wide = int64_t;
#endif

TEST(GrainTicks, EachFrameHasTheEncodersTimeAndItsOwnEntry) {
    const int32_t rates[][2] = {{24000, 1001}, {30000, 1001}, {60000, 1001},  {25, 1},
                                {50, 1},       {24, 1},       {120000, 1001}, {2997, 100}};
    constexpr int64_t kFrames = 200000;
    for (const auto &rate : rates) {
        // A frame lasts unit / num ticks, for example 10010000000 / 30000 = 333666.67. Multiplying
        // by k before dividing keeps the fraction from adding up as an error.
        const Wide unit = static_cast<Wide>(rate[1]) * kTicksPerSecond;
        // Below the time of frame 0, so that a first time of 0 passes the check for rising times.
        int64_t previous = -1;
        for (int64_t k = 0; k < kFrames; k++) {
            const int64_t t = vzg_frame_ticks(k, rate[0], rate[1]);
            ASSERT_EQ(t, static_cast<int64_t>(k * unit / rate[0]))
                << rate[0] << "/" << rate[1] << " frame " << k;
            // Two frames on one tick could not be told apart by an entry's start. The fastest rate
            // here still leaves 83416 ticks between frames.
            ASSERT_GT(t, previous) << rate[0] << "/" << rate[1] << " frame " << k;
            previous = t;
        }
#ifdef __SIZEOF_INT128__
        // Far out too, where k x den x 10^7 is beyond 64 bits.
        for (int64_t k : {int64_t{1} << 40, (int64_t{1} << 40) + 12345, int64_t{1} << 44}) {
            // Only the product passes 64 bits; the result still fits. The largest, frame 2^44 at
            // 24000/1001, is about 7.3 x 10^18, below the limit of 9.2 x 10^18.
            const int64_t t = vzg_frame_ticks(k, rate[0], rate[1]);
            EXPECT_EQ(t, static_cast<int64_t>(k * unit / rate[0])) << rate[0] << " frame " << k;
        }
#endif
    }
    // Frame 40 at 30000/1001: 40 x 1001 x 10^7 / 30000 = 13346666.67.
    EXPECT_EQ(vzg_frame_ticks(40, 30000, 1001), 13346666);
    // Beyond int64_t, or not a frame and a rate: -1.
    const int64_t bad[][3] = {
        {INT64_MAX, 1, 1000}, {-1, 25, 1}, {0, 0, 1}, {0, 25, 0}, {5, -25, 1}};
    // Frame times start at 0, so -1 cannot be mistaken for one. The first row is a valid frame and
    // rate whose time is too large; the others have a negative frame or a rate with a zero or
    // negative part.
    for (const auto &b : bad)
        EXPECT_EQ(vzg_frame_ticks(b[0], static_cast<int32_t>(b[1]), static_cast<int32_t>(b[2])), -1)
            << b[0] << " " << b[1] << "/" << b[2];
}

} // namespace
} // namespace vz::grain
