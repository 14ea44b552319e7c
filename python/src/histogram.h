/* SPDX-License-Identifier: BSD-2-Clause */
// The library's histogram routines and threshold table on numpy arrays.
#ifndef VUZUDOVU_PYTHON_HISTOGRAM_H
#define VUZUDOVU_PYTHON_HISTOGRAM_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace vzpy {

namespace py = pybind11;

// noise_hist_smooth of a 1-D uint16 array (any strides) with a window of
// win >= 1 bins.
py::array_t<uint16_t> hist_smooth(py::handle hist, py::handle win);

// noise_hist_peak with height 0..1: the peak's centre in bins.
double hist_peak(py::handle hist, py::handle height);

// noise_compute_log_thresholds: the 256-entry table for a level (fraction of
// full scale, 0..1), a factor (0..127) and an offset code (0 <= offset <
// 255).
py::array_t<uint8_t> log_thresholds(py::handle level, py::handle factor, py::handle offset);

} // namespace vzpy

#endif
