// SPDX-License-Identifier: BSD-2-Clause
// The film-grain table: its entries as the AV1 film-grain parameters, the
// text form libaom's table reader accepts, and a strict parser of that form.
#ifndef VZ_GRAIN_TABLE_HPP
#define VZ_GRAIN_TABLE_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vz::grain {

enum Plane { kY = 0, kCb = 1, kCr = 2, kPlanes = 3 };

// The table's time unit: 10 MHz ticks.
constexpr int64_t kTicksPerSecond = 10'000'000;
// The end of an entry that lasts to the end of the video.
constexpr int64_t kEndOfVideo = INT64_MAX;

// The encoder's time of frame `frame` of a video of num / den frames per
// second: floor(frame x den x kTicksPerSecond / num), exact. -1 when frame
// < 0, num or den is not in 1..INT32_MAX, or the time is beyond int64_t.
int64_t frame_ticks(int64_t frame, int64_t num, int64_t den);

// The ranges the AV1 syntax gives the parameters (8-bit video): scaling
// points per plane, a point's pixel value and scaling value, the AR lag and
// coefficients, and the shifts.
constexpr int kMaxLumaPoints = 14;
constexpr int kMaxChromaPoints = 10;
constexpr int kMaxPixel = 255;
constexpr int kMaxScaling = 255;
constexpr int kMaxArLag = 3;
constexpr int kMinCoeff = -128, kMaxCoeff = 127;
constexpr int kMinArShift = 6, kMaxArShift = 9;
constexpr int kMaxGrainScaleShift = 3;
constexpr int kMinScalingShift = 8, kMaxScalingShift = 11;

// Coefficients of an AR filter of lag L: the causal neighbourhood of
// L rows above and L pixels to the left, 2L(L+1) of them for luma; chroma
// has one more, the weight of the co-located luma grain.
constexpr int luma_coeff_count(int lag) {
    return 2 * lag * (lag + 1);
}
constexpr int chroma_coeff_count(int lag) {
    return luma_coeff_count(lag) + 1;
}

struct ScalingPoint {
    int x;       // pixel value, 0..255, strictly increasing along a plane
    int scaling; // 0..255
};

// One entry: a time range and, with update set, the parameters.
struct Entry {
    int64_t start = 0, end = kEndOfVideo; // ticks, [start, end)
    int apply_grain = 1;
    int random_seed = 0;
    int update = 1;

    int ar_coeff_lag = 0;
    int ar_coeff_shift = 7;
    int grain_scale_shift = 0;
    int scaling_shift = 8;
    int chroma_scaling_from_luma = 0;
    int overlap_flag = 1;
    // The index into a chroma plane's scaling function is
    // ((luma * (luma_mult - 128) + chroma * (mult - 128)) >> 6) + offset - 256;
    // these defaults index it by the chroma value alone.
    int cb_mult = 192, cb_luma_mult = 128, cb_offset = 256;
    int cr_mult = 192, cr_luma_mult = 128, cr_offset = 256;

    std::vector<ScalingPoint> points[kPlanes];
    std::vector<int> coeffs[kPlanes]; // in raster order of the neighbourhood
};

struct Table {
    std::vector<Entry> entries;
};

// The text form of table. Entries that break the rules the parser enforces
// are a programming error of the caller: the writer asserts nothing and
// writes what it is given, so tests run its output through parse_table.
std::string write_table(const Table &table);

// The first fault of a text that is not a valid table.
struct Fault {
    int line = 0;      // 1-based
    std::string field; // "" for the line as a whole
    std::string message;
};

// Parses text strictly: the header, then per entry an E line and (when it
// updates) the p, sY, sCb, sCr, cY, cCb and cCr lines in that order, each
// with exactly its fields, every field an integer within its range, the
// entries in order of time, each starting where the one before it ends
// (no overlap, no gap). Empty lines are allowed.
// False with *fault set on the first fault; *table then holds the entries
// before it.
bool parse_table(std::string_view text, Table *table, Fault *fault);

// "line L, field F: M" (or without the field), the one way a fault is told.
std::string describe(const Fault &fault);

} // namespace vz::grain

#endif
