// SPDX-License-Identifier: BSD-2-Clause
#include "args.h"

#include <cmath>
#include <limits>

namespace vzpy {
namespace {

std::string type_name(py::handle value) {
    return py::str(py::type::handle_of(value).attr("__name__"));
}

[[noreturn]] void out_of_range(const char *name, const std::string &range, py::handle value) {
    throw py::value_error(std::string(name) + " must be " + range + ", got " +
                          std::string(py::repr(value)));
}

// The value of an int object; +-inf beyond a double's range.
double long_value(PyObject *index) {
    const double v = PyLong_AsDouble(index);
    // -1.0 is both a legitimate result and the error marker, so only a pending exception tells the
    // two apart.
    if (v == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        // The overflow is handled here, so its exception must not stay pending during the
        // comparison below, which only finds the sign of the infinity.
        PyErr_Clear();
        const int sign = PyObject_RichCompareBool(index, py::int_(0).ptr(), Py_LT) == 1 ? -1 : 1;
        return sign * std::numeric_limits<double>::infinity();
    }
    return v;
}

} // namespace

double whole_value(py::handle value, const char *name) {
    if (PyBool_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an integer, got a bool");
    PyObject *index = PyNumber_Index(value.ptr());
    if (!index) {
        // Whatever the failed conversion raised, even from the value's own __index__, gives way to
        // a TypeError that names the argument.
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be an integer, got " + type_name(value));
    }
    // PyNumber_Index returned a new reference; the owner releases it even if long_value throws.
    const py::object owned = py::reinterpret_steal<py::object>(index);
    return long_value(owned.ptr());
}

double real_value(py::handle value, const char *name) {
    if (PyBool_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be a real number, got a bool");
    // Ints go through long_value because PyFloat_AsDouble would raise OverflowError for a huge one
    // instead of giving an infinity.
    if (PyLong_Check(value.ptr())) return long_value(value.ptr());
    if (!PyFloat_Check(value.ptr()) && !PyObject_HasAttrString(value.ptr(), "__float__"))
        throw py::type_error(std::string(name) + " must be a real number, got " + type_name(value));
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

bool bool_value(py::handle value, const char *name) {
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
    // Reached only by values that are not Python bools, so plain flags never import numpy.
    const py::module_ numpy = py::module_::import("numpy");
    if (py::isinstance(value, numpy.attr("bool_"))) return value.cast<bool>();
    throw py::type_error(std::string(name) + " must be True or False, got " + type_name(value));
}

int32_t int_arg(py::handle value, const char *name, int64_t lo, int64_t hi,
                const std::string &range) {
    const double v = whole_value(value, name);
    // The infinities that stand for huge ints fail here, before the cast to int32_t, which could
    // not represent them.
    if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi)))
        out_of_range(name, range, value);
    return static_cast<int32_t>(v);
}

int32_t fixed_arg(py::handle value, const char *name, const RealRange &r, int bits) {
    const double v = real_value(value, name);
    const bool above = r.lo_open ? v > r.lo : v >= r.lo;
    const bool below = r.hi_open ? v < r.hi : v <= r.hi;
    // A NaN makes every comparison false, so it is refused here along with values outside the
    // range.
    if (!(above && below)) out_of_range(name, r.text, value);
    // The ranges of the routines' arguments keep |v| x 2^bits within 2^31.
    const int32_t q = static_cast<int32_t>(std::llround(std::ldexp(v, bits)));
    // A value inside an open bound can still round onto it: with 16 bits and an open upper bound
    // of 255, 254.999999 scales to about 16711679.93 and rounds to 16711680, which is 255 itself.
    if ((r.lo_open && q <= std::ldexp(r.lo, bits)) || (r.hi_open && q >= std::ldexp(r.hi, bits)))
        out_of_range(name, std::string(r.text) + " at the resolution 2^-" + std::to_string(bits),
                     value);
    return q;
}

// Scales by a power of two, so 98304 with 16 bits gives exactly 1.5; integers up to 2^53 in
// magnitude convert without rounding.
double from_fixed(int64_t value, int bits) {
    return std::ldexp(static_cast<double>(value), -bits);
}

} // namespace vzpy
