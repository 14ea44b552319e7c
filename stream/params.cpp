// SPDX-License-Identifier: BSD-2-Clause
// The settings table: names, units, defaults, ranges, help and the message
// that refuses a value, and the conversion to the estimator's record.
//
// The ranges are the estimator's own limits, narrowed where a value the
// estimator would take cannot give a meaningful estimate:
// - hist-bits 0 leaves a single bin, and the estimator keeps no sample in
//   bin 0: nothing is ever measured.
// - min-level below 2^-15 overflows the variance normalisation (derived at
//   creation in 32 bits) for the smallest blocks; from 0.5 on, the reciprocal
//   of its logarithm does not fit.
// - max-level below 2^-8 (one pixel level) rounds the bound on a block's mean
//   change to nothing for small blocks, and every block is refused.
// - max-tries below 1 tries fewer blocks than the first estimate wants
//   samples, so the sample ring never leaves its initial state.
// - count above 1024 gives the level filter a weight too small to move the
//   level by less than a few percent.
#include "vzstream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fixed_point.h"
#include "pxops.h"

namespace {

#define VZS_MAX_RING_LENGTH 65535
constexpr int32_t kMaxRingLength = VZS_MAX_RING_LENGTH; // the histogram counts are 16 bits
constexpr int32_t kMaxBlockArea = 32767;  // block area x 65536 fits 32 bits

// The largest block height whose block (rounded-up width x height) fits.
constexpr int32_t max_block_size() {
    int32_t size = 1;
    for (;;) {
        const int32_t next = size + 1;
        const int32_t width = (next + PXO_ROW_ALIGN - 1) / PXO_ROW_ALIGN * PXO_ROW_ALIGN;
        if (static_cast<int64_t>(width) * next > kMaxBlockArea) return size;
        size = next;
    }
}

constexpr double kMinLevelLow = 1.0 / 32768.0; // 2^-15
constexpr double kMaxLevelLow = 1.0 / 256.0;   // 2^-8
constexpr const char *kFraction = "fraction of the pixel range (1.0 = 255 levels)";

#define VZS_STR2(x) #x
#define VZS_STR(x) VZS_STR2(x)

// The table's entries; the range text of each is made from its ends below.
const vzs_param_def_t kSpec[VZS_PARAM_COUNT] = {
    {"count", "count", VZS_INT, "frames", 8, 1, 1024, 0, 0, nullptr,
     "Time constant of the level filter, in frames"},
    {"hist_bits", "hist-bits", VZS_INT, "log2 of bins", 7, 1, 8, 0, 0, nullptr,
     "Base-2 logarithm of the number of histogram bins"},
    {"hist_fill", "hist-fill", VZS_INT, "samples per bin", 4, 1, kMaxRingLength / 2, 0, 0,
     "and (1 << hist-bits) x hist-fill at most " VZS_STR(VZS_MAX_RING_LENGTH),
     "Sample-ring entries per histogram bin"},
    {"block_size", "block-size", VZS_INT, "rows", 4, 1, max_block_size(), 0, 0, nullptr,
     "Block height in rows; the block width is this rounded up to a multiple of 4"},
    {"sat_margin", "sat-margin", VZS_INT, "pixel levels", 16, 0, 127, 0, 0, nullptr,
     "Blocks whose mean lies within this many levels of black or white are skipped"},
    {"min_level", "min-level", VZS_REAL, kFraction, 0.0001, kMinLevelLow, 0.5, 0, 1, nullptr,
     "Lowest noise level measured"},
    {"max_level", "max-level", VZS_REAL, kFraction, 0.05, kMaxLevelLow, 1.0, 0, 0, nullptr,
     "Bound on a block's mean change between frames; blocks that change "
     "more are skipped"},
    {"max_tries", "max-tries", VZS_REAL, "tries per sample", 4.0, 1.0, 127.0, 0, 0, nullptr,
     "Blocks tried per wanted sample in one frame"},
    {"smooth_win", "smooth-win", VZS_REAL, "fraction of the bins", 0.1, 0.0, 1.0, 0, 0, nullptr,
     "Histogram smoothing window"},
    {"peak_height", "peak-height", VZS_REAL, "fraction of the peak", 0.25, 0.0, 1.0, 0, 0, nullptr,
     "Part of the histogram peak, relative to its maximum, taken as its top"},
    {"align", "align", VZS_BOOL, "on or off", 0, 0, 1, 0, 0, nullptr,
     "Follow camera motion: compare each frame with the previous one moved by the global "
     "motion of the plane, so that a moving picture does not read as noise"},
    {"profile", "profile", VZS_BOOL, "on or off", 0, 0, 1, 0, 0, nullptr,
     "Measure a noise profile beside the estimate: the noise per brightness band, its spatial "
     "correlation and the noise's sigma per pixel"},
    {"profile_bands", "profile-bands", VZS_INT, "bands", 16, 1, VZS_PROFILE_MAX_BANDS, 0, 0, nullptr,
     "Brightness bands of the noise profile, of equal width over the pixel range"},
};

// The table as vzs_param_info gives it: each range written from its ends
// (a note in the table follows the range, after a comma).
struct Table {
    vzs_param_def_t entry[VZS_PARAM_COUNT];
    char range[VZS_PARAM_COUNT][160];

