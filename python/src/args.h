// Arguments from Python in natural units, checked and turned into the
// library's integers and fixed-point values.
#ifndef VUZUDOVU_PYTHON_ARGS_H
#define VUZUDOVU_PYTHON_ARGS_H

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "noise.h"

namespace vzpy {

namespace py = pybind11;

constexpr int kQ16Bits = 16;
constexpr int kQ24Bits = 24;

// An integer argument (a Python int or anything with __index__, not a bool).
// TypeError for other types; ValueError naming `name` and `range` when it
// lies outside lo..hi.
int32_t int_arg(py::handle value, const char *name, int64_t lo, int64_t hi,
                const std::string &range);

// A real argument (anything with __float__). TypeError for other types.
double real_arg(py::handle value, const char *name);

// Bounds of a real argument's range; an open bound is not part of it.
struct RealRange {
    double lo;
    bool lo_open;
    double hi;
    bool hi_open;
    const char *text; // for messages, e.g. "in 0 < x < 0.5"
};

// A real argument in range r turned into fixed point with `bits` fraction
// bits; ValueError naming `name` and the range when it lies outside, or when
// it rounds onto an open bound.
int32_t fixed_arg(py::handle value, const char *name, const RealRange &r, int bits);

// value * 2^bits rounded to nearest (halves away from zero); ValueError when
// it is not finite or does not fit an int32_t.
int32_t to_fixed(double value, int bits, const char *name);

// A fixed-point value back in natural units.
double from_fixed(int64_t value, int bits);

// Natural-unit parameters of an estimator, before checking.
struct NaturalParams {
    py::handle hist_bits, hist_fill, block_size, sat_margin;
    py::handle min_level, max_level, max_tries, smooth_win, peak_height;
};

// The library's record for p, or TypeError/ValueError naming the parameter
// and its range. Every record it returns is one noise_create accepts.
noise_param_t to_param(const NaturalParams &p);

// The natural-unit values of a record, as a dict keyed by parameter name.
py::dict param_dict(const noise_param_t &p);

// Channel 0..2 and count >= 1.
int32_t channel_arg(py::handle value);
int32_t count_arg(py::handle value);

// A flag named `name`: True or False (numpy's bool_ too); TypeError for
// anything else, so that a misplaced number is not taken for one.
bool bool_arg(py::handle value, const char *name);

} // namespace vzpy

#endif
