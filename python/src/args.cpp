#include "args.h"

#include <cmath>
#include <limits>

#include "pxops.h"

namespace vzpy {
namespace {

constexpr int32_t kMaxHistBits = 8;        // ring entries are bytes
constexpr int64_t kMaxRingLength = 0xFFFF; // the histogram counts are 16 bits
constexpr int64_t kMinBlockArea = 2;
constexpr int64_t kMaxBlockArea = 0x7FFF;
constexpr int32_t kMaxSatMargin = 127; // from 128 on no block passes
constexpr int32_t kMaxChannel = 2;

// Ranges of the Q24 parameters. min_level must stay below 0.5 for the
// reciprocal of its logarithm to fit; the others must fit Q24 in 32 bits.
constexpr double kQ24Limit = 128.0;
constexpr RealRange kMinLevelRange = {0.0, true, 0.5, true, "in 0 < min_level < 0.5"};
constexpr RealRange kMaxLevelRange = {0.0, true, kQ24Limit, true, "in 0 < max_level < 128"};
constexpr RealRange kMaxTriesRange = {0.0, true, kQ24Limit, true, "in 0 < max_tries < 128"};
constexpr RealRange kSmoothWinRange = {0.0, false, 1.0, false, "in 0 <= smooth_win <= 1"};
constexpr RealRange kPeakHeightRange = {0.0, false, 1.0, false, "in 0 <= peak_height <= 1"};

[[noreturn]] void out_of_range(const char *name, const std::string &range, py::handle value) {
    throw py::value_error(std::string(name) + " must be " + range + ", got " +
                          std::string(py::repr(value)));
}

// Block area of a block_size: block_size rows by block_size rounded up to
// the row alignment columns, as the estimator lays its blocks out.
int64_t block_area(int32_t block_size) {
    return int64_t{pxo_align(block_size)} * block_size;
}

// The largest block_size whose block area is in range (block_size 1 gives
// an area of 4, above the minimum).
int32_t max_block_size() {
    static_assert(PXO_ROW_ALIGN >= kMinBlockArea, "block_size 1 gives a valid area");
    int32_t n = 1;
    while (block_area(n + 1) <= kMaxBlockArea) ++n;
    return n;
}

} // namespace

int32_t int_arg(py::handle value, const char *name, int64_t lo, int64_t hi,
                const std::string &range) {
    if (PyBool_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an integer, got a bool");
    PyObject *index = PyNumber_Index(value.ptr());
    if (!index) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be an integer, got " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow || v < lo || v > hi) out_of_range(name, range, value);
    return static_cast<int32_t>(v);
}

double real_arg(py::handle value, const char *name) {
    if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr()) &&
        !PyObject_HasAttrString(value.ptr(), "__float__"))
        throw py::type_error(std::string(name) + " must be a real number, got " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        throw py::value_error(std::string(name) + " is out of range, got " +
                              std::string(py::repr(value)));
    }
    return v;
}

int32_t to_fixed(double value, int bits, const char *name) {
    const double scaled = std::ldexp(value, bits);
    const double limit = std::ldexp(1.0, 31);
    if (!std::isfinite(scaled) || !(std::fabs(scaled) < limit - 0.5))
        throw py::value_error(std::string(name) + " is out of range for the library's " +
                              "fixed-point format (|" + name + "| < 2^" +
                              std::to_string(31 - bits) + ")");
    return static_cast<int32_t>(std::llround(scaled));
}

int32_t fixed_arg(py::handle value, const char *name, const RealRange &r, int bits) {
    const double v = real_arg(value, name);
    const bool above = r.lo_open ? v > r.lo : v >= r.lo;
    const bool below = r.hi_open ? v < r.hi : v <= r.hi;
    if (!(above && below)) out_of_range(name, r.text, value);
    const int32_t q = to_fixed(v, bits, name);
    if ((r.lo_open && q <= std::ldexp(r.lo, bits)) || (r.hi_open && q >= std::ldexp(r.hi, bits)))
        out_of_range(name, std::string(r.text) + " at the resolution 2^-" + std::to_string(bits),
                     value);
    return q;
}

double from_fixed(int64_t value, int bits) {
    return std::ldexp(static_cast<double>(value), -bits);
}

noise_param_t to_param(const NaturalParams &n) {
    noise_param_t p{};
    p.hist_bits = int_arg(n.hist_bits, "hist_bits", 0, kMaxHistBits, "an integer in 0..8");
    const int64_t max_fill = kMaxRingLength >> p.hist_bits;
    p.hist_fill =
        int_arg(n.hist_fill, "hist_fill", 1, max_fill,
                "in 1.." + std::to_string(max_fill) + " with hist_bits " +
                    std::to_string(p.hist_bits) + " ((1 << hist_bits) * hist_fill at most 65535)");
    const int32_t max_size = max_block_size();
    p.block_size = int_arg(n.block_size, "block_size", 1, max_size,
                           "in 1.." + std::to_string(max_size) +
                               " (a block of block_size rows and block_size rounded up to a "
                               "multiple of 4 columns holds 2..32767 pixels)");
    p.sat_margin = int_arg(n.sat_margin, "sat_margin", 0, kMaxSatMargin,
                           "in 0..127 (pixel levels from black and from white)");
    p.min_level = fixed_arg(n.min_level, "min_level", kMinLevelRange, kQ24Bits);
    p.max_level = fixed_arg(n.max_level, "max_level", kMaxLevelRange, kQ24Bits);
    p.max_tries = fixed_arg(n.max_tries, "max_tries", kMaxTriesRange, kQ24Bits);
    p.smooth_win = fixed_arg(n.smooth_win, "smooth_win", kSmoothWinRange, kQ24Bits);
    p.peak_height = fixed_arg(n.peak_height, "peak_height", kPeakHeightRange, kQ24Bits);
    return p;
}

py::dict param_dict(const noise_param_t &p) {
    py::dict d;
    d["hist_bits"] = p.hist_bits;
    d["hist_fill"] = p.hist_fill;
    d["block_size"] = p.block_size;
    d["sat_margin"] = p.sat_margin;
    d["min_level"] = from_fixed(p.min_level, kQ24Bits);
    d["max_level"] = from_fixed(p.max_level, kQ24Bits);
    d["max_tries"] = from_fixed(p.max_tries, kQ24Bits);
    d["smooth_win"] = from_fixed(p.smooth_win, kQ24Bits);
    d["peak_height"] = from_fixed(p.peak_height, kQ24Bits);
    return d;
}

int32_t channel_arg(py::handle value) {
    return int_arg(value, "channel", 0, kMaxChannel, "0, 1 or 2");
}

int32_t count_arg(py::handle value) {
    return int_arg(value, "count", 1, std::numeric_limits<int32_t>::max(),
                   "at least 1 (the filter's time constant in frames)");
}

bool bool_arg(py::handle value, const char *name) {
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
    const py::module_ numpy = py::module_::import("numpy");
    if (py::isinstance(value, numpy.attr("bool_"))) return value.cast<bool>();
    throw py::type_error(std::string(name) + " must be True or False, got " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
}

} // namespace vzpy