    Table() {
        for (int i = 0; i < VZS_PARAM_COUNT; i++) {
            entry[i] = kSpec[i];
            const vzs_param_def_t &p = kSpec[i];
            if (p.kind == VZS_BOOL)
                std::snprintf(range[i], sizeof range[i], "0 or 1");
            else
                std::snprintf(range[i], sizeof range[i], "%s%g, %g%s%s%s", p.lo_open ? "(" : "[",
                              p.lo, p.hi, p.hi_open ? ")" : "]", p.range ? ", " : "",
                              p.range ? p.range : "");
            entry[i].range = range[i];
        }
    }
};

// Made at the first call, whatever a host does before main.
const vzs_param_def_t *table() {
    static const Table t;
    return t.entry;
}

void put(char *msg, const char *text) {
    if (msg) std::snprintf(msg, VZS_MESSAGE_MAX, "%s", text);
}

// A value as the messages print it: integers as integers, others in the
// fewest digits that read back as the same value, so that a value just past
// an end never prints as the end itself.
void number(char (&out)[48], double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(out, sizeof out, "%.0f", v);
        return;
    }
    for (int digits = 6; digits <= 17; digits++) {
        std::snprintf(out, sizeof out, "%.*g", digits, v);
        if (!std::isfinite(v) || std::strtod(out, nullptr) == v) return;
    }
}

bool refuse(const vzs_param_def_t &p, double value, const char *range, char *msg) {
    if (msg) {
        char v[48];
        number(v, value);
        std::snprintf(msg, VZS_MESSAGE_MAX, "%s: %s is out of range; it must lie in %s", p.name, v,
                      range);
    }
    return false;
}

bool in_range(const vzs_param_def_t &p, double v) {
    const bool above = p.lo_open ? v > p.lo : v >= p.lo;
    const bool below = p.hi_open ? v < p.hi : v <= p.hi;
    return above && below; // false for NaN
}

} // namespace

