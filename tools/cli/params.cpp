/*
 * Turns the options' natural values into the estimator's fixed-point parameters and back into
 * numbers for display. to_noise_param() checks the fields one after another and throws
 * UsageFailure at the first bad one; the integer fields go through check_int() or a test of their
 * own, the real ones through q24_in(). hist_bits has to come first, because the limits of
 * --hist-fill and the smoothing window depend on the number of bins.
 */
#include "params.h"

#include "errors.h"
#include "pxops.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace vz::cli {
namespace {

constexpr double kQ24One = 16777216.0;
constexpr int32_t kMaxHistBits = 8;
constexpr int32_t kMaxRingLength = 65535;
constexpr int32_t kMaxBlockArea = 32767;
constexpr int32_t kMaxSatMargin = 127;
// In Q24 this is 2130706432, which still fits an int32_t; 128 would not.
constexpr double kMaxTries = 127.0;
constexpr double kMaxMinLevel = 0.5;

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", v);
    return text;
}

[[noreturn]] void refuse(const char *option, const std::string &value, const std::string &range) {
    throw UsageFailure(std::string(option) + ": " + value + " is out of range " + range);
}

void check_int(const char *option, int value, int lo, int hi) {
    if (value < lo || value > hi)
        refuse(option, std::to_string(value), std::to_string(lo) + ".." + std::to_string(hi));
}

/* A real option within (lo, hi], [lo, hi) and so on, converted to Q24. The
 * rounded value must keep the interval's open ends open. */
int32_t q24_in(const char *option, double value, double lo, bool lo_open, double hi, bool hi_open) {
    // The text uses interval notation, a round bracket for an end that is itself refused, as in
    // "(0, 0.5)".
    const std::string range =
        std::string(lo_open ? "(" : "[") + number(lo) + ", " + number(hi) + (hi_open ? ")" : "]");
    const bool above = lo_open ? value > lo : value >= lo;
    const bool below = hi_open ? value < hi : value <= hi;
    if (!std::isfinite(value) || !above || !below) refuse(option, number(value), range);
    const double q = std::nearbyint(value * kQ24One);
    const double q_lo = std::nearbyint(lo * kQ24One);
    const double q_hi = std::nearbyint(hi * kQ24One);
    // Rounding can land on an end that is not allowed: 1e-8 is above 0 but becomes 0 in Q24, and
    // 0.99999999 becomes exactly 1. Both are refused where that end is open.
    if ((lo_open && q <= q_lo) || (hi_open && q >= q_hi))
        refuse(option, number(value), range + " at the resolution 2^-24");
    return static_cast<int32_t>(q);
}

/* The largest block size whose block area still fits the estimator. */
int32_t max_block_size() {
    // Grows the size while the next one still fits. The area is the width after pxo_align times
    // the unaligned height, so the limit can be lower than the square root of kMaxBlockArea.
    int32_t size = 1;
    while (static_cast<int64_t>(pxo_align(size + 1)) * (size + 1) <= kMaxBlockArea) size++;
    return size;
}

} // namespace

noise_param_t to_noise_param(const NaturalParams &n) {
    noise_param_t p;
    check_int("--hist-bits", n.hist_bits, 0, kMaxHistBits);
    p.hist_bits = n.hist_bits;
    // From 1 to 256 bins, as hist_bits has just been checked. All bins together may hold
    // kMaxRingLength samples, so 7 bits give 128 bins and a --hist-fill of at most 65535 / 128 =
    // 511.
    const int32_t bins = 1 << p.hist_bits;
    if (n.hist_fill < 1 || n.hist_fill > kMaxRingLength / bins)
        refuse("--hist-fill", std::to_string(n.hist_fill),
               "1.." + std::to_string(kMaxRingLength / bins) + " (at most " +
                   std::to_string(kMaxRingLength) + " samples in " + std::to_string(bins) +
                   " bins)");
    p.hist_fill = n.hist_fill;
    check_int("--block-size", n.block_size, 1, max_block_size());
    p.block_size = n.block_size;
    check_int("--sat-margin", n.sat_margin, 0, kMaxSatMargin);
    p.sat_margin = n.sat_margin;
    /* 1 / -log2(min_level) must fit Q31: min_level below one half. */
    p.min_level = q24_in("--min-level", n.min_level, 0.0, true, kMaxMinLevel, true);
    p.max_level = q24_in("--max-level", n.max_level, 0.0, true, 1.0, false);
    p.max_tries = q24_in("--max-tries", n.max_tries, 0.0, true, kMaxTries, false);
    p.smooth_win = q24_in("--smooth-win", n.smooth_win, 0.0, false, 1.0, true);
    p.peak_height = q24_in("--peak-height", n.peak_height, 0.0, true, 1.0, false);

    /* The smoothing window, odd and at least one bin, must fit the
     * histogram. */
    int64_t window = ((static_cast<int64_t>(bins) * p.smooth_win >> 23) + 1) >> 1;
    // The shifts above round bins times the fraction to nearest: 128 bins at 0.1 make 12.8, hence
    // 13. A result of 0 is raised to 1 and an even one goes up by one, so 128 of 128 bins becomes
    // 129 and is refused below.
    if (window <= 0) window = 1;
    if ((window & 1) == 0) window++;
    if (window > bins)
        throw UsageFailure("--smooth-win: " + number(n.smooth_win) + " gives a window of " +
                           std::to_string(window) + " bins, more than the " + std::to_string(bins) +
                           " bins of --hist-bits " + std::to_string(n.hist_bits) +
                           "; it must stay below " + number((bins - 0.5) / bins));
    return p;
}

double from_q24(int32_t value) {
    return static_cast<double>(value) / kQ24One;
}

double sigma_of_level(int32_t level) {
    // Multiplies in 64 bits, as a full level of 2^24 times 255 overflows 32. Adding 128 before the
    // shift rounds to nearest; that full level gives 16711680, which is 255.0 after the division.
    const int64_t ulp = (static_cast<int64_t>(level) * 255 + 128) >> 8;
    return static_cast<double>(ulp) / 65536.0;
}

} // namespace vz::cli
