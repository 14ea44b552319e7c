/* SPDX-License-Identifier: BSD-2-Clause */
// Python values checked for their type, and the arguments of the library's
// histogram routines in natural units.
#ifndef VUZUDOVU_PYTHON_ARGS_H
#define VUZUDOVU_PYTHON_ARGS_H

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

namespace vzpy {

namespace py = pybind11;

// The value of a whole number (a Python int or anything with __index__, not
// a bool), as a double: ints beyond its range become +-inf, so that range
// checks refuse them. TypeError naming `name` for other types.
double whole_value(py::handle value, const char *name);

// The value of a real number (float, int or anything with __float__, not a
// bool); +-inf beyond the range of a double. TypeError for other types.
double real_value(py::handle value, const char *name);

// A flag: True or False (numpy's bool_ too); TypeError for anything else,
// so that a misplaced number is not taken for one.
bool bool_value(py::handle value, const char *name);

// A whole number in lo..hi; ValueError naming `name` and `range` outside.
int32_t int_arg(py::handle value, const char *name, int64_t lo, int64_t hi,
                const std::string &range);

// Bounds of a real argument's range; an open bound is not part of it.
struct RealRange {
    double lo;
    bool lo_open;
    double hi;
    bool hi_open;
    const char *text; // for messages, e.g. "in 0 <= offset < 255"
};

// A real argument in range r in fixed point with `bits` fraction bits
// (rounded to nearest, halves away from zero); ValueError naming `name` and
// the range when it lies outside or rounds onto an open bound.
int32_t fixed_arg(py::handle value, const char *name, const RealRange &r, int bits);

// A fixed-point value back in natural units.
double from_fixed(int64_t value, int bits);

} // namespace vzpy

#endif