extern "C" {

int32_t vzs_level_ulp(int32_t level) {
    return vz::fixed::round_shift(static_cast<int64_t>(level) * vz::fixed::kFullScale,
                                  vz::fixed::kQ24 - vz::fixed::kQ16);
}

double vzs_sigma_of_level(int32_t level) {
    return std::ldexp(static_cast<double>(vzs_level_ulp(level)), -vz::fixed::kQ16);
}

double vzs_fraction_of_level(int32_t level) {
    return std::ldexp(static_cast<double>(level), -vz::fixed::kQ24);
}

const vzs_param_def_t *vzs_param_info(vzs_param_id_t id) {
    if (static_cast<unsigned>(id) >= VZS_PARAM_COUNT) return nullptr;
    return &table()[id];
}

int vzs_param_find(const char *key_or_name) {
    if (!key_or_name) return -1;
    for (int i = 0; i < VZS_PARAM_COUNT; i++)
        if (!std::strcmp(table()[i].key, key_or_name) || !std::strcmp(table()[i].name, key_or_name))
            return i;
    return -1;
}

void vzs_settings_init(vzs_settings_t *s) {
    for (int i = 0; i < VZS_PARAM_COUNT; i++) s->value[i] = table()[i].def;
}

int vzs_param_check(vzs_param_id_t id, double value, char msg[VZS_MESSAGE_MAX]) {
    const vzs_param_def_t *p = vzs_param_info(id);
    if (!p) {
        put(msg, "no such setting");
        return 0;
    }
    if (!in_range(*p, value)) return refuse(*p, value, p->range, msg);
    if (p->kind != VZS_REAL && value != std::floor(value)) {
        if (msg) {
            char v[48];
            number(v, value);
            std::snprintf(msg, VZS_MESSAGE_MAX, "%s: %s is not a whole number; it must lie in %s",
                          p->name, v, p->range);
        }
        return 0;
    }
    // An open end must stay open once the value is rounded to Q24.
    if (p->kind == VZS_REAL) {
        const double q = vz::fixed::q24_of(value);
        if ((p->lo_open && q <= vz::fixed::q24_of(p->lo)) ||
            (p->hi_open && q >= vz::fixed::q24_of(p->hi))) {
            char range[96];
            std::snprintf(range, sizeof range, "%s at the resolution 2^-24", p->range);
            return refuse(*p, value, range, msg);
        }
    }
    return 1;
}

int vzs_settings_set(vzs_settings_t *s, vzs_param_id_t id, double value,
                     char msg[VZS_MESSAGE_MAX]) {
    if (!vzs_param_check(id, value, msg)) return 0;
    s->value[id] = value;
    return 1;
}

int vzs_settings_check(const vzs_settings_t *s, char msg[VZS_MESSAGE_MAX]) {
    for (int i = 0; i < VZS_PARAM_COUNT; i++)
        if (!vzs_param_check(static_cast<vzs_param_id_t>(i), s->value[i], msg)) return 0;
    const int32_t bins = int32_t{1} << static_cast<int32_t>(s->value[VZS_HIST_BITS]);
    const int32_t max_fill = kMaxRingLength / bins;
    if (s->value[VZS_HIST_FILL] > max_fill) {
        char range[96];
        std::snprintf(range, sizeof range,
                      "[1, %ld] with hist-bits %d (a sample ring of at most %ld entries)",
                      static_cast<long>(max_fill), static_cast<int>(s->value[VZS_HIST_BITS]),
                      static_cast<long>(kMaxRingLength));
        return refuse(table()[VZS_HIST_FILL], s->value[VZS_HIST_FILL], range, msg);
    }
    return 1;
}

void vzs_settings_to_noise(const vzs_settings_t *s, noise_param_t *out) {
    out->hist_bits = static_cast<int32_t>(s->value[VZS_HIST_BITS]);
    out->hist_fill = static_cast<int32_t>(s->value[VZS_HIST_FILL]);
    out->block_size = static_cast<int32_t>(s->value[VZS_BLOCK_SIZE]);
    out->sat_margin = static_cast<int32_t>(s->value[VZS_SAT_MARGIN]);
    out->min_level = vz::fixed::q24_of(s->value[VZS_MIN_LEVEL]);
    out->max_level = vz::fixed::q24_of(s->value[VZS_MAX_LEVEL]);
    out->max_tries = vz::fixed::q24_of(s->value[VZS_MAX_TRIES]);
    out->smooth_win = vz::fixed::q24_of(s->value[VZS_SMOOTH_WIN]);
    out->peak_height = vz::fixed::q24_of(s->value[VZS_PEAK_HEIGHT]);
}

int32_t vzs_block_width(int32_t block_size) {
    return pxo_align(block_size);
}

} // extern "C"
