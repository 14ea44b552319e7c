// SPDX-License-Identifier: BSD-2-Clause
#include "histogram.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "args.h"
#include "imgcore.h"
#include "noise.h"
#include "qmath.h"
#include "vzimage.hpp"

namespace vzpy {
namespace {

// Offers the library's histogram smoothing, peak search and threshold table to Python. Each
// function first converts its arguments, numbers to range-checked integers or fixed point and
// histograms to a contiguous copy, then calls the library and returns a new array or a float. The
// functions keep no state of their own, so the order of calls does not matter.
constexpr int kPeakBits = 8; // hist_peak's result is Q8 bins
constexpr int kThresholdCount = 256;
constexpr RealRange kHeightRange = {0.0, false, 1.0, false, "in 0..1"};
constexpr RealRange kLevelRange = {0.0, false, 1.0, false, "in 0..1"};
constexpr RealRange kFactorRange = {0.0, false, 127.0, false, "in 0..127"};
// The second flag makes the upper bound exclusive, unlike in the ranges above: 254.9 passes and
// 255 is refused.
constexpr RealRange kOffsetRange = {0.0, false, 255.0, true, "in 0 <= offset < 255"};

// The bins of a 1-D uint16 array, contiguous.
std::vector<uint16_t> bins_of(py::handle value, const char *name) {
    const std::string n = name;
    if (!py::isinstance<py::array>(value))
        throw py::type_error(n + " must be a numpy.ndarray of uint16, got " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    auto array = py::reinterpret_borrow<py::array>(value);
    if (!array.dtype().equal(py::dtype::of<uint16_t>()))
        throw py::type_error(n + " must have dtype uint16 (native byte order), got " +
                             std::string(py::str(array.dtype())));
    if (array.ndim() != 1)
        throw py::value_error(n + " must be 1-D, got " + std::to_string(array.ndim()) +
                              " dimensions");
    // The library takes the bin count as int32_t; this check keeps the casts in the functions
    // below from narrowing.
    if (array.shape(0) > std::numeric_limits<int32_t>::max())
        throw py::value_error(n + " has too many bins");
    std::vector<uint16_t> bins(static_cast<size_t>(array.shape(0)));
    const auto *base = static_cast<const char *>(array.data());
    // Strides are in bytes and may be negative or leave a bin unaligned, hence memcpy instead of a
    // typed pointer. With a stride of -2, bin 3 is read 6 bytes before base.
    for (size_t i = 0; i < bins.size(); ++i)
        std::memcpy(&bins[i], base + static_cast<ptrdiff_t>(i) * array.strides(0), sizeof bins[i]);
    return bins;
}

} // namespace

py::array_t<uint16_t> hist_smooth(py::handle hist, py::handle win) {
    const std::vector<uint16_t> src = bins_of(hist, "hist");
    const int32_t w = int_arg(win, "win", 1, std::numeric_limits<int32_t>::max(), "at least 1");
    py::array_t<uint16_t> out(static_cast<py::ssize_t>(src.size()));
    // An empty histogram skips the library and gives an empty array.
    if (!src.empty())
        noise_hist_smooth(out.mutable_data(), src.data(), static_cast<int32_t>(src.size()), w);
    return out;
}

double hist_peak(py::handle hist, py::handle height) {
    const std::vector<uint16_t> src = bins_of(hist, "hist");
    const int32_t h = fixed_arg(height, "height", kHeightRange, QM_Q16);
    const int32_t peak = noise_hist_peak(src.data(), static_cast<int32_t>(src.size()), h);
    // A result of 2688 is bin 10.5, since 2688 / 256 = 10.5.
    return from_fixed(peak, kPeakBits);
}

py::array_t<uint8_t> log_thresholds(py::handle level, py::handle factor, py::handle offset) {
    const int32_t l = fixed_arg(level, "level", kLevelRange, QM_Q24);
    const int32_t f = fixed_arg(factor, "factor", kFactorRange, QM_Q16);
    const int32_t o = fixed_arg(offset, "offset", kOffsetRange, QM_Q16);

    // The routine applies the table to an image as well; give it one pixel.
    vz::ImagePtr scratch(ic_image_create(0, 0, 1, IC_TYPE_U8, 1, 1, 0));
    if (!scratch) {
        PyErr_SetString(PyExc_MemoryError, "out of memory");
        throw py::error_already_set();
    }
    py::array_t<uint8_t> lut(kThresholdCount);
    // The level goes in as Q24 but factor and offset as Q16, so the three are not interchangeable.
    // The table is written straight into the new array, which must have all 256 entries.
    noise_compute_log_thresholds(scratch.get(), l, f, o, lut.mutable_data());
    return lut;
}

} // namespace vzpy
